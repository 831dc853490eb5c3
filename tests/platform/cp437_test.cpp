// Code page 437 glyphs for drawing, and keys typed as UTF-8 turned back
// into code page 437 characters.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace platform {
namespace {

TEST(Cp437, GlyphsAreTheirUnicodeCharactersAsUtf8) {
  struct Case {
    std::uint8_t character;
    std::string utf8;
  };
  // 0x00 and 0xFF both draw as a space, so the drawn text alone cannot tell which character it
  // came from. The round trip in the next test goes through unicode_of_cp437 instead.
  const std::vector<Case> cases = {
      {0x00, " "},         {0x01, "\u263A"}, {0x0E, "\u266B"}, {0x0D, "\u266A"},
      {0x1B, "\u2190"},    {'A', "A"},       {0x7F, "\u2302"}, {0x82, "\u00E9"},
      {0xAB, "\u00BD"},    {0xB1, "\u2592"}, {0xB3, "\u2502"}, {0xCD, "\u2550"},
      {0xD5, "\u2552"},    {0xB8, "\u2555"}, {0xD4, "\u2558"}, {0xBE, "\u255B"},
      {0xDB, "\u2588"},    {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, " "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(utf8_of_cp437(c.character)), c.utf8) << std::hex << int(c.character);
}

TEST(Cp437, EveryCharacterAbove127ComesBackFromItsGlyph) {
  // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would not
  // end. The test also fails if two characters of the upper half share one code point.
  for (int c = 0x80; c < 0x100; ++c)
    EXPECT_EQ(cp437_of_unicode(unicode_of_cp437(static_cast<std::uint8_t>(c))), c) << c;
}

// A fresh decoder for each call keeps a cut sequence from leaking into the next case. The flush
// settles input still held back for more bytes.
std::vector<std::uint16_t> keys_of(const std::string& bytes) {
  KeyDecoder d;
  std::vector<std::uint16_t> keys;
  for (char c : bytes) d.feed(static_cast<std::uint8_t>(c), keys);
  d.flush(keys);
  return keys;
}

TEST(Cp437, KeysTypedAsUtf8ArriveAsTheCharacterTheyShow) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint16_t> keys;
  };
  // Characters above 127 arrive with a zero high byte, while typed ASCII has its code in the low
  // byte: 0x1E61 ends in 0x61, 'a'. Rejected bytes give no key and must not swallow what follows,
  // so 0xC3 before 'a' still yields 0x1E61.
  const std::vector<Case> cases = {
      {"e acute", "\u00E9", {0x0082}},
      {"one half", "\u00BD", {0x00AB}},
      {"a box glyph is itself", "\u2550", {0x00CD}},
      {"the shade", "\u2592", {0x00B1}},
      {"capital A umlaut", "\u00C4", {0x008E}},
      {"sharp s", "\u00DF", {0x00E1}},
      {"greek beta shares the sharp s", "\u03B2", {0x00E1}},
      {"no-break space", "\u00A0", {0x00FF}},
      {"ASCII around it", "a\u00FCb", {0x1E61, 0x0081, 0x3062}},
      {"the euro sign has no character", "\u20AC", {}},
      {"a four-byte character has none", "\U0001F600", {}},
      {"the face glyph is not Ctrl-A", "\u263A", {}},
      {"the note glyph is not Ctrl-N", "\u266B", {}},
      {"a lone continuation byte", "\x80", {}},
      {"a cut character, then ASCII", "\xC3" "a", {0x1E61}},
      {"an overlong form", "\xC1\x81", {}},
      {"an encoded surrogate", "\xED\xA0\x80", {}},
      {"Latin-1 bytes are not UTF-8", "\xE9t\xE9", {0x1474}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.what;
}

}  // namespace
}  // namespace platform
