#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::uint16_t> decode(const std::string& bytes, bool flush = true) {
  KeyDecoder d;
  std::vector<std::uint16_t> keys;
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
  d.feed('A', keys);
  EXPECT_EQ(keys, std::vector<std::uint16_t>{0x4800});
  EXPECT_FALSE(d.pending());
}

}  // namespace
}  // namespace platform
