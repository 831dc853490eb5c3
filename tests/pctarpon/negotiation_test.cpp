/*
 * Checks both directions of parameter negotiation: the field built from this side's settings, and
 * the settings that follow from the other side's field. Each table row starts from a fresh
 * RunContext, changes some settings, makes one call and compares the outcome exactly. The last
 * test instead feeds 20000 random fields into a single context and checks only ranges and clashes.
 * Numbers travel in a field as the value plus 32, so 'z' is 90 and '*' is 10, while the pad
 * character travels with bit value 64 flipped, so '@' is 0.
 */
#include "pctarpon/protocol/negotiation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <utility>

#include "tests/pctarpon/encoding_fixture.h"

namespace pctarpon {
namespace {

using fixture::RunContext;

// A row starts from the default settings and lets `setup` change them. `field` is the exact text
// expected, and `prefixing_after` catches a build that switches binary prefixing on or off as a
// side effect.
struct BuildCase {
  const char* label;
  void (*setup)(TransferSettings&);
  const char* field;
  int prefixing_after;
};

// The row with its own line values traces the encoding: 40 + 32 is 'H', 5 + 32 is '%', 2 + 32 is
// '"', 0x7F with bit value 64 flipped is '?', and 10 + 32 is '*'. The capability character ',' is
// 12, which is 8 for attributes plus 4 for windowing. With max_window 0 it stays the same and only
// the window size after it falls to 0, a blank.
TEST(BuildInitParams, FieldFollowsTheSettings) {
  const BuildCase cases[] = {
      {"defaults", [](TransferSettings&) {}, "z* @-#Y3~,?", 0},
      // Parity asks for `&` but does not turn prefixing on before the other
      // side agrees.
      {"parity", [](TransferSettings& s) { s.parity = 'e'; }, "z* @-#&3~,?", 0},
      {"prefix the sender chose",
       [](TransferSettings& s) {
         // Prefixing is already on here, so the field names the chosen character where the default
         // has 'Y', and prefixing stays on.
         s.binary_prefixing = 1;
         s.binary_prefix = '!';
       },
       "z* @-#!3~,?", 1},
      {"echoed check type", [](TransferSettings& s) { s.check_type_agreed = 1; }, "z* @-#Y1~,?", 0},
      {"no window offered", [](TransferSettings& s) { s.max_window = 0; }, "z* @-#Y3~, ", 0},
      {"own line and padding",
       [](TransferSettings& s) {
         s.my_max_length = 40;
         s.my_timeout = 5;
         s.my_pad_count = 2;
         s.my_pad_char = 0x7F;
         s.my_eol = 10;
       },
       "H%\"?*#Y3~,?", 0},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    c.setup(run.s);
    char buffer[PacketBuffers::kDataFieldSize];
    // The filler leaves no zero byte in the buffer, so the string comparison below also proves
    // that the call terminates the field.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(build_init_params(run.t, buffer), 11);
    EXPECT_STREQ(buffer, c.field);
    EXPECT_EQ(run.s.binary_prefixing, c.prefixing_after);
  }
}

// The negotiated settings a field gives. The defaults are those of an empty
// field; a prefix character counts only while its prefixing is on.
struct Negotiated {
  int send_max_length = 90;
  // Without a TIME value the wait is 7 seconds, which differs from the 10 that '*' asks for, so
  // the rows can tell a default from a value that was read.
  int peer_timeout = 7;
  int send_pad_count = 0;
  int send_pad_char = 0;
  int send_eol = 13;
  int peer_control_prefix = '#';
  int binary_prefixing = 0;
  int binary_prefix = 0;
  int check_type = 1;
  int repeat_prefixing = 0;
  int repeat_prefix = 0;
  int attributes_agreed = 0;
  int windowing_agreed = 0;
  int window_size = 0;
  // Equality covers all members, so a row that names only a few still requires the others to be at
  // their defaults.
  bool operator==(const Negotiated&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator.
std::ostream& operator<<(std::ostream& out, const Negotiated& n) {
  return out << "maxl " << n.send_max_length << " time " << n.peer_timeout << " npad "
             << n.send_pad_count << " padc " << n.send_pad_char << " eol " << n.send_eol
             << " qctl " << n.peer_control_prefix << " qbin " << n.binary_prefixing << "/"
             << n.binary_prefix << " chkt " << n.check_type << " rept " << n.repeat_prefixing
             << "/" << n.repeat_prefix << " attr " << n.attributes_agreed << " windo "
             << n.windowing_agreed << "/" << n.window_size;
}

Negotiated negotiated(const TransferSettings& s) {
  // After a field is taken, the offered and the agreed check type must be the same, so Negotiated
  // needs to carry only one of them.
  EXPECT_EQ(s.check_type_agreed, s.check_type_offered);
  // The values are placed by position, so this order must follow the order of the members in
  // Negotiated.
  return {s.send_max_length,
          s.peer_timeout,
          s.send_pad_count,
          s.send_pad_char,
          s.send_eol,
          s.peer_control_prefix,
          s.binary_prefixing,
          s.binary_prefixing ? s.binary_prefix : 0,
          s.check_type_offered,
          s.repeat_prefixing,
          s.repeat_prefixing ? s.repeat_prefix : 0,
          s.attributes_agreed,
          s.windowing_agreed,
          s.window_size};
}

// Every negotiated value away from its default, so a field that leaves one
// out shows whether it was reset.
void dirty(TransferSettings& s) {
  // binary_prefixing is not set here, because its earlier value is an input that affects the
  // answer to 'Y'. The test sets it from the row instead.
  s.send_max_length = 33;
  s.peer_timeout = 33;
  s.send_pad_count = 5;
  s.send_pad_char = 'x';
  s.send_eol = 5;
  s.peer_control_prefix = '!';
  s.check_type_offered = 2;
  s.check_type_agreed = 2;
  s.repeat_prefixing = 1;
  s.repeat_prefix = '*';
  s.attributes_agreed = 1;
  s.windowing_agreed = 1;
  s.window_size = 9;
}

// The inputs after `expected` have defaults, so a row that stops there runs with no parity, a
// window limit of 31 and prefixing not asked for.
struct TakeCase {
  const char* label;
  const char* field;
  Negotiated expected;
  int parity = 0;
  int max_window = 31;
  int prefixing_before = 0;
};

// Out-of-range values fall back to the default instead of being clamped: MAXL 6 ('&') and 94 ('~')
// both give 90, while 10 ('*') is kept, and EOL 1 and 32 give 13. The window size is clamped, so
// 31 under a limit of 4 gives 4. 'Y' for QBIN turns prefixing on with '&' only if parity is set or
// prefixing was on before. A prefix equal to one already in use leaves its own prefixing off.
TEST(TakePeerParams, DefaultsAndReplacements) {
  const TakeCase cases[] = {
      {"default field", "z* @-#Y3~,?",
       {.peer_timeout = 10, .check_type = 3, .repeat_prefixing = 1, .repeat_prefix = '~',
        .attributes_agreed = 1, .windowing_agreed = 1, .window_size = 31}},
      {"empty field", "", {}},
      {"MAXL 6", "&", {}},
      {"MAXL 94", "~", {}},
      {"MAXL 10", "*", {.send_max_length = 10}},
      {"TIME blank waits the default", "z ", {}},
      {"TIME 1", "z!", {.peer_timeout = 1}},
      {"padding", "z*\"J", {.peer_timeout = 10, .send_pad_count = 2, .send_pad_char = 10}},
      {"EOL 1", "z* @!", {.peer_timeout = 10}},
      {"EOL 32", "z* @@", {.peer_timeout = 10}},
      {"EOL 10", "z* @*", {.peer_timeout = 10, .send_eol = 10}},
      {"QCTL as it comes", "z* @-!", {.peer_timeout = 10, .peer_control_prefix = '!'}},
      {"QBIN Y, parity none", "z* @-#Y", {.peer_timeout = 10}},
      {"QBIN Y, parity even", "z* @-#Y",
       {.peer_timeout = 10, .binary_prefixing = 1, .binary_prefix = '&'}, 'e'},
      {"QBIN Y, prefixing asked before", "z* @-#Y",
       {.peer_timeout = 10, .binary_prefixing = 1, .binary_prefix = '&'}, 0, 31, 1},
      {"QBIN &", "z* @-#&", {.peer_timeout = 10, .binary_prefixing = 1, .binary_prefix = '&'}},
      {"QBIN a", "z* @-#a", {.peer_timeout = 10, .binary_prefixing = 1, .binary_prefix = 'a'}},
      {"QBIN N", "z* @-#N", {.peer_timeout = 10}, 'e', 31, 1},
      {"QBIN ? would clash with DEL", "z* @-#?", {.peer_timeout = 10}},
      {"QBIN missing", "z* @-#", {.peer_timeout = 10}, 0, 31, 1},
      {"CHKT B", "z* @-#YB", {.peer_timeout = 10}},
      {"CHKT 2", "z* @-#Y2", {.peer_timeout = 10, .check_type = 2}},
      {"REPT blank", "z* @-#Y1 ", {.peer_timeout = 10}},
      {"REPT ?", "z* @-#Y1?", {.peer_timeout = 10}},
      {"REPT *", "z* @-#Y1*", {.peer_timeout = 10, .repeat_prefixing = 1, .repeat_prefix = '*'}},
      {"QBIN is the control prefix", "z* @-##", {.peer_timeout = 10}},
      {"QBIN is the other side's control prefix", "z* @-!!",
       {.peer_timeout = 10, .peer_control_prefix = '!'}},
      {"REPT is the control prefix", "z* @-#Y1#", {.peer_timeout = 10}},
      {"REPT is QBIN", "z* @-#&1&",
       {.peer_timeout = 10, .binary_prefixing = 1, .binary_prefix = '&'}},
      {"attributes only", "z* @-#Y1 (",
       {.peer_timeout = 10, .attributes_agreed = 1}},
      {"WINDO 5", "z* @-#Y1 $%",
       {.peer_timeout = 10, .windowing_agreed = 1, .window_size = 5}},
      {"WINDO 31, max_window 4", "z* @-#Y1 $?",
       {.peer_timeout = 10, .windowing_agreed = 1, .window_size = 4}, 0, 4},
      {"WINDO 31, max_window 0", "z* @-#Y1 $?", {.peer_timeout = 10}, 0, 0},
      {"WINDO blank", "z* @-#Y1 $ ", {.peer_timeout = 10}},
      {"WINDO missing", "z* @-#Y1 $", {.peer_timeout = 10}},
      // Bit value 1 says more capability characters follow; only the first
      // is read and the next is still the window size.
      {"continued capabilities", "z* @-#Y1 -%Z",
       {.peer_timeout = 10, .attributes_agreed = 1, .windowing_agreed = 1, .window_size = 5}},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    dirty(run.s);
    run.s.parity = c.parity;
    run.s.max_window = c.max_window;
    // This decides the rows with 'Y' and no parity: 0 leaves prefixing off, 1 gives '&'. It also
    // shows that 'N' or a missing QBIN turns off prefixing that was on.
    run.s.binary_prefixing = c.prefixing_before;
    take_peer_params(run.t, c.field);
    EXPECT_EQ(negotiated(run.s), c.expected);
  }
}

// The other side's field is outside input: whatever it holds, the settings
// stay within what the rest of the engine can run with.
TEST(TakePeerParams, AnyFieldGivesUsableSettings) {
  // The fixed seed repeats the same fields on every run, so a failing round can be reproduced.
  std::mt19937 random(8);
  // One context serves all the rounds, so each field is taken on top of whatever the previous one
  // left, prefixing included.
  RunContext run;
  TransferSettings& s = run.s;
  for (int round = 0; round < 20000; ++round) {
    char field[PacketBuffers::kDataFieldSize];
    // Lengths run from 0 to 13, which covers the empty field, fields cut off at any of the eleven
    // positions, and fields with characters to spare.
    const int length = static_cast<int>(random() % 14);
    // Values run from 1 to 255. Zero is left out because it would end the field early.
    for (int i = 0; i < length; ++i) field[i] = static_cast<char>(1 + random() % 255);
    field[length] = 0;
    s.parity = round % 3 == 0 ? 'e' : 0;
    s.max_window = static_cast<int>(random() % 32);
    take_peer_params(run.t, field);
    // The assertions stop the test at the first bad value, since later rounds build on these
    // settings.
    ASSERT_GE(s.send_max_length, 10);
    ASSERT_LE(s.send_max_length, 90);
    ASSERT_GE(s.peer_timeout, 1);
    ASSERT_LE(s.peer_timeout, 94);
    ASSERT_GE(s.send_pad_count, 0);
    ASSERT_LE(s.send_pad_count, 94);
    ASSERT_GE(s.send_eol, 2);
    ASSERT_LE(s.send_eol, 31);
    ASSERT_GE(s.check_type_agreed, 1);
    ASSERT_LE(s.check_type_agreed, 3);
    ASSERT_GE(s.window_size, 0);
    ASSERT_LE(s.window_size, s.max_window);
    // Windowing with a size of 0 would allow no packet to be outstanding, so the two must not
    // occur together.
    if (s.windowing_agreed) {
      ASSERT_GT(s.window_size, 0);
    }
    for (const auto& [in_use, prefix] : {std::pair{s.binary_prefixing, s.binary_prefix},
                                        std::pair{s.repeat_prefixing, s.repeat_prefix}}) {
      if (!in_use) continue;
      // The usable prefixes are 33 to 62 and 97 to 126. The gap keeps out the letters 'N' and 'Y',
      // which are answers in QBIN, and '?', which is 63.
      ASSERT_TRUE((prefix > 32 && prefix < 63) || (prefix > 96 && prefix < 127)) << prefix;
      ASSERT_NE(prefix, '#');
      ASSERT_NE(prefix, static_cast<unsigned char>(s.peer_control_prefix));
    }
    // With one character for both, a receiver could not tell a repeat count from an eighth-bit
    // prefix.
    if (s.binary_prefixing && s.repeat_prefixing) {
      ASSERT_NE(s.binary_prefix, s.repeat_prefix);
    }
  }
}

}  // namespace
}  // namespace pctarpon
