// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/protocol/state_machine.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

void run_protocol(Tarpon&) {
  not_built("run_protocol");
}

int protocol_machine(Tarpon&) {
  not_built("protocol_machine");
}

int next_event(Tarpon&) {
  not_built("next_event");
}

void send_ack(Tarpon&) {
  not_built("send_ack");
}

void send_ack_data(Tarpon&, const char*) {
  not_built("send_ack_data");
}

void send_nak(Tarpon&) {
  not_built("send_nak");
}

void advance_packet_number(Tarpon&) {
  not_built("advance_packet_number");
}

void send_error_packet(Tarpon&, const char*) {
  not_built("send_error_packet");
}

void abandon_transfer(Tarpon&, const char*) {
  not_built("abandon_transfer");
}

int ack_requests_cancel(Tarpon&, const char*) {
  not_built("ack_requests_cancel");
}

void begin_transaction(Tarpon&) {
  not_built("begin_transaction");
}

int start_send(Tarpon&) {
  not_built("start_send");
}

}  // namespace pctarpon
