/*
 * Feeds byte strings to a KeyDecoder and compares the 16-bit key words that come out with tables
 * of expected ones. A new decoder is made for each string, so a half-read sequence or a waiting
 * prefix cannot leak from one row into the next. One test holds a decoder across several feeds to
 * look at it in the middle of a sequence. The last one decodes nothing: it sets locale variables
 * and checks which Alt form they select.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// A lone ESC may be the start of a longer sequence, so the flush after the last byte tells the
// decoder that nothing more follows.
std::vector<std::uint16_t> decode(const std::string& bytes, bool flush = true, AltKeys alt = {}) {
  KeyDecoder d;
  d.set_alt_keys(alt);
  std::vector<std::uint16_t> keys;
  // Where char is signed, 0xE4 would be -28; the cast makes it 228 again before it reaches the
  // decoder.
  for (char c : bytes) d.feed(static_cast<std::uint8_t>(c), keys);
  if (flush) d.flush(keys);
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::uint16_t> keys;
};

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
  // A key word is the scan code in the high byte and the character in the low one: 0x1E61 is scan
  // code 0x1E with 'a'. Keys without a character have a low byte of 0, as do Alt-letters. Some
  // literals are split after \x1b because a hex escape swallows every hex digit that follows, 'E'
  // and '1' included. The overlong number is 2^32 + 3, which would turn into Delete's 3 if it were
  // cut to 32 bits.
  const std::vector<Case> cases = {
      {"plain letter", "a", {0x1E61}},
      {"capital", "A", {0x1E41}},
      {"digit", "1", {0x0231}},
      {"enter", "\r", {0x1C0D}},
      {"ctrl-c is a character", "\x03", {0x2E03}},
      {"ctrl-f", "\x06", {0x2106}},
      {"lone esc", "\x1b", {key::kEsc}},
      {"esc esc", "\x1b\x1b", {key::kEsc, key::kEsc}},
      {"xterm F1", "\x1bOP", {0x3B00}},
      {"xterm F4", "\x1bOS", {0x3E00}},
      {"vt F5", "\x1b[15~", {0x3F00}},
      {"vt F6", "\x1b[17~", {0x4000}},
      {"vt F10", "\x1b[21~", {0x4400}},
      {"F11", "\x1b[23~", {0x8500}},
      {"F12", "\x1b[24~", {0x8600}},
      {"old xterm F1", "\x1b[11~", {0x3B00}},
      {"linux console F1", "\x1b[[A", {0x3B00}},
      {"linux console F5", "\x1b[[E", {0x3F00}},
      {"cursor up", "\x1b[A", {0x4800}},
      {"cursor down, application mode", "\x1bOB", {0x5000}},
      {"left", "\x1b[D", {0x4B00}},
      {"right", "\x1b[C", {0x4D00}},
      {"home xterm", "\x1b[H", {0x4700}},
      {"home vt", "\x1b[1~", {0x4700}},
      {"end", "\x1b[4~", {0x4F00}},
      {"page down", "\x1b[6~", {0x5100}},
      {"delete", "\x1b[3~", {0x5300}},
      {"ctrl-up keeps the key", "\x1b[1;5A", {0x4800}},
      {"alt-x", "\x1bx", {0x2D00}},
      {"alt-E", "\x1b" "E", {0x1200}},
      {"alt-1", "\x1b" "1", {0x7800}},
      {"unknown sequence is dropped", "\x1b[99~", {}},
      {"a number past every key's is no key, however long", "\x1b[4294967299~", {}},
      {"keys around a sequence", "a\x1bOPb", {0x1E61, 0x3B00, 0x3062}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.what;
}

TEST(KeyDecoder, AnUnfinishedSequenceWaitsForMore) {
  KeyDecoder d;
  std::vector<std::uint16_t> keys;
  d.feed(0x1b, keys);
  d.feed('[', keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(d.pending());
  // The final letter completes ESC [ A, so the key appears without a flush and nothing stays
  // pending.
  d.feed('A', keys);
  EXPECT_EQ(keys, std::vector<std::uint16_t>{0x4800});
  EXPECT_FALSE(d.pending());
}

// The hot keys a program reads as Alt-letters, from every way a terminal
// may send them.
TEST(KeyDecoder, AltKeysAsEscPrefixEighthBitAndPrefixKey) {
  struct AltCase {
    const char* what;
    std::string bytes;
    AltKeys alt;
    std::vector<std::uint16_t> keys;
  };
  const AltKeys eighth{true, 0};
  const AltKeys prefix{false, 0x1D};
  // With the eighth bit on, 0xE4 is 0x80 + 0x64, thus Alt with 'd'; 0xA0 leaves 0x20, which is no
  // letter, so the byte passes unchanged. The prefix applies to one key only: in the last row 'n'
  // becomes Alt-N, while 'a' and 'b' are plain again.
  const std::vector<AltCase> cases = {
      {"alt-d as esc d", "\x1b" "d", {}, {0x2000}},
      {"alt-e", "\x1b" "e", {}, {0x1200}},
      {"alt-f", "\x1b" "f", {}, {0x2100}},
      {"alt-h", "\x1b" "h", {}, {0x2300}},
      {"alt-n", "\x1b" "n", {}, {0x3100}},
      {"alt-z", "\x1b" "z", {}, {0x2C00}},
      {"alt-x with shift", "\x1b" "X", {}, {0x2D00}},
      {"home, application mode", "\x1bOH", {}, {0x4700}},
      {"home, rxvt", "\x1b[7~", {}, {0x4700}},
      {"8th bit off: a lone byte is not UTF-8 and is dropped", "\xE4", {}, {}},
      {"8th bit off: UTF-8 as its code page 437 character", "\xC3\xA4", {}, {0x0084}},
      {"8th bit on: alt-d", "\xE4", eighth, {0x2000}},
      {"8th bit on: alt-x", "\xF8", eighth, {0x2D00}},
      {"8th bit on, no letter: as typed", "\xA0", eighth, {0x00A0}},
      {"esc prefix still works with the 8th bit", "\x1bn", eighth, {0x3100}},
      {"prefix then a letter", "\x1dx", prefix, {0x2D00}},
      {"prefix then a capital", "\x1dH", prefix, {0x2300}},
      {"prefix twice is the key itself", "\x1d\x1d", prefix, {0x001D}},
      {"prefix then another key drops the prefix", "\x1d!", prefix, {0x0221}},
      {"prefix then home", "\x1d\x1b[H", prefix, {0x4700}},
      {"prefix unused: the key as typed", "\x1d", {}, {0x001D}},
      {"text after the prefix runs on", "\x1dnab", prefix, {0x3100, 0x1E61, 0x3062}},
  };
  for (const AltCase& c : cases) EXPECT_EQ(decode(c.bytes, true, c.alt), c.keys) << c.what;
}

TEST(KeyDecoder, EighthBitAltFollowsTheLocaleUnlessAsked) {
  struct EnvCase {
    const char* alt_key;
    const char* lc_all;
    const char* lang;
    bool eighth_bit;
  };
  // ALT_KEY outranks the locale, and LC_ALL outranks LANG: "C" over a UTF-8 LANG still gives the
  // eighth bit. No locale at all counts as not UTF-8.
  const EnvCase cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", false}, {nullptr, "de_DE.utf8", nullptr, false},
      {nullptr, nullptr, "en_US.ISO-8859-1", true}, {nullptr, nullptr, nullptr, true},
      {nullptr, "C", "en_US.UTF-8", true}, {"8bit", nullptr, "en_US.UTF-8", true},
      {"esc", nullptr, "C", false},
  };
  // A null must unset the variable, or the value from the row before would still be there.
  const auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const EnvCase& c : cases) {
    set("ALT_KEY", c.alt_key);
    set("LC_ALL", c.lc_all);
    // An LC_CTYPE inherited from the shell could otherwise decide a row that means to test LANG.
    unsetenv("LC_CTYPE");
    set("LANG", c.lang);
    EXPECT_EQ(eighth_bit_alt_from_environment(), c.eighth_bit)
        << (c.alt_key ? c.alt_key : "-") << " " << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
  // The environment belongs to the whole process, so the last row's values would otherwise reach
  // later tests.
  unsetenv("ALT_KEY");
  unsetenv("LC_ALL");
  unsetenv("LANG");
}

}  // namespace
}  // namespace platform
