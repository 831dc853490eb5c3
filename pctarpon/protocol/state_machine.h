// The table-driven protocol machine that runs one transaction, its input
// function and the packet helpers its actions share.
#pragma once

namespace pctarpon {

struct Tarpon;

enum MachineState : int {
  idle = 0,
  recv_file_wait = 1,
  recv_data = 2,
  send_init_wait = 3,
  send_data_wait = 4,
  send_eof_wait = 5,
  send_batch_end_wait = 6,
  recv_init_wait = 7,
  recv_attributes = 8,
  send_attributes_wait = 9,
  send_window = 10,
  recv_window = 11,
  send_window_drain = 12,
};

struct ProtocolMachine {
  int state = idle;
};

void run_protocol(Tarpon& t);
int protocol_machine(Tarpon& t);
int next_event(Tarpon& t);
// Whether next_event takes a packet of this type and number as the one the
// machine waits for (outside windows): an error packet always, any other
// packet but a NAK when it carries the current number.
int awaited_packet(const Tarpon& t, int type, int number);

void send_ack(Tarpon& t);
void send_ack_data(Tarpon& t, const char* text);
void send_nak(Tarpon& t);
void advance_packet_number(Tarpon& t);
void send_error_packet(Tarpon& t, const char* text);
void abandon_transfer(Tarpon& t, const char* text);
int ack_requests_cancel(Tarpon& t, const char* data);
void begin_transaction(Tarpon& t);
int start_send(Tarpon& t);

}  // namespace pctarpon
