// Turns the bytes a terminal sends for keys into PC key words: the scan code
// in the high byte, the character code in the low byte. Extended keys
// (function keys, cursor keys, Home, Alt-letters) have character code 0.
// A character typed as UTF-8 beyond ASCII arrives as the code page 437
// character that shows it, with scan code 0 (as the PC's Alt and keypad
// entry gives it): é as 0x82, ½ as 0xAB. One without such a character, and
// bytes that are not UTF-8, are dropped (unless the 8th bit is Alt, below).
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

// How Alt-keys may arrive besides as ESC and the key (which always works).
struct AltKeys {
  // A byte with the top bit set is Alt and the key of its low seven bits
  // (a terminal's "meta sets the 8th bit"). It collides with characters
  // typed in an 8-bit character set, so it is off unless asked for.
  bool eighth_bit = false;
  // A key that makes the next letter or digit an Alt-key, for terminals that
  // keep Alt for themselves; typed twice it is the key itself. 0: none.
  std::uint8_t prefix = 0;
};

// Alt as the 8th bit when ALT_KEY=8bit, or when ALT_KEY is not "esc" and
// the locale (LC_ALL, LC_CTYPE, LANG) is not UTF-8, where such a byte can
// only be a key with meta.
bool eighth_bit_alt_from_environment();

class KeyDecoder {
 public:
  void set_alt_keys(const AltKeys& alt) { alt_ = alt; }
  // Feeds one byte; the keys it completes are appended to `keys`.
  void feed(std::uint8_t byte, std::vector<std::uint16_t>& keys);
  // No byte came soon enough after the start of a sequence: what was read is
  // taken as typed (a lone Esc is the Esc key).
  void flush(std::vector<std::uint16_t>& keys);
  bool pending() const { return !sequence_.empty(); }

 private:
  void finish(std::vector<std::uint16_t>& keys);
  // Alt-keys from the 8th bit or the prefix; true when `byte` was taken.
  bool alt_key(std::uint8_t byte, std::vector<std::uint16_t>& keys);
  void feed_utf8(std::uint8_t byte, std::vector<std::uint16_t>& keys);
  std::string sequence_;
  AltKeys alt_;
  bool prefix_pending_ = false;
  // A UTF-8 character under way: its code so far and the bytes still to come.
  char32_t code_point_ = 0;
  int continuation_bytes_ = 0;
  char32_t smallest_ = 0;  // below this the encoding was too long: not UTF-8
};

}  // namespace platform
