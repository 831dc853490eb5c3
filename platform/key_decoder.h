// Turns the bytes a terminal sends for keys into PC key words: the scan code
// in the high byte, the character code in the low byte. Extended keys
// (function keys, cursor keys, Home, Alt-letters) have character code 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

namespace key {
constexpr std::uint16_t kEsc = 0x011B;
constexpr std::uint16_t word(std::uint8_t scan, std::uint8_t ascii) {
  return static_cast<std::uint16_t>(scan << 8 | ascii);
}
constexpr std::uint8_t kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
constexpr std::uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
}  // namespace key

// The PC scan code of the key that types `ascii` on a US keyboard (0: none).
std::uint8_t scan_code_of(std::uint8_t ascii);
// The scan code of Alt with a letter or digit (0: none).
std::uint8_t alt_scan_code_of(std::uint8_t ascii);

class KeyDecoder {
 public:
  // Feeds one byte; the keys it completes are appended to `keys`.
  void feed(std::uint8_t byte, std::vector<std::uint16_t>& keys);
  // No byte came soon enough after the start of a sequence: what was read is
  // taken as typed (a lone Esc is the Esc key).
  void flush(std::vector<std::uint16_t>& keys);
  bool pending() const { return !sequence_.empty(); }

 private:
  void finish(std::vector<std::uint16_t>& keys);
  std::string sequence_;
};

}  // namespace platform
