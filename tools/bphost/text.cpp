/*
 * Turns bytes and numbers into printable ASCII; printable() and summary_word() share one loop and
 * differ in the bytes they keep and the form of the rest.
 */
#include "tools/bphost/text.h"

#include <cstdio>

namespace bphost {
namespace {

// Keeps the bytes `keep` allows; writes the others in `form`.
template <class Keep>
std::string escaped(const std::string& text, Keep keep, const char* form) {
  std::string out;
  // Unsigned, so that 0x81 reaches the test and the format as 129; a negative value would print as
  // FFFFFF81.
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, form, c);
      out += code;
    }
  }
  return out;
}

}  // namespace

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string hex_bytes(const std::string& bytes) {
  std::string out;
  // hex() gives "0x2B", and substr(2) drops the prefix.
  for (unsigned char c : bytes) out += (out.empty() ? "" : " ") + hex(c, 2).substr(2);
  return out;
}

std::string type_name(std::uint8_t type) {
  if (type >= 0x20 && type < 0x7F) return std::string("'") + static_cast<char>(type) + "'";
  return hex(type, 2);
}

std::string printable(const std::string& text) {
  return escaped(text, [](unsigned char c) { return c >= 0x20 && c < 0x7F; }, "\\x%02X");
}

// '%' is escaped as well, so that codes can be told from text: "a b=1" becomes "a%20b%3D1".
std::string summary_word(const std::string& text) {
  if (text.empty()) return "-";
  return escaped(text, [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '%' && c != '='; }, "%%%02X");
}

}  // namespace bphost
