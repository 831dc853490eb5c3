// KVLINK's own keys: the extended keys (no character code) switch the
// toggles, change the transfer path, clear the screen, end the program or
// open the help window; the bottom line is redrawn after every one.
#pragma once

#include <cstdint>

namespace kvlink {

struct Kvlink;

// Scan codes of the hot keys.
namespace hot_key {
constexpr std::uint8_t kHome = 0x47;
constexpr std::uint8_t kAltD = 0x20;
constexpr std::uint8_t kAltE = 0x12;
constexpr std::uint8_t kAltF = 0x21;
constexpr std::uint8_t kAltH = 0x23;
constexpr std::uint8_t kAltN = 0x31;
constexpr std::uint8_t kAltZ = 0x2C;
constexpr std::uint8_t kAltX = 0x2D;
}  // namespace hot_key

// `key` is a key word: the scan code in the high byte, character code 0.
void handle_hot_key(Kvlink& k, std::uint16_t key);
// The help window, until a key: an extended key is put back for the
// terminal loop, any other is dropped.
void show_help(Kvlink& k);
// Alt-F: a new transfer path from the line editor on the bottom line.
void ask_transfer_path(Kvlink& k);

}  // namespace kvlink
