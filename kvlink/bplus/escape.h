// Which control characters travel escaped (DLE and a letter) and how.
#pragma once

#include <array>
#include <cstdint>

namespace kvlink {

// Bit flags, most significant bit first: bytes 0..3 for 0x00..0x1F, bytes
// 4..7 for 0x80..0x9F (bit 7 of byte 0 is 0x00, bit 0 of byte 0 is 0x07).
using EscapeMask = std::array<std::uint8_t, 8>;

// ETX, ENQ, DLE, DC1, DC3 and NAK.
inline constexpr EscapeMask default_escape_mask = {0x14, 0x00, 0xD4, 0x00, 0x00, 0x00, 0x00, 0x00};
// All 64 control characters.
inline constexpr EscapeMask all_controls_mask = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// For each byte value: 0 to send it as is, else the letter sent after DLE.
using EscapeTable = std::array<std::uint8_t, 256>;

void clear_escape_table(EscapeTable& table);
// Adds the mask's characters; merging only adds, so two merges give the union.
void merge_escape_mask(EscapeTable& table, const EscapeMask& mask);

// The byte an escape letter stands for: 0x40..0x5F give 0x00..0x1F, 0x60..0x7F
// give 0x80..0x9F (any letter is taken by its low five bits).
constexpr std::uint8_t unescape_letter(std::uint8_t letter) {
  const auto low = static_cast<std::uint8_t>(letter & 0x1F);
  return letter < 0x60 ? low : static_cast<std::uint8_t>(low | 0x80);
}

}  // namespace kvlink
