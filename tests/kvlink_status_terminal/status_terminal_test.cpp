// The status window through the real toolkit and screen on a real terminal
// (a tmux server of the test's own, 80x25): every cell of the window as the
// layout places it, colours included, and the screen under it back exactly
// once it closes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/tmux_screen.h"

namespace {

using testing_support::TerminalCell;
using testing_support::TmuxScreen;
using testing_support::terminal_colour_of_pc;

// Code page 437 glyphs of the frame, as the terminal shows them.
const std::map<char, std::string> kGlyphs = {
    {'\xD5', "\xE2\x95\x92"}, {'\xCD', "\xE2\x95\x90"}, {'\xB8', "\xE2\x95\x95"},
    {'\xB3', "\xE2\x94\x82"}, {'\xD4', "\xE2\x95\x98"}, {'\xBE', "\xE2\x95\x9B"},
};

// The default colours of the window: body and labels, values, frame and title.
constexpr std::uint8_t kBody = 0x1B;
// The high digit is the background and the low one the foreground: 0x1E is colour 14 on colour 1.
constexpr std::uint8_t kValue = 0x1E;
constexpr std::uint8_t kFrame = 0x1A;
// Used for the two fields under the Errors label, which stand out from the other values.
constexpr std::uint8_t kAlarm = 0x4F;

// What one cell should show. A cell left with inside false has no expected glyph or colour; the
// test compares it with the screen captured before the window opened.
struct Expected {
  std::string glyph = " ";
  std::uint8_t attribute = 0;
  bool inside = false;  // a cell of the window
};

// The window as the layout has it, on an 80x25 screen, from (2, 11) to (79, 23).
std::vector<std::vector<Expected>> expected_window() {
  std::vector<std::vector<Expected>> screen(25, std::vector<Expected>(80));
  // Places text by columns and rows counted from 1, as the layout has them, in a table counted
  // from 0. A later call replaces the cells of an earlier one, so the order below runs from
  // background to frame to labels to values.
  const auto put = [&](int column, int row, const std::string& text, std::uint8_t attribute) {
    for (size_t i = 0; i < text.size(); ++i) {
      Expected& e = screen[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1) + i];
      // Frame bytes become their UTF-8 glyphs; other characters stand for themselves.
      const auto g = kGlyphs.find(text[i]);
      e.glyph = g != kGlyphs.end() ? g->second : std::string(1, text[i]);
      e.attribute = attribute;
    }
  };
  // First the whole rectangle is blank in the body colour and marked as inside, so gaps between
  // labels and fields are checked as well.
  for (int row = 11; row <= 23; ++row) {
    put(2, row, std::string(78, ' '), kBody);
    for (int c = 2; c <= 79; ++c) screen[static_cast<size_t>(row - 1)][static_cast<size_t>(c - 1)].inside = true;
  }
  put(2, 11, "\xD5" + std::string(76, '\xCD') + "\xB8", kFrame);
  // Over the bars just placed, in the same colour.
  put(27, 11, " B/B+ Protocol in Progress ", kFrame);
  for (int row = 12; row <= 22; ++row) {
    put(2, row, "\xB3", kFrame);
    put(79, row, "\xB3", kFrame);
  }
  put(2, 23, "\xD4" + std::string(76, '\xCD') + "\xBE", kFrame);
  // Labels.
  put(6, 12, "Direction                         Type", kBody);
  put(6, 13, " FileSpec", kBody);
  put(12, 15, "    Port", kBody);
  put(22, 15, "    Data", kBody);
  put(32, 15, "    File", kBody);
  put(42, 15, "Remaining", kBody);
  put(52, 15, " Packets", kBody);
  put(64, 15, "Errors ", kBody);
  put(6, 16, "Read", kBody);
  put(6, 17, "Sent", kBody);
  put(6, 18, "Rate", kBody);
  put(6, 19, "Ef/Tm", kBody);
  // The fields, blank to their width and then the value.
  const auto field = [&](int column, int row, int width, const std::string& text, std::uint8_t attribute = kValue) {
    // Blanks first, so the unused cells of a field carry its colour too. The text may be longer
    // than the width, as the percent sign of the last field is.
    put(column, row, std::string(static_cast<size_t>(width), ' '), attribute);
    put(column, row, text, attribute);
  };
  // From here on the texts and numbers are those the probe writes; a value changed there has to
  // change here as well.
  field(16, 12, 20, "Host->Remote(DL)");
  field(16, 13, 58, "C:\\DL\\README.TXT");
  field(45, 12, 8, "Binary");
  // 17 characters in 72 cells leave 55 blanks, 27 before and 28 after.
  field(5, 21, 72, std::string(27, ' ') + "Resuming Download" + std::string(28, ' '));
  // Unlike the message line above it, this line starts at its left edge.
  field(5, 22, 72, "Choose by letter");
  field(12, 16, 8, "   12345");
  field(12, 17, 8, "     678");
  field(22, 16, 8, "   11111");
  field(22, 17, 8, "       0");
  field(32, 16, 8, "  123456");
  field(32, 17, 8, "       0");
  field(42, 16, 8, "   99999");
  field(42, 17, 8, "       0");
  field(12, 18, 8, "     960");
  field(22, 18, 8, "     912");
  // The probe gives 307 seconds here, 5 minutes and 7 seconds, and 3907 for the next one, which is
  // an hour more.
  field(42, 19, 8, "    5:07");
  field(32, 19, 8, " 1:05:07");
  field(52, 16, 8, "      42");
  field(52, 17, 8, "      43");
  field(64, 16, 5, "    3", kAlarm);
  field(64, 17, 5, "    1", kAlarm);
  // 7 cells for the number, then the percent sign in column 29, just past the field's width.
  field(22, 19, 7, "     95%");
  return screen;
}

class StatusOnTerminal : public ::testing::Test {
 protected:
  // capture-pane -e once the screen has stopped changing.
  std::string settled_capture() {
    // The screen counts as settled when two captures in a row are equal. If that does not happen
    // within the limit, the latest capture is returned all the same, and the caller's comparison
    // decides.
    std::string last = screen.command("capture-pane -e -p");
    TmuxScreen::wait_until([&] {
      const std::string now = screen.command("capture-pane -e -p");
      const bool same = now == last;
      last = now;
      return same;
    }, 5);
    return last;
  }

  TmuxScreen screen;  // a server of the test's own
};

TEST_F(StatusOnTerminal, TheWindowMatchesItsLayoutCellByCellAndTheScreenComesBack) {
  // The shell prints the probe's exit status for the last check, and the sleep keeps the pane
  // alive long enough to read it.
  ASSERT_TRUE(screen.start(std::string(STATUS_PROBE_PATH) + "; echo EXIT=$?; sleep 30"));
  // The probe draws its background from the top row down with a letter in every cell, so a full
  // row 25 means the drawing has reached the end.
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return screen.row_text(25).size() == 80; }, 10)) << screen.screen_text();
  const std::string before = settled_capture();
  const std::vector<std::vector<TerminalCell>> under = screen.cells();

  screen.type("k");
  // The percentage is the last field the probe writes, so once it is visible the others have been
  // written.
  ASSERT_TRUE(screen.wait_for_text("95%")) << screen.screen_text();
  // Called just for the wait; the cells are read after it.
  settled_capture();
  const std::vector<std::vector<TerminalCell>> shown = screen.cells();
  const std::vector<std::vector<Expected>> expected = expected_window();
  ASSERT_EQ(shown.size(), 25u);
  int wrong = 0;
  for (int row = 1; row <= 25; ++row) {
    ASSERT_EQ(shown[static_cast<size_t>(row - 1)].size(), 80u) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      const TerminalCell& got = shown[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
      const Expected& want = expected[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
      if (!want.inside) {
        const TerminalCell& was = under[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
        // Compared with what the terminal showed earlier, so the background pattern need not be
        // worked out again here.
        if (got.glyph != was.glyph || got.foreground != was.foreground || got.background != was.background) {
          ADD_FAILURE() << "outside the window at " << column << "," << row;
          ++wrong;
        }
        continue;
      }
      // The low four bits are the foreground, bits 4 to 6 the background; the top bit is left out.
      // 0x4F gives 15 on 4.
      const int foreground = terminal_colour_of_pc(want.attribute & 0x0F);
      const int background = terminal_colour_of_pc((want.attribute >> 4) & 0x07);
      if (got.glyph != want.glyph || got.foreground != foreground || got.background != background) {
        ADD_FAILURE() << "at " << column << "," << row << ": '" << got.glyph << "' " << got.foreground << "/"
                      << got.background << ", expected '" << want.glyph << "' " << foreground << "/" << background;
        // Cells wrong outside the window count too, but the test stops at a wrong cell inside it
        // once the count passes 20, so a shifted layout does not report every cell.
        if (++wrong > 20) FAIL() << "and more";
      }
    }
  }

  screen.type("k");
  // The window stays up for about two seconds while closing, so its title is polled until it is
  // gone before the screen is compared.
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return !screen.wait_for_text("Protocol in Progress", 0); }, 10));
  EXPECT_EQ(settled_capture(), before) << "the screen under the window is back";
  // The probe set column 10, row 5 counted from 0; the terminal side counts from 1.
  EXPECT_EQ(screen.cursor(), (std::pair<int, int>{11, 6})) << "the cursor where it was";

  screen.type("k");
  // Status 0 means the probe got through its three keys and gave the terminal back; a refused
  // display would have ended it with 1.
  EXPECT_TRUE(screen.wait_for_text("EXIT=0")) << screen.screen_text();
}

}  // namespace
