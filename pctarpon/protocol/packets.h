// Packet framing and block checks: the layout on the wire, the software
// parity bit, reading with resynchronisation on the mark, and resending.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pctarpon {

struct Tarpon;

struct PacketBuffers {
  static constexpr int kOutgoingSize = 188;
  static constexpr int kIncomingSize = 200;
  static constexpr int kDataFieldSize = 98;
  std::uint8_t outgoing_packet[kOutgoingSize]{};
  int outgoing_length = 0;  // 0 until a packet has been sent
  std::uint8_t incoming_packet[kIncomingSize]{};
  int incoming_count = 0;
  char data_field[kDataFieldSize]{};  // NUL-terminated, not decoded
};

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
