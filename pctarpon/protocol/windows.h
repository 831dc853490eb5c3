// Sliding windows: up to 31 data packets in flight, selective NAKs and
// resends, slots indexed directly by sequence number.
#pragma once

#include <cstdint>

namespace pctarpon {

struct Tarpon;

struct Window {
  static constexpr int kSlots = 64;
  static constexpr int kSlotSize = 192;  // a data packet with its padding, or a data field
  int window_low = 0;
  int window_high = 0;
  int slot_done[kSlots]{};
  int slot_tries[kSlots]{};
  std::uint8_t slot_packet[kSlots][kSlotSize]{};
  int slot_length[kSlots]{};
};

int in_window(int x, int lower, int upper);
int first_open_slot(Tarpon& t);
int window_open(Tarpon& t);
int window_receive_data(Tarpon& t);
void window_flush(Tarpon& t);
int window_receive_timeout(Tarpon& t);
int window_take_ack(Tarpon& t);
int window_take_nak(Tarpon& t);
int window_drain_ack(Tarpon& t);

}  // namespace pctarpon
