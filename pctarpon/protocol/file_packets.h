// File header, attribute, data, end-of-file and end-of-batch packets on
// both sides: which files are sent, how received files are named, opened,
// checked against the free space, dated, closed and discarded.
#pragma once

#include <string>

namespace pctarpon {

struct Tarpon;

struct FilePackets {
  static constexpr int kReceivedNameSize = 188;
  int list_mode = 0;  // positive: a list of names; negative: one expanded name
  int list_next = 0;  // the next name of the list to take
  char received_name[kReceivedNameSize]{};
};

int next_file(Tarpon& t);
int open_send_file(Tarpon& t, const std::string& name);
int send_file_header(Tarpon& t);
int send_attributes(Tarpon& t);
int send_data(Tarpon& t);
void send_eof(Tarpon& t);
void send_batch_end(Tarpon& t);
void close_send_file(Tarpon& t);
int receive_file_header(Tarpon& t);
int open_receive_file(Tarpon& t, const std::string& name, std::string& local_name);
int receive_attributes(Tarpon& t, const char* field);
void receive_eof(Tarpon& t);
void batch_ended(Tarpon& t);
void close_receive_file(Tarpon& t);

}  // namespace pctarpon
