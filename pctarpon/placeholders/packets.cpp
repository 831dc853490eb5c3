// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/protocol/packets.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

void send_packet(Tarpon&, int, int, int, const char*) {
  not_built("send_packet");
}

int read_packet(Tarpon&, int&, int&, char*) {
  not_built("read_packet");
}

int read_packet_bytes(Tarpon&) {
  not_built("read_packet_bytes");
}

int read_char_stripped(Tarpon&, int) {
  not_built("read_char_stripped");
}

void resend_last_packet(Tarpon&) {
  not_built("resend_last_packet");
}

int add_parity(const Tarpon&, int) {
  not_built("add_parity");
}

unsigned char_sum(const Tarpon&, const std::uint8_t*, size_t) {
  not_built("char_sum");
}

int fold_checksum(unsigned) {
  not_built("fold_checksum");
}

std::uint16_t crc_ccitt(const std::uint8_t*, size_t) {
  not_built("crc_ccitt");
}

}  // namespace pctarpon
