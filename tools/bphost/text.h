// Bytes from the remote and numbers as the host shows them.
#pragma once

#include <cstdint>
#include <string>

namespace bphost {

// 0x4A, 0x3097: `digits` hex digits.
std::string hex(unsigned value, int digits);
// "10 2B 2B": each byte in hex.
std::string hex_bytes(const std::string& bytes);
// 'N', or 0x81 for a type byte that is not printable.
std::string type_name(std::uint8_t type);
// A text from the remote with every unprintable byte as \xHH.
std::string printable(const std::string& text);
// A text as one word of the summary file: space, '%', '=' and anything not
// printable as %XX; an empty text as "-".
std::string summary_word(const std::string& text);

}  // namespace bphost
