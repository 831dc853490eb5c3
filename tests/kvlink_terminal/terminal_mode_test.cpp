// Terminal mode on a whole run: host bytes through the port to the screen,
// typed keys to the host, the identification reply, ENQ and DLE.
#include "kvlink/terminal/terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/kvlink_run.h"

namespace kvlink::testing {
namespace {

// Each test plays the host against a started kvlink: host() feeds bytes in through the far end of
// the line, the run carries them through terminal mode, and the test then looks at the simulated
// screen or at what sent() took back off the line. SetUp() must come first, because end is null
// until start_up() returns the line. Derived fixtures override arguments() to start kvlink with
// other switches and keep the same helpers.
class TerminalModeTest : public ::testing::Test {
 protected:
  // start_up() is called here and not in a constructor, so that the virtual arguments() reaches a
  // derived fixture's override.
  void SetUp() override { end = &run.start_up(arguments()); }
  virtual std::vector<std::string> arguments() { return {}; }
  void host(const std::string& bytes) { run.host_sends(*end, bytes); }
  void passes(int count) {
    for (int i = 0; i < count; ++i) terminal_poll(*run.k);
  }
  std::string sent() {
    run.pc.poll();
    return end->line.take_output();
  }
  KvlinkRun run;
  LineEnd* end = nullptr;
};

TEST_F(TerminalModeTest, IdentificationReplyByteExact) {
  host("\x1bI");
  const std::string text = "#KV1,CC,AC,CA,PB,DT";
  // The sum starts at ',' because the comma before the number counts too: the text adds up to
  // 1161, and 44 more gives 1205.
  int sum = ',';
  for (unsigned char c : text) sum += c;
  EXPECT_EQ(sent(), text + "," + std::to_string(sum) + "\r");
  EXPECT_EQ(run.row_text(1), std::string(80, ' '));  // nothing shown
}

TEST_F(TerminalModeTest, ASequenceSplitOverPassesStillActs) {
  // Each piece is taken in passes of its own before the next arrives.
  for (const char* piece : {"\x1b[1", "0;2", "0Hx\x1b", "[1;33"}) {
    host(piece);
    // Every piece stops inside a sequence, so the state must outlive the passes.
    EXPECT_NE(run.k->terminal.esc_state, esc::kText) << piece;
  }
  // The 'm' completes the colour sequence begun in the last piece, so only 'y' is drawn, in 0x0E,
  // right after the 'x' at column 20.
  host("my");
  EXPECT_EQ(run.row_text(10).substr(19, 3), "xy ");
  EXPECT_EQ(run.cell(20, 10).attribute, 0x07);
  EXPECT_EQ(run.cell(21, 10).attribute, 0x0E);
}

TEST_F(TerminalModeTest, HostTextWithColoursAndMoves) {
  host("\x1b[2J\x1b[5;10H\x1b[1;31;44mRed\x1b[0m plain\r\nnext");
  EXPECT_EQ(run.row_text(5).substr(9, 9), "Red plain");
  // Bright red on blue: red is 4 in PC attributes, plus 8 for bright, with blue 1 as background,
  // hence 0x1C.
  EXPECT_EQ(run.cell(10, 5).attribute, 0x1C);
  EXPECT_EQ(run.cell(13, 5).attribute, 0x07);
  EXPECT_EQ(run.row_text(6).substr(0, 4), "next");
  // The video counts from 0, so row 6 of the screen is 5 here.
  EXPECT_EQ(run.video.cursor_column(), 4);
  EXPECT_EQ(run.video.cursor_row(), 5);
}

TEST_F(TerminalModeTest, TheAreaScrollsAboveTheBottomLine) {
  for (int i = 1; i <= 30; ++i) host("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(run.row_text(1).substr(0, 7), "line 8 ");
  EXPECT_EQ(run.row_text(23).substr(0, 7), "line 30");
  EXPECT_EQ(run.row_text(24), std::string(80, ' '));
  EXPECT_EQ(run.row_text(25).substr(0, 14), "COM1: 9600 N81");
}

TEST_F(TerminalModeTest, TypedKeysGoToTheHostUnshown) {
  run.type({0x1E61, 0x1C0D, 0x011B});
  passes(3);
  EXPECT_EQ(sent(), "a\r\x1b");
  EXPECT_EQ(run.row_text(1), std::string(80, ' '));
}

TEST_F(TerminalModeTest, EnqIsAnsweredByTheEngine) {
  host("\x05");
  // The literal is split because "\x100" would be read as one hex escape.
  EXPECT_EQ(sent(), "\x10++\x10" "0");
}

TEST_F(TerminalModeTest, DleHandsOverAndTheTopBitKeepsItText) {
  // 0x90 becomes 0x10 without its top bit, yet it is shown as a character and starts no transfer.
  host("\x90");
  EXPECT_EQ(run.cell(1, 1).character, 0x10);
  EXPECT_EQ(sent(), "");
  // A DLE starts a transfer run, which takes the byte after it: not the
  // 'B' of a packet, so the run ends there and terminal mode goes on.
  host("\x10" "x");
  host("y");
  EXPECT_EQ(run.row_text(1).substr(0, 2), "\x10y");
  EXPECT_EQ(run.row_text(25).substr(0, 14), "COM1: 9600 N81");
}

TEST_F(TerminalModeTest, EscGDiscardsTheNextByteOrGivesUpAfterFiveSeconds) {
  host("\x1bGZq");
  EXPECT_EQ(run.row_text(1).substr(0, 2), "q ");
  const platform::Micros before = run.clock.now();
  host("\x1bG");
  // The clock is the run's own, and the whole wait passes inside host().
  const platform::Micros waited = run.clock.now() - before;
  EXPECT_GE(waited, 4'900'000);
  EXPECT_LT(waited, 5'500'000);
  host("r");
  EXPECT_EQ(run.row_text(1).substr(0, 2), "qr");
}

class EvenParityTest : public TerminalModeTest {
  std::vector<std::string> arguments() override { return {"/PE"}; }
};

TEST_F(EvenParityTest, ATransferRunsAtEightBitsAndTheLineComesBack) {
  EXPECT_EQ(end->line.line(), (platform::LineSettings{9600, 7, 'E', 1}));
  const size_t changes = end->line.line_changes().size();
  host("\x10");
  const auto& after = end->line.line_changes();
  // Start-up may have changed the line already, so only changes after the count matter: at least
  // one to 8N1 and one back. The assertion also guards the index below.
  ASSERT_GE(after.size(), changes + 2);
  EXPECT_EQ(after[changes], (platform::LineSettings{9600, 8, 'N', 1}));
  EXPECT_EQ(after.back(), (platform::LineSettings{9600, 7, 'E', 1}));
}

// Seven data bits without parity cannot carry a transfer's bytes either.
class SevenDataBitsTest : public TerminalModeTest {
  std::vector<std::string> arguments() override { return {"/W7"}; }
};

TEST_F(SevenDataBitsTest, ATransferRunsAtEightBitsAndTheLineComesBack) {
  EXPECT_EQ(end->line.line(), (platform::LineSettings{9600, 7, 'N', 1}));
  const size_t changes = end->line.line_changes().size();
  host("\x10");
  const auto& after = end->line.line_changes();
  ASSERT_GE(after.size(), changes + 2);
  EXPECT_EQ(after[changes], (platform::LineSettings{9600, 8, 'N', 1}));
  EXPECT_EQ(after.back(), (platform::LineSettings{9600, 7, 'N', 1}));
}

}  // namespace
}  // namespace kvlink::testing
