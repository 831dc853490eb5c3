// The bytes that show the video on a terminal, for terminal descriptions
// from the terminfo database.
#include "platform/screen_painter.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// EXPECT_TRUE is used because a fatal assertion cannot stand in a function that returns a value.
// The type must exist in the terminfo database of the host.
TerminalCaps caps_of(const char* type) {
  TerminalCaps caps;
  std::string error;
  EXPECT_TRUE(TerminalCaps::load(type, caps, error)) << error;
  return caps;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The painter lives as long as the test and remembers what it last drew, so a second paint()
// returns only the difference. Here caps must be declared before painter, which is initialized
// from it.
class PainterTest : public ::testing::Test {
 protected:
  std::string paint() {
    std::string out;
    painter.paint(video, 80, 25, out);
    return out;
  }
  TerminalCaps caps = caps_of("xterm-256color");
  ScreenPainter painter{caps};
  Video video;
};

TEST_F(PainterTest, TheFirstDrawingClearsAndDrawsEveryCell) {
  // The low four bits of an attribute are the foreground, the next three the background. PC and
  // ANSI numbers swap red and blue: 0x1A is bright green (92) on PC colour 1, blue, which is ANSI
  // 44.
  video.write_text(0, 0, "\xd5\xcd\xb8\x0e\xb1", 0x1A);
  const std::string out = paint();
  EXPECT_TRUE(has(out, caps.clear));
  EXPECT_TRUE(has(out, "\u2552\u2550\u2555\u266B\u2592")) << "box glyphs, the note, the shade";
  EXPECT_TRUE(has(out, "\x1b[92m\x1b[44m")) << "bright green on blue";
  // 80 by 25 is 2000 cells, and each takes at least one byte.
  EXPECT_GE(out.size(), 2000u);
}

TEST_F(PainterTest, NothingChangedDrawsNothing) {
  paint();
  EXPECT_EQ(paint(), "");
  video.set_cell(3, 3, video.cell(3, 3));  // written again, the same
  EXPECT_EQ(paint(), "");
}

TEST_F(PainterTest, OneChangedCellCostsAMoveAndTheCell) {
  paint();
  video.set_cell(40, 12, {'Q', 0x4E});
  const std::string out = paint();
  EXPECT_TRUE(has(out, caps.move(40, 12) + caps.reset_attributes));
  EXPECT_TRUE(has(out, "\x1b[93m\x1b[41mQ")) << "yellow on red";
  // The bound rules out redrawing the row, which alone would take 80 characters.
  EXPECT_LT(out.size(), 40u) << out;
}

TEST_F(PainterTest, NearbyChangesOnARowAreJoinedWithoutAMove) {
  paint();
  video.write_text(10, 5, "a", 0x07);
  // Columns 11 and 12 lie between the changes. Writing two blanks again is shorter than a cursor
  // move, which takes 7 bytes here.
  video.write_text(13, 5, "b", 0x07);
  const std::string out = paint();
  EXPECT_TRUE(has(out, "a  b")) << "the two blanks between are written again";
  EXPECT_FALSE(has(out, caps.move(13, 5)));
}

TEST_F(PainterTest, ColoursIntensityAndBlink) {
  struct Case {
    std::uint8_t attribute;
    std::string expected;
  };
  // 0x9E shows all the parts: bit 7 is blink (5), the background is 1, blue (44), and the
  // foreground is 14, yellow (93). The codes are expected in that order, directly before the text.
  const std::vector<Case> cases = {
      {0x07, "\x1b[37m\x1b[40m"}, {0x0F, "\x1b[97m\x1b[40m"}, {0x1B, "\x1b[96m\x1b[44m"},
      {0x4F, "\x1b[97m\x1b[41m"}, {0x38, "\x1b[90m\x1b[46m"}, {0x60, "\x1b[30m\x1b[43m"},
      {0x9E, "\x1b[5m\x1b[93m\x1b[44m"},
  };
  for (const Case& c : cases) {
    Video v;
    // A new painter has drawn nothing yet, so each row of the table gets a full drawing with its
    // attribute codes.
    ScreenPainter p(caps);
    v.write_text(0, 0, std::string(80, 'x'), c.attribute);
    std::string out;
    p.paint(v, 80, 25, out);
    EXPECT_TRUE(has(out, c.expected + "x")) << std::hex << int(c.attribute);
  }
}

TEST(Painter, EightColourTerminalsShowIntensityAsBold) {
  const TerminalCaps caps = caps_of("linux");
  ASSERT_EQ(caps.colours, 8);
  ScreenPainter p(caps);
  Video v;
  // 0x0C is intensity (8) plus PC red (4). With eight colours there is no bright red, so bold and
  // ANSI colour 1 are expected together.
  v.write_text(0, 0, "x", 0x0C);
  std::string out;
  p.paint(v, 80, 25, out);
  EXPECT_TRUE(has(out, caps.bold + caps.foreground(1) + caps.background(0) + "x"));
}

TEST(Painter, MonochromeShowsReverseUnderlineBoldAndInvisible) {
  struct Case {
    std::uint8_t attribute;
    bool reverse, underline, bold;
    char shown;
  };
  // Here the attribute selects a style, not a colour: 0x09 is underline (0x01) with intensity
  // (0x08), and 0x00 shows a blank in place of the character.
  const std::vector<Case> cases = {
      {0x07, false, false, false, 'x'}, {0x70, true, false, false, 'x'},
      {0x0F, false, false, true, 'x'},  {0x01, false, true, false, 'x'},
      {0x09, false, true, true, 'x'},   {0x00, false, false, false, ' '},
  };
  const TerminalCaps caps = caps_of("xterm-256color");
  for (const Case& c : cases) {
    Video v;
    v.set_mode(2);  // black and white
    ScreenPainter p(caps);
    v.write_text(0, 0, "x", c.attribute);
    std::string out;
    p.paint(v, 80, 25, out);
    EXPECT_EQ(has(out, caps.reverse), c.reverse) << std::hex << int(c.attribute);
    EXPECT_EQ(has(out, caps.underline), c.underline) << std::hex << int(c.attribute);
    EXPECT_EQ(has(out, caps.bold), c.bold) << std::hex << int(c.attribute);
    // The terminal could show colours; it is the video mode that keeps them out.
    EXPECT_FALSE(has(out, caps.foreground(7)) || has(out, caps.background(0))) << "no colours";
    EXPECT_TRUE(has(out, std::string(1, c.shown)));
  }
}

TEST_F(PainterTest, TheCursorsPlaceVisibilityAndShape) {
  video.set_cursor(10, 4);
  video.set_cursor_kind(CursorKind::block);
  std::string out = paint();
  EXPECT_TRUE(has(out, caps.cursor_style(true)));
  // Drawing moves the terminal's cursor along, so its final place has to be the last thing sent.
  EXPECT_EQ(out.substr(out.size() - caps.move(10, 4).size()), caps.move(10, 4))
      << "the cursor ends at its cell";
  video.set_cursor_kind(CursorKind::hidden);
  EXPECT_EQ(paint(), caps.hide_cursor);
  video.set_cursor_kind(CursorKind::underline);
  out = paint();
  EXPECT_TRUE(has(out, caps.show_cursor + caps.cursor_style(false)));
  // Rows run from 0 to 24, so 25 is the first one off the screen.
  video.set_cursor(0, 25);  // off the screen hides it
  EXPECT_EQ(paint(), caps.hide_cursor);
}

TEST_F(PainterTest, FortyColumnsAreDrawnAsFortyAtTheLeft) {
  video.set_mode(1);
  video.write_text(0, 0, std::string(40 * 25, 'w'), 0x07);
  const std::string out = paint();
  EXPECT_TRUE(has(out, caps.clear));
  EXPECT_TRUE(has(out, std::string(40, 'w')));
  // A run of 41 would mean that one row flowed into the next without a move between them.
  EXPECT_FALSE(has(out, std::string(41, 'w')));
  EXPECT_TRUE(has(out, caps.move(0, 24)));
}

TEST_F(PainterTest, ASmallerTerminalShowsWhatFits) {
  video.write_text(0, 0, std::string(2000, 'k'), 0x07);
  std::string out;
  // The terminal is smaller than the video's 80 by 25, so rows are cut at 60 columns and row 20 is
  // the first that must not be drawn.
  painter.paint(video, 60, 20, out);
  EXPECT_TRUE(has(out, std::string(60, 'k')));
  EXPECT_FALSE(has(out, std::string(61, 'k')));
  EXPECT_FALSE(has(out, caps.move(0, 20)));
}

TEST_F(PainterTest, GivingBackLeavesTheAlternateScreenWithTheCursorVisible) {
  EXPECT_EQ(painter.enter(), caps.enter_alternate);
  const std::string leave = painter.leave();
  EXPECT_TRUE(has(leave, caps.reset_attributes));
  EXPECT_TRUE(has(leave, caps.reset_cursor_style));
  EXPECT_TRUE(has(leave, caps.show_cursor));
  EXPECT_TRUE(has(leave, caps.leave_alternate));
}

TEST(TerminalCaps, UnknownAndUnusableTerminalsAreRefusedWithAReason) {
  TerminalCaps caps;
  std::string error;
  EXPECT_FALSE(TerminalCaps::load("no-such-terminal-type", caps, error));
  EXPECT_TRUE(has(error, "no-such-terminal-type")) << error;
  // This type is normally in the database but has no cursor addressing, so it fails for a
  // different reason than an unknown name.
  EXPECT_FALSE(TerminalCaps::load("dumb", caps, error));
  EXPECT_TRUE(has(error, "cannot place the cursor")) << error;
}

}  // namespace
}  // namespace platform
