// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/protocol/file_packets.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

int next_file(Tarpon&) {
  not_built("next_file");
}

int open_send_file(Tarpon&, const std::string&) {
  not_built("open_send_file");
}

int send_file_header(Tarpon&) {
  not_built("send_file_header");
}

int send_attributes(Tarpon&) {
  not_built("send_attributes");
}

int send_data(Tarpon&) {
  not_built("send_data");
}

void send_eof(Tarpon&) {
  not_built("send_eof");
}

void send_batch_end(Tarpon&) {
  not_built("send_batch_end");
}

void close_send_file(Tarpon&) {
  not_built("close_send_file");
}

int receive_file_header(Tarpon&) {
  not_built("receive_file_header");
}

int open_receive_file(Tarpon&, const std::string&, std::string&) {
  not_built("open_receive_file");
}

int receive_attributes(Tarpon&, const char*) {
  not_built("receive_attributes");
}

void receive_eof(Tarpon&) {
  not_built("receive_eof");
}

void batch_ended(Tarpon&) {
  not_built("batch_ended");
}

void close_receive_file(Tarpon&) {
  not_built("close_receive_file");
}

}  // namespace pctarpon
