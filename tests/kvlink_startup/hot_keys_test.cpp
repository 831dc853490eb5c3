// The hot keys in terminal mode: toggles and their marks, the help window,
// the transfer path prompt, clearing, the end of the program.
#include "kvlink/startup/hot_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kvlink/startup/kvlink.h"
#include "kvlink/terminal/terminal.h"
#include "tests/support/kvlink_run.h"
#include "tests/support/temp_dir.h"

namespace kvlink::testing {
namespace {

// Each word is a key as the PC's BIOS gives it, the scan code in the high byte and the character
// in the low one. Keys without a character have 0 there: kAltH is 0x2300, while kEsc is scan code
// 0x01 with character 0x1B.
constexpr std::uint16_t kHome = 0x4700, kAltD = 0x2000, kAltE = 0x1200, kAltF = 0x2100,
                        kAltH = 0x2300, kAltN = 0x3100, kAltZ = 0x2C00, kAltX = 0x2D00, kF1 = 0x3B00,
                        kUp = 0x4800, kEsc = 0x011B, kEnter = 0x1C0D, kLetterA = 0x1E61;

// The step through unsigned char keeps a character above 0x7F from being sign-extended into the
// high byte: '\xE4' gives 0x00E4 and not 0xFFE4.
std::uint16_t typed(char c) { return static_cast<std::uint16_t>(static_cast<unsigned char>(c)); }

// Runs terminal mode inside the test's own process: host() plays the other end of the line, keys()
// types and drives the passes, and the screen is read from the run's video. A single pass can last
// as long as a window or prompt is open, so tests that need to act or look during it put a
// function in watcher.look.
class HotKeysTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    end = &run.start_up();
    run.pc.attach(watcher);
  }
  void TearDown() override {
    watcher.look = [] {};  // what a test's watcher looked at ends with the test body
    TempDirTest::TearDown();
  }
  void host(const std::string& bytes) { run.host_sends(*end, bytes); }
  // Keys typed, then terminal passes until they are all taken.
  void keys(std::initializer_list<std::uint16_t> words) {
    run.type(words);
    // The limit of 100 passes lets a test go on to its checks if a key is not taken, instead of
    // hanging.
    for (int i = 0; i < 100 && run.keyboard.key_ready(); ++i) terminal_poll(*run.k);
  }
  char bottom(int column) { return run.row_text(25)[static_cast<size_t>(column - 1)]; }
  // Declared before the run, so that it is still there while the run ends.
  ScreenWatcher watcher{[] {}};
  KvlinkRun run;
  LineEnd* end = nullptr;
};

TEST_F(HotKeysTest, TogglesAndTheirMarksComeAndGo) {
  struct Case {
    std::uint16_t key;
    int column;
    char mark;
    bool Settings::*toggle;
  };
  const Case cases[] = {{kAltH, 20, 'H', &Settings::half_duplex},
                        {kAltD, 22, 'D', &Settings::drop_dtr_on_exit},
                        {kAltE, 24, 'X', &Settings::exit_on_transfer_end},
                        {kAltN, 26, '\x0E', &Settings::noise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // The starting state is read from the settings, so the same steps serve toggles that start off
    // and noise, which starts on.
    const bool start = run.k->settings.*c.toggle;
    EXPECT_EQ(bottom(c.column), start ? c.mark : ' ');
    keys({c.key});
    EXPECT_EQ(run.k->settings.*c.toggle, !start);
    EXPECT_EQ(bottom(c.column), !start ? c.mark : ' ');
    keys({c.key});
    EXPECT_EQ(run.k->settings.*c.toggle, start);
    EXPECT_EQ(bottom(c.column), start ? c.mark : ' ');
  }
  EXPECT_EQ(end->line.output(), "");  // hot keys never reach the host
}

TEST_F(HotKeysTest, NoiseOffMakesTheHostsBellSilent) {
  host("\a");
  EXPECT_EQ(run.video.bells(), 1u);
  keys({kAltN});
  host("\a");
  // The count runs on from the first bell, so a count still at 1 means the second one was silent.
  EXPECT_EQ(run.video.bells(), 1u);
}

TEST_F(HotKeysTest, HalfDuplexShowsTypedCharactersToo) {
  keys({typed('a')});
  EXPECT_EQ(run.row_text(1)[0], ' ');
  keys({kAltH, typed('b')});
  // 'b' lands in the first column because the 'a' typed in full duplex was sent but neither shown
  // nor counted as a cursor move.
  EXPECT_EQ(run.row_text(1)[0], 'b');
  run.pc.poll();
  EXPECT_EQ(end->line.output(), "ab");
}

TEST_F(HotKeysTest, AltZClearsTheTerminalAreaAndHomesTheCursor) {
  host("hello\r\nworld");
  EXPECT_EQ(run.row_text(2).substr(0, 5), "world");
  keys({kAltZ});
  EXPECT_EQ(run.row_text(1), std::string(80, ' '));
  EXPECT_EQ(run.row_text(2), std::string(80, ' '));
  EXPECT_EQ(run.video.cursor_column(), 0);
  EXPECT_EQ(run.video.cursor_row(), 0);
  EXPECT_EQ(bottom(1), 'C');
}

TEST_F(HotKeysTest, FunctionAndCursorKeysOnlyRedrawTheBottomLine) {
  host("text");
  // Rows 0 to 23 leave out the bottom line, the one row that these keys may write.
  const auto before = run.video.save_rectangle(0, 0, 79, 23);
  // Spoiling the bottom line first is what proves the redraw: an untouched line would look right
  // even if the keys did nothing.
  run.video.write_text(0, 24, "scribbled", 0x07);
  keys({kF1, kUp});
  EXPECT_EQ(run.video.save_rectangle(0, 0, 79, 23), before);
  EXPECT_EQ(run.row_text(25).substr(0, 14), "COM1: 9600 N81");
  EXPECT_EQ(end->line.output(), "");
}

TEST_F(HotKeysTest, HelpWindowAtItsPlaceInItsColoursThenALetterClosesIt) {
  host("host text under the window");
  const auto before = run.video.save_rectangle(0, 0, 79, 24);
  const int cursor_column = run.video.cursor_column();
  std::vector<platform::Cell> shown;
  platform::CursorKind cursor_while_shown{};
  watcher.look = [&] {
    // Column 45, row 0 counted from 0 is the window's top left corner. The letter is pushed from
    // here because keys() does not get control back until the window closes. The check that
    // `shown` is empty keeps this to one snapshot and one key.
    if (shown.empty() && run.video.cell(45, 0).character == 0xD5) {
      shown = run.video.save_rectangle(0, 0, 79, 24);
      cursor_while_shown = run.video.cursor_kind();
      run.keyboard.push(kLetterA);
    }
  };
  keys({kHome});
  ASSERT_FALSE(shown.empty());
  // The snapshot is one run of cells, 80 to a row: column 46 of row 9 is at index 8 * 80 + 45 =
  // 685.
  const auto at = [&](int column, int row) { return shown[static_cast<size_t>((row - 1) * 80 + column - 1)]; };
  const auto text = [&](int column, int row, size_t length) {
    std::string t;
    for (size_t i = 0; i < length; ++i) t.push_back(static_cast<char>(at(column + static_cast<int>(i), row).character));
    return t;
  };
  // Frame in entry 27 at columns 46 to 80, rows 1 to 9, the title centred.
  EXPECT_EQ(at(46, 1).character, 0xD5);
  EXPECT_EQ(at(80, 1).character, 0xB8);
  EXPECT_EQ(at(46, 9).character, 0xD4);
  EXPECT_EQ(at(80, 9).character, 0xBE);
  EXPECT_EQ(at(46, 5).character, 0xB3);
  EXPECT_EQ(at(80, 5).character, 0xB3);
  EXPECT_EQ(at(47, 1).character, 0xCD);
  EXPECT_EQ(at(46, 1).attribute, 0x1A);
  // Between the corners lie 33 columns, 47 to 79. The title with its blanks takes 25, which leaves
  // 4 on each side, so it starts at column 51.
  EXPECT_EQ(text(51, 1, 25), " KVLINK II 1.3d Commands ");
  EXPECT_EQ(at(51, 1).attribute, 0x1A);
  EXPECT_EQ(at(45, 1).character, ' ');  // left of the window: the host's text stays
  // The seven lines from column 48, the key names in entry 26, the rest in 25.
  const char* lines[] = {"Alt-D  Toggle Drop-DTR-on-Exit", "Alt-E  Toggle Exit-on-Xfer-End",
                         "Alt-F  Set new transfer path",   "Alt-H  Toggle Full/Half-Duplex",
                         "Alt-N  Toggle \"Noise\" (Alarms)", "Alt-Z  Clear the screen",
                         "Alt-X  Exit KVLINK"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(48, 2 + i, std::string(lines[i]).size()), lines[i]);
    for (int c = 48; c <= 52; ++c) EXPECT_EQ(at(c, 2 + i).attribute, 0x1E);
    EXPECT_EQ(at(53, 2 + i).attribute, 0x1B);
    EXPECT_EQ(at(47, 2 + i).attribute, 0x1B);
  }
  EXPECT_EQ(cursor_while_shown, platform::CursorKind::hidden);
  // The letter closed it: the screen and the cursor are back, nothing sent.
  EXPECT_EQ(run.video.save_rectangle(0, 0, 79, 24), before);
  EXPECT_EQ(run.video.cursor_column(), cursor_column);
  EXPECT_NE(run.video.cursor_kind(), platform::CursorKind::hidden);
  EXPECT_FALSE(run.keyboard.key_ready());
  run.pc.poll();
  EXPECT_EQ(end->line.output(), "");
}

TEST_F(HotKeysTest, HomeThenAltXClosesTheWindowAndEnds) {
  // Both keys are queued before the first pass, so Alt-X is already waiting when the help window
  // opens.
  run.type({kHome, kAltX});
  const int code = run.exit_code_of([&] {
    for (int i = 0; i < 10; ++i) terminal_poll(*run.k);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + "\r\n");
}

TEST_F(HotKeysTest, AltXEndsWithCodeZero) {
  EXPECT_EQ(run.exit_code_of([&] { keys({kAltX}); }), 0);
  EXPECT_EQ(run.k->port, nullptr);
}

TEST_F(HotKeysTest, AltFThenEscKeepsThePath) {
  std::filesystem::create_directory(dir_ / "dl");
  run.k->settings.transfer_path = "DL";
  // The 'x' changes the text in the prompt, so the check shows that Esc drops an edit and not
  // merely an untouched path.
  keys({kAltF, typed('x'), kEsc});
  EXPECT_EQ(run.k->settings.transfer_path, "DL");
  EXPECT_EQ(bottom(1), 'C');  // the bottom line is back
}

TEST_F(HotKeysTest, AltFWithAValidDirectory) {
  std::filesystem::create_directory(dir_ / "incoming");
  run.type({kAltF});
  for (char c : std::string("incoming\\")) run.type({typed(c)});
  keys({kEnter});
  // The path is kept in upper case and without the backslash typed at its end.
  EXPECT_EQ(run.k->settings.transfer_path, "INCOMING");
}

TEST_F(HotKeysTest, AltFWithAMissingDirectoryWarnsAndUsesTheCurrentOne) {
  run.k->settings.transfer_path = "SOMEWHERE";
  std::string prompt, warning;
  // Prompt and warning both come and go within the one keys() call below, so they are caught here
  // while it runs. Each is recorded only the first time it is seen.
  watcher.look = [&] {
    const std::string row = run.row_text(25);
    if (prompt.empty() && row.rfind("Path: ", 0) == 0) {
      prompt = row;
      // The editor waits for its keys: they come now.
      for (int i = 0; i < 9; ++i) run.keyboard.push(0x0E08);  // backspace over the old path
      for (char c : std::string("C:\\NOSUCH")) run.keyboard.push(typed(c));
      run.keyboard.push(kEnter);
    }
    if (warning.empty() && row.rfind("WARNING", 0) == 0) warning = row.substr(0, 72);
  };
  const platform::Micros before = run.clock.now();
  keys({kAltF});
  EXPECT_EQ(prompt.substr(0, 16), "Path: SOMEWHERE ");
  const std::string text = "WARNING: Specified path is invalid.  Assuming current.";
  // The warning has 54 characters and is filled up with 18 blanks to 72 columns, so nothing of the
  // prompt shows behind it.
  EXPECT_EQ(warning, text + std::string(72 - text.size(), ' '));
  EXPECT_EQ(run.k->settings.transfer_path, "");
  // The clock counts microseconds: the warning has to stand for at least two seconds of the run's
  // time.
  EXPECT_GE(run.clock.now() - before, 2000 * 1000);
  EXPECT_EQ(run.video.bells(), 1u);
  EXPECT_EQ(run.row_text(25).substr(0, 14), "COM1: 9600 N81");  // the bottom line replaces the warning
}

}  // namespace
}  // namespace kvlink::testing
