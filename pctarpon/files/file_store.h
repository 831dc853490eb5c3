// The file store: the numbered file table, byte reads and writes, the send
// list from wildcards, the transfer form of names, new names for received
// files, file dates and free disk space.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pctarpon {

struct Tarpon;

// The numbers of the file table and their fixed roles.
enum FileNumber : int {
  console_file = 0,     // opening it for output makes file 3 standard output
  standard_file = 1,    // standard input (for file 2) or output (for file 3)
  input_file = 2,       // the file being sent
  output_file = 3,      // the file being received
  file_slot_count = 8,  // 4 to 7: further files, always in text mode
};

struct FileSlot {
  enum class Kind : std::uint8_t { empty, file, standard_input, standard_output };
  Kind kind = Kind::empty;
  std::FILE* stream = nullptr;  // for `file`
  bool text = false;
};

// The send list: names filled by expand_file_list, taken by next_send_file.
struct SendList {
  static constexpr int kMaxNames = 500;
  static constexpr int kNameSpace = 1999;  // the names with their NULs
  std::array<std::uint16_t, kMaxNames> names{};  // offsets into the name space
  std::array<char, kNameSpace> name_space{};
  int entries = 0;  // entries filled
  int used = 0;     // bytes of name space filled
  int count = 0;    // names not yet taken, or -1 after an overflow
  int cursor = 0;   // the next entry to take
};

struct FileStore {
  FileStore() = default;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;
  ~FileStore();  // closes what is still open

  std::array<FileSlot, file_slot_count> slots{};
  SendList send_list;
  int last_error = 0;  // host error number of the last failed open, for show_file_error
  // What disk_free_space asks: null for the platform's disk; a test gives a
  // disk of the size it needs.
  std::int64_t (*free_space)(const std::string& path) = nullptr;
};

// Longest name part the transfer form keeps.
constexpr std::size_t kMaxTransferName = 99;

int zopeni(Tarpon& t, int number, const std::string& name);
// Output goes only into a regular file, never through a symbolic link nor
// into a device or FIFO, so a received file cannot be sent anywhere else.
int zopeno(Tarpon& t, int number, const std::string& name);
// 1 when a file was open in the slot, 0 when not, -1 when the file was
// open but its last buffered bytes could not be written.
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
// Free bytes, 64-bit: a disk with more than 4 GiB free is not taken as full.
std::int64_t disk_free_space(Tarpon& t, const std::string& path);

}  // namespace pctarpon
