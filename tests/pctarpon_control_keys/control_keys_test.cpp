/*
 * Pushes key words into a simulated keyboard, polls check_control_keys and compares the text
 * shown, the recorded engine calls and the cancel flags. The calls sit in one list, engine_calls,
 * shared by all the tests, so building a KeyRun clears it and must come before the first poll.
 * Simple key sequences run from a table; Ctrl-K, quiet mode and the status report have tests of
 * their own.
 */
#include "pctarpon/screen/control_keys.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_calls.h"
#include "run_context.h"

namespace pctarpon {
namespace {

using Calls = std::vector<std::string>;

// Key words as the BIOS gives them: scan code high, character low.
constexpr std::uint16_t kCtrlA = 0x1E01, kCtrlB = 0x3002, kCtrlF = 0x2106, kCtrlK = 0x250B,
                        kCtrlR = 0x1312, kLetterA = 0x1E61, kAltE = 0x1200;

struct KeyRun : RunContext {
  KeyRun() {
    engine_calls.clear();
    t.transfer_settings.display_on = 1;
  }
  TransferSettings& s = t.transfer_settings;
};

struct KeyCase {
  const char* name;
  std::vector<std::uint16_t> keys;
  // Counts calls to check_control_keys, not keys: with Ctrl-B and Ctrl-F queued, one poll answers
  // Ctrl-B alone. Alt-E, 0x1200, has character 0 and is ignored; the second poll takes its scan
  // code 0x12, which equals Ctrl-R's character, and so resends.
  int polls;
  std::string shown;
  Calls calls;
  int cancel_file, cancel_batch;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeyCases[] = {
    {"CtrlBCancelsTheBatch", {kCtrlB}, 1, "\r\n^B - Cancelling Batch ", {}, 0, 1},
    {"CtrlFCancelsTheFile", {kCtrlF}, 1, "\r\n^F - Cancelling File ", {}, 1, 0},
    {"CtrlRResends", {kCtrlR}, 1, "\r\n^R - Resending ", {"resend"}, 0, 0},
    {"AnyOtherKeyIsIgnored", {kLetterA}, 1, " [Ignored] ", {}, 0, 0},
    {"AnExtendedKeyIsIgnoredThenItsScanCodeCounts", {kAltE}, 2,
     " [Ignored] \r\n^R - Resending ", {"resend"}, 0, 0},
    {"OneKeyACall", {kCtrlB, kCtrlF}, 1, "\r\n^B - Cancelling Batch ", {}, 0, 1},
    {"CtrlBThenCtrlFSetBothFlags", {kCtrlB, kCtrlF}, 2,
     "\r\n^B - Cancelling Batch \r\n^F - Cancelling File ", {}, 1, 1},
    {"NoKeyNoAnswer", {}, 3, "", {}, 0, 0},
};

class Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Keys, AnswerAndAct) {
  const KeyCase& c = GetParam();
  KeyRun r;
  for (std::uint16_t key : c.keys) r.keyboard.push(key);
  for (int i = 0; i < c.polls; ++i) check_control_keys(r.t);
  EXPECT_EQ(r.out, c.shown);
  EXPECT_EQ(engine_calls, c.calls);
  EXPECT_EQ(r.s.cancel_file, c.cancel_file);
  EXPECT_EQ(r.s.cancel_batch, c.cancel_batch);
}

INSTANTIATE_TEST_SUITE_P(Cases, Keys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& c) { return c.param.name; });

TEST(ControlKeys, CtrlKSendsTheErrorPacketClosesBothFilesAndExitsWithCode1) {
  // Both files are closed with both flags set: the partly received one is
  // deleted there (the file packets' own tests show which file goes).
  KeyRun r;
  r.keyboard.push(kCtrlK);
  try {
    check_control_keys(r.t);
    ADD_FAILURE() << "Ctrl-K returned";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(r.out, "\r\n^K - Aborting Tarpon ");
  // The flags are noted at the moment of each close, so "f1 b1" on both proves they were set
  // before the first one.
  EXPECT_EQ(engine_calls, (Calls{"E:Tranfer aborted by otherside.", "close_send f1 b1",
                                 "close_receive f1 b1", "exit 1"}));
}

TEST(ControlKeys, QuietReadsNoKey) {
  KeyRun r;
  r.s.quiet = 1;
  r.s.display_on = 0;
  // Ctrl-K makes the sharpest check: if it were read, the poll would end in ProcessEnded instead
  // of returning.
  r.keyboard.push(kCtrlK);
  check_control_keys(r.t);
  EXPECT_TRUE(r.keyboard.key_ready());
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(engine_calls.empty());
}

TEST(ControlKeys, TheStatusReportShowsTheWindowSizeOnlyWhenWindowingWasAgreed) {
  const std::string heading = "\r\n^A  Status report:\r\n file type: binary\r\n";
  const std::string counts = "\r\n file number: 2\r\n\r\n characters : 1234\r\n";
  const std::string rest =
      "\r\n block check: 3\r\n\r\n compression: 1\r\n\r\n 8th-bit prefixing: 0\r\n";
  for (int windowing : {1, 0}) {
    SCOPED_TRACE(windowing);
    KeyRun r;
    r.s.binary_mode = 1;
    r.s.files_done = 2;
    r.s.file_chars = 1234;
    r.s.windowing_agreed = windowing;
    r.s.window_size = 31;
    r.s.check_type = 3;
    r.s.repeat_prefixing = 1;
    r.s.binary_prefixing = 0;
    r.keyboard.push(kCtrlA);
    check_control_keys(r.t);
    EXPECT_EQ(r.out, heading + counts + (windowing ? "\r\n window size: 31\r\n" : "") + rest);
  }
  KeyRun text;
  text.s.binary_mode = 0;
  text.keyboard.push(kCtrlA);
  check_control_keys(text.t);
  // The first 40 characters are exactly the heading and the file type line for text; the counts
  // after them are not compared.
  EXPECT_EQ(text.out.substr(0, 40), "\r\n^A  Status report:\r\n file type: text\r\n");
}

}  // namespace
}  // namespace pctarpon
