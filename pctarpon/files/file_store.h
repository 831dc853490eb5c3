// The file store: the numbered file table, byte reads and writes, the send
// list from wildcards, the transfer form of names, new names for received
// files, file dates and free disk space.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pctarpon {

struct Tarpon;

struct FileStore {
  // Filled in where the file store is built: the 8 slots, the send list,
  // the new-name buffer, the last system error number.
};

int zopeni(Tarpon& t, int number, const std::string& name);
int zopeno(Tarpon& t, int number, const std::string& name);
int file_close(Tarpon& t, int number);
int file_read_char(Tarpon& t, int number, int& byte);
int file_write_char(Tarpon& t, int number, int byte);
int file_write_line(Tarpon& t, int number, const char* text);
int check_file_number(Tarpon& t, int number);
std::int64_t file_size(Tarpon& t, const std::string& name);
int file_delete(Tarpon& t, const std::string& name);
std::string name_to_upper(const std::string& name);
std::string name_to_transfer_form(const std::string& local_name);
int expand_file_list(Tarpon& t, const std::string& pattern);
int next_send_file(Tarpon& t, std::string& output);
std::string make_unique_name(Tarpon& t, const std::string& name);
int file_date_text(Tarpon& t, const std::string& name, std::string& output);
void set_file_date(Tarpon& t, const std::string& name, const std::string& date_text);
std::int64_t disk_free_space(Tarpon& t, const std::string& path);

}  // namespace pctarpon
