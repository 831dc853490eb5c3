/*
 * Folds packet bytes one at a time into a running value the caller keeps, the CRC through a table
 * computed at compile time.
 */
#include "kvlink/bplus/block_check.h"

#include <array>

namespace kvlink {

namespace {

constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i << 8;
    // Bits shifted past the sixteenth stay in `value` until the cast below drops them.
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

// An 8-bit value that ran past 255 wraps round with the carry added in.
constexpr std::uint16_t end_around(unsigned value) {
  return static_cast<std::uint16_t>(value > 255 ? (value & 0xFF) + 1 : value);
}

}  // namespace

std::uint16_t crc16_reset(std::uint16_t& crc, std::uint16_t value) { return crc = value; }

std::uint16_t crc16_update(std::uint16_t& crc, std::uint8_t byte) {
  crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
  return crc;
}

std::uint16_t checksum_fold(std::uint16_t sum, std::uint8_t byte) {
  // Doubling with the carry added back is the rotation: 200 gives 400, then 145; adding byte 200
  // gives 345, then 90.
  return end_around(end_around(sum * 2u) + byte);
}

}  // namespace kvlink
