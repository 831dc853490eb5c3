// Stand-ins for the parts a receiver meets only once a Send-Init has come:
// each one ends the test loudly. The error packet's text is plain, so its
// encoding is the text itself; the control keys see no key.
#include <cstring>
#include <stdexcept>
#include <string>

#include "pctarpon/protocol/negotiation.h"
#include "pctarpon/screen/control_keys.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {
// Throws with the caller's name in the message, so a run that strays reports, for instance,
// "next_file is not part of this run". The noreturn mark lets the int and string functions below
// end without a return statement; if this could return, they would run off their end without a
// value.
[[noreturn]] void not_reached(const char* name) {
  throw std::logic_error(std::string(name) + " is not part of this run");
}
}  // namespace

// The text must fit data_field together with its closing null, which strcpy copies as well.
void encode_string(Tarpon& t, const char* text) { std::strcpy(t.packets.data_field, text); }
void check_control_keys(Tarpon&) {}
// The two close calls return quietly instead of throwing, so a run may make them without ending
// the test.
void close_send_file(Tarpon&) {}
void close_receive_file(Tarpon&) {}
// The class declares its destructor without a body, so one definition has to be linked in wherever
// a FileStore is destroyed.
FileStore::~FileStore() = default;

// Each name is passed as a literal, so it has to change with its function or the message names the
// wrong call.
void take_peer_params(Tarpon&, const char*) { not_reached("take_peer_params"); }
void answer_send_init(Tarpon&, const char*) { not_reached("answer_send_init"); }
int build_init_params(Tarpon&, char*) { not_reached("build_init_params"); }
int decode_data(Tarpon&, const char*, CharWriter) { not_reached("decode_data"); }
int write_to_file(Tarpon&, int) { not_reached("write_to_file"); }
int next_file(Tarpon&) { not_reached("next_file"); }
int send_file_header(Tarpon&) { not_reached("send_file_header"); }
int send_attributes(Tarpon&) { not_reached("send_attributes"); }
int send_data(Tarpon&) { not_reached("send_data"); }
void send_eof(Tarpon&) { not_reached("send_eof"); }
void send_batch_end(Tarpon&) { not_reached("send_batch_end"); }
int receive_file_header(Tarpon&) { not_reached("receive_file_header"); }
int receive_attributes(Tarpon&, const char*) { not_reached("receive_attributes"); }
void receive_eof(Tarpon&) { not_reached("receive_eof"); }
void batch_ended(Tarpon&) { not_reached("batch_ended"); }
int first_open_slot(Tarpon&) { not_reached("first_open_slot"); }
int window_open(Tarpon&) { not_reached("window_open"); }
int window_receive_data(Tarpon&) { not_reached("window_receive_data"); }
void window_flush(Tarpon&) { not_reached("window_flush"); }
int window_receive_timeout(Tarpon&) { not_reached("window_receive_timeout"); }
int window_take_ack(Tarpon&) { not_reached("window_take_ack"); }
int window_take_nak(Tarpon&) { not_reached("window_take_nak"); }
int window_drain_ack(Tarpon&) { not_reached("window_drain_ack"); }
int expand_file_list(Tarpon&, const std::string&) { not_reached("expand_file_list"); }
std::string name_to_upper(const std::string&) { not_reached("name_to_upper"); }

}  // namespace pctarpon
