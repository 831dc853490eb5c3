// Packet framing and block checks: the layout on the wire, the software
// parity bit, reading with resynchronisation on the mark, and resending.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pctarpon {

struct Tarpon;

struct PacketBuffers {
  static constexpr int kMaxPadding = 94;  // the largest padding count a Send-Init can ask for
  static constexpr int kDataFieldSize = 98;
  // The longest packet: padding on both sides, the mark, LEN, SEQ and TYPE,
  // a full data field, a 3-character check and the end of line.
  static constexpr int kOutgoingSize = 2 * kMaxPadding + 1 + 3 + (kDataFieldSize - 1) + 3 + 1;
  static constexpr int kIncomingSize = 200;
  // One byte more than a packet each, so that the text shown on the screen
  // always ends.
  std::uint8_t outgoing_packet[kOutgoingSize + 1]{};
  int outgoing_length = 0;  // 0 until a packet has been sent
  int outgoing_mark = 0;    // where the packet starts after its padding
  std::uint8_t incoming_packet[kIncomingSize + 1]{};
  int incoming_count = 0;
  // A packet the machine waits for that came while it waited for a quiet
  // line: read next, in place of the line.
  std::uint8_t held_packet[kIncomingSize]{};
  int held_count = 0;
  char data_field[kDataFieldSize]{};  // NUL-terminated, not decoded
};

// A number 0..94 travels as a printable character: the number plus 32.
constexpr int printable(int n) { return n + 32; }
constexpr int value_of(int c) { return c - 32; }

void send_packet(Tarpon& t, int type, int number, int length, const char* data);
// The packet's type letter, 'T' for a time-out or 'Q' for a damaged packet.
int read_packet(Tarpon& t, int& length, int& sequence, char* data);
int read_packet_bytes(Tarpon& t);
int read_char_stripped(Tarpon& t, int timeout_seconds);
void resend_last_packet(Tarpon& t);

int add_parity(const Tarpon& t, int c);
unsigned char_sum(const Tarpon& t, const std::uint8_t* bytes, size_t count);
int fold_checksum(unsigned sum);
std::uint16_t crc_ccitt(const std::uint8_t* bytes, size_t count);

}  // namespace pctarpon
