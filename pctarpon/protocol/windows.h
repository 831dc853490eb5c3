// Sliding windows: up to 31 data packets in flight, selective NAKs and
// resends, slots indexed directly by sequence number.
#pragma once

#include <cstdint>

#include "pctarpon/protocol/packets.h"

namespace pctarpon {

struct Tarpon;

struct Window {
  static constexpr int kSlots = 64;
  // A sending slot holds whatever send_packet built, padding included, so it
  // is as large as the outgoing packet (plus a NUL for the packet text); a
  // receiving slot holds a data field of up to 91 characters and its NUL.
  static constexpr int kSlotSize = PacketBuffers::kOutgoingSize + 1;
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
