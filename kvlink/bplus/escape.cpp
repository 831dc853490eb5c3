/*
 * Turns bit masks of control characters into the per-byte table of escape letters.
 */
#include "kvlink/bplus/escape.h"

#include <cstddef>

namespace kvlink {

void clear_escape_table(EscapeTable& table) { table.fill(0); }

void merge_escape_mask(EscapeTable& table, const EscapeMask& mask) {
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) {
      if (!(mask[static_cast<std::size_t>(j)] & (0x80 >> k))) continue;
      if (j < 4) {
        // k counts from the top bit: mask byte 0 of 0x14 has k 3 and 5 set, so 0x03 goes as DLE
        // and 0x43.
        const int c = 8 * j + k;
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c + 0x40);
      } else {
        const int c = 0x80 + 8 * (j - 4) + k;
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 0x20);
      }
    }
  }
}

}  // namespace kvlink
