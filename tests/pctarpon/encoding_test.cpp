/*
 * Checks that text encoded into a packet's data field has the expected form and decodes to the
 * same text, and that odd or damaged fields decode in a bounded way. A test sets prefixing,
 * lengths and mode in a context first, because both directions read them from there. encode_string
 * leaves its result in the context's data_field, and the fixture's decoded() passes a field
 * through decode_data and collects the bytes. Tables pin exact fields, while two loops with fixed
 * seeds try random ones, the same on each run.
 */
#include "pctarpon/protocol/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/pctarpon/encoding_fixture.h"

namespace pctarpon {
namespace {

using fixture::decoded;
using fixture::Prefixing;
using fixture::RunContext;
using fixture::use_prefixing;

constexpr Prefixing kRepeat{.repeat = true};
constexpr Prefixing kBinary{.binary = true};
constexpr Prefixing kBoth{.repeat = true, .binary = true};

// The text is handed over as a C string, so a case cannot hold a NUL byte.
struct EncodeCase {
  const char* label;
  Prefixing prefixing;
  std::string text;
  std::string field;
};

TEST(EncodeString, GroupsAndTheirWayBack) {
  // A repeat group is the prefix, the count plus 32, then the character: 3 gives '#' (35). The
  // largest count is 94, as '~' (126), so 200 splits into 94 + 94 + 12, the last written ',' (44).
  // Controls are sent with bit 64 flipped: 13 becomes 77, 'M', and DEL (127) becomes '?' (63).
  // Without 8th-bit prefixing the high bit stays, so 0x81 becomes 0xC1. Prefixes nest in a fixed
  // order: repeat, 8th bit, control.
  const EncodeCase cases[] = {
      {"run of three", kRepeat, "AAA", "~#A"},
      {"pair", kRepeat, "AA", "AA"},
      {"run of 94", kRepeat, std::string(94, 'A'), "~~A"},
      {"run of 95", kRepeat, std::string(95, 'A'), "~~AA"},
      {"run of 200", kRepeat, std::string(200, 'A'), "~~A~~A~,A"},
      {"run without repeats", {}, "AAA", "AAA"},
      {"carriage return", {}, "\r", "#M"},
      {"DEL", {}, "\x7f", "#?"},
      {"control prefix", {}, "#", "##"},
      {"repeat prefix, repeats on", kRepeat, "~", "#~"},
      {"repeat prefix, repeats off", {}, "~", "~"},
      {"8th bit, prefixed", kBinary, "\x81", "&#A"},
      {"binary prefix, prefixed", kBinary, "&", "#&"},
      {"8th bit, not prefixed", {}, "\x81", "#\xc1"},
      {"binary prefix, not prefixed", {}, "&", "&"},
      {"8th-bit DEL", kBinary, "\xff", "&#?"},
      {"8th-bit binary prefix", kBinary, "\xa6", "&#&"},
      {"run of 8th-bit controls", kBoth, "\x81\x81\x81", "~#&#A"},
      {"pair of 8th-bit controls", kBoth, "\x81\x81", "&#A&#A"},
      {"run of control prefixes", kRepeat, "###", "~###"},
      {"run of carriage returns", kRepeat, "\r\r\r\r\r", "~%#M"},
      {"mixed", kBoth, "a\x01 bb\x80", "a#A bb&#@"},
      {"empty text", kBoth, "", ""},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    use_prefixing(run.s, c.prefixing);
    encode_string(run.t, c.text.c_str());
    EXPECT_EQ(std::string(run.t.packets.data_field), c.field);
    EXPECT_EQ(decoded(run.t, run.t.packets.data_field), c.text);
  }
}

TEST(EncodeString, CutAtTheDataLimitOfTheOtherSidesPackets) {
  // The limit is the maximum length less 3 and less the check type: 20 gives 16 with type 1 and 14
  // with type 3. In the third case 13 letters fit, but "#M" would make 15, so the whole group is
  // left out. The literals are split after \x01 because the letters that follow would be read as
  // more hex digits.
  struct Case {
    int max_length;
    int check_type;
    const char* text;
    const char* field;
    const char* sent;  // the text the field stands for
  } cases[] = {
      {20, 1, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop", "abcdefghijklmnop"},
      {20, 3, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmn", "abcdefghijklmn"},
      {20, 3, "abcdefghijklm\r", "abcdefghijklm", "abcdefghijklm"},  // a group is never split
      {20, 3, "ab\x01" "cdefghijklmnop", "ab#Acdefghijkl", "ab\x01" "cdefghijkl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RunContext run;
    run.s.send_max_length = c.max_length;
    run.s.check_type = c.check_type;
    run.s.peer_control_prefix = '!';  // the other side's: not the one this side sends with
    encode_string(run.t, c.text);
    EXPECT_STREQ(run.t.packets.data_field, c.field);
    // sent_text reads the field with this side's control prefix; decoded() would look for the '!'
    // set above.
    EXPECT_EQ(sent_text(run.t, run.t.packets.data_field), c.sent);
    // The file source is left as it was, and a name is no file data.
    EXPECT_EQ(run.t.encoder.source_is_string, 0);
    EXPECT_EQ(run.t.encoder.lookahead, Encoder::kNewSource);
    EXPECT_EQ(run.s.file_chars, 0);
  }
}

TEST(EncodeString, EachTextStartsAfresh) {
  RunContext run;
  // The limit is 10 - 3 - 1 = 6, so "abcdef" fills the field and the line end finds no room.
  run.s.send_max_length = 10;
  run.s.check_type = 1;
  run.s.binary_mode = 0;
  encode_string(run.t, "abcdef\nghi");  // cut with the line end read, its LF still due
  EXPECT_STREQ(run.t.packets.data_field, "abcdef");
  // An LF carried over from the first text would put "#J" in front of the x.
  encode_string(run.t, "x");
  EXPECT_STREQ(run.t.packets.data_field, "x");
}

// MAXL 10 with check type 3 leaves a limit of 4, smaller than some groups:
// such a group goes out alone, within the 5 data characters MAXL 10 allows.
TEST(EncodeString, SmallestPacketsStillCarryAWholeGroup) {
  // Written out, the first pair would be "&#A&#A", 6 characters, so it goes as a repeat of 2 ('"'
  // is 34), which takes 5. With the roomier limit of the first table the same pair is written out.
  // "#M#M" takes just 4 and needs no repeat.
  const EncodeCase cases[] = {
      {"pair of 8th-bit controls", kBoth, "\x81\x81", "~\"&#A"},
      {"run of 8th-bit controls", kBoth, "\x8d\x8d\x8d", "~#&#M"},
      {"pair of controls", kBoth, "\r\r", "#M#M"},
      {"8th-bit control", kBoth, "\x81", "&#A"},
      {"plain text", kBoth, "abcd", "abcd"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    run.s.send_max_length = 10;
    run.s.check_type = 3;
    use_prefixing(run.s, c.prefixing);
    encode_string(run.t, c.text.c_str());
    EXPECT_EQ(std::string(run.t.packets.data_field), c.field);
    // The 3 stands for the check characters of type 3; a field of 5 then reaches 10 exactly.
    EXPECT_LE(std::strlen(run.t.packets.data_field) + 3 + 2, 10u);
    EXPECT_EQ(decoded(run.t, run.t.packets.data_field), c.text);
  }
}

TEST(EncodeString, AnyShortTextComesBackAsItWas) {
  // 'A' is listed three times so that runs long enough for a repeat group turn up often. NUL is
  // left out because it would end the text early.
  const char alphabet[] = {'A', 'A', 'A', '\r', '\n', '#', '~', '&', ' ', '\x7f', '\x81', '\xff', '\xa6'};
  std::mt19937 random(24);
  for (int round = 0; round < 5000; ++round) {
    RunContext run;
    use_prefixing(run.s, {.repeat = random() % 2 == 0, .binary = random() % 2 == 0});
    std::string text;
    // At most 25 characters, each taking up to 3 in the field ("&#A"), make 75. A context's
    // default limit has to hold that, or the text would be cut and the comparison fail.
    for (int n = static_cast<int>(random() % 26); n > 0; --n) {
      text += alphabet[random() % sizeof alphabet];
    }
    encode_string(run.t, text.c_str());
    ASSERT_EQ(decoded(run.t, run.t.packets.data_field), text) << run.t.packets.data_field;
  }
}

// control_prefix is the one the other side sends with; cases that leave out the last two members
// get binary mode and '#'.
struct DecodeCase {
  const char* label;
  Prefixing prefixing;
  const char* field;
  std::string bytes;
  int binary_mode = 1;
  char control_prefix = '#';
};

TEST(DecodeData, GroupsAsTheyCome) {
  // Counts are the byte less 32, taken as unsigned: 0xA0 gives 128, a blank gives 0 but still
  // writes once, and 0x1F gives -1, which drops the A. Only characters that can stand for a
  // control are changed after a control prefix, so "#a" stays 'a'. Text mode drops carriage
  // returns, also the five that "~%#M" stands for ('%' is 37).
  const DecodeCase cases[] = {
      {"escaped character stands for itself", {}, "#a#~#&", "a~&"},
      {"8-bit control without 8th-bit prefixing", {}, "#\xc1", "\x81"},
      {"other side's control prefix", {}, "!M#", "\r#", 1, '!'},
      {"repeat count 0 writes once", kRepeat, "~ A", "A"},
      {"repeat count below blank writes nothing", kRepeat, "~\x1f" "Ab", "b"},
      {"repeat count of 8-bit character", kRepeat, "~\xa0x", std::string(128, 'x')},
      {"end of field after a repeat prefix", kRepeat, "ab~", "ab"},
      {"end of field after a repeat count", kRepeat, "ab~%", "ab"},
      {"end of field after an 8th-bit prefix", kBinary, "ab&", "ab"},
      {"end of field after a control prefix", kBoth, "ab~%&#", "ab"},
      {"text mode line end", {}, "#M#J", "\n", 0},
      {"binary mode line end", {}, "#M#J", "\r\n", 1},
      {"five carriage returns in text mode", kRepeat, "~%#MA", "A", 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    use_prefixing(run.s, c.prefixing);
    run.s.binary_mode = c.binary_mode;
    run.s.peer_control_prefix = c.control_prefix;
    int result = -1;
    EXPECT_EQ(decoded(run.t, c.field, &result), c.bytes);
    EXPECT_EQ(result, 0);
  }
}

TEST(DecodeData, StopsAtTheEndOfADataField) {
  RunContext run;
  // The terminator lies 50 characters past the size of a data field, so the size has to stop the
  // decoder.
  const std::string unterminated(PacketBuffers::kDataFieldSize + 50, 'A');
  EXPECT_EQ(decoded(run.t, unterminated.c_str()),
            std::string(PacketBuffers::kDataFieldSize, 'A'));
}

// The received field is outside input: any bytes at all decode without harm.
TEST(DecodeData, AnyFieldIsSurvived) {
  const char specials[] = {'~', '&', '#', '!', ' ', '\r', '\x7f', '\xff', 'Y', 'M'};
  std::mt19937 random(2);
  // One context serves all rounds, so whatever a broken field leaves behind is carried into the
  // next one.
  RunContext run;
  for (int round = 0; round < 20000; ++round) {
    use_prefixing(run.s, {.repeat = random() % 2 == 0, .binary = random() % 2 == 0});
    run.s.binary_mode = static_cast<int>(random() % 2);
    run.s.peer_control_prefix = specials[random() % sizeof specials];
    char field[PacketBuffers::kDataFieldSize];
    // At most one less than the array, which leaves room for the terminator; the bytes below run
    // from 1 to 255, so none ends the field early.
    const int length = static_cast<int>(random() % sizeof field);
    for (int i = 0; i < length; ++i) {
      field[i] = random() % 2 ? specials[random() % sizeof specials]
                              : static_cast<char>(1 + random() % 255);
    }
    field[length] = 0;
    int result = -1;
    const std::string bytes = decoded(run.t, field, &result);
    ASSERT_EQ(result, 0);
    // 223 is the largest repeat count, 255 - 32, and a character written or repeated uses up at
    // least one byte of the field.
    ASSERT_LE(bytes.size(), static_cast<size_t>(length) * 223);
  }
}

TEST(WriteToString, KeepsTheTextTerminatedWithinItsBuffer) {
  RunContext run;
  char name[6];
  set_string_target(run.t, name, sizeof name);
  // The array starts uninitialised, so setting the target must itself write the terminator.
  EXPECT_STREQ(name, "");
  EXPECT_EQ(decode_data(run.t, "FOO.TXT", write_to_string), 0);
  // Six bytes hold 5 characters and the terminator. The rest of the name is dropped, yet the
  // result is still 0.
  EXPECT_STREQ(name, "FOO.T");
  EXPECT_EQ(run.s.file_chars, 0);

  // With no buffer at all the writer fails, and decode_data passes the -1 on.
  set_string_target(run.t, nullptr, 0);
  EXPECT_EQ(decode_data(run.t, "A", write_to_string), -1);
}

}  // namespace
}  // namespace pctarpon
