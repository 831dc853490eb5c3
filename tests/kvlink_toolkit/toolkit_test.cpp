// The toolkit on the platform's video: framed windows that give back what
// they cover, the text window's output rules, the line editor's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlink/toolkit/line_editor.h"
#include "kvlink/toolkit/text.h"
#include "kvlink/toolkit/window.h"
#include "platform/key_decoder.h"
#include "platform/machine.h"

namespace kvlink::toolkit {
namespace {

namespace key = platform::key;

// Runs the toolkit on a simulated machine, so that tests can draw windows, write text and push
// keys, then compare single cells, attributes and the cursor. The toolkit counts columns and rows
// from 1 while the video counts from 0, and the tests use both, so a row 3 in one call is a row 2
// in the next. LineEdit and the text functions are tested without a machine, as they work on
// strings and key words alone.
struct ToolkitRun {
  platform::SimulatedMachine m;
  // The toolkit takes parts of m, so m must stay declared before it: members are initialised in
  // the order of their declaration.
  Toolkit t{m.pc, m.video, &m.display};
  std::string row(int r) const {
    std::string text;
    for (int c = 0; c < m.video.columns(); ++c) text.push_back(static_cast<char>(m.video.cell(c, r - 1).character));
    return text;
  }
};

TEST(Window, FrameTitleAndBodyThenEverythingGivenBack) {
  ToolkitRun run;
  // Each of the 25 rows gets a letter of its own, 'a' to 'y', so a row given back in the wrong
  // place would show.
  for (int r = 0; r < 25; ++r) run.m.video.write_text(0, r, std::string(80, static_cast<char>('a' + r % 26)), 0x4E);
  run.m.video.set_cursor(3, 4);
  run.t.text.text_attribute = 0x2F;
  const auto before = run.m.video.save_rectangle(0, 0, 79, 24);
  ColorTable colors;
  auto w = open_window(run.t, 10, 3, 20, 6, colors, "Title");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(run.row(3).substr(9, 11), "\xD5\xCD\xCDTitle\xCD\xCD\xB8");  // inner 9: from column 10 + 2 + 1
  EXPECT_EQ(run.row(4).substr(9, 11), "\xB3         \xB3");
  EXPECT_EQ(run.row(6).substr(9, 11), "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE");
  EXPECT_EQ(run.row(4).substr(8, 1), "d");  // outside the window
  EXPECT_EQ(run.m.video.cell(9, 2).attribute, 0x1A);
  EXPECT_EQ(run.m.video.cell(10, 3).attribute, 0x1B);
  // The text window is the outer rectangle, frame included.
  EXPECT_EQ(run.t.text.window(), (Rectangle{10, 3, 20, 6}));
  // The window is moved in, so closing it ends the caller's ownership; cells, cursor, attribute
  // and text window must all return to their earlier values.
  close_window(run.t, std::move(w));
  EXPECT_EQ(run.m.video.save_rectangle(0, 0, 79, 24), before);
  EXPECT_EQ(run.m.video.cursor_column(), 3);
  EXPECT_EQ(run.m.video.cursor_row(), 4);
  EXPECT_EQ(run.t.text.text_attribute, 0x2F);
  EXPECT_EQ(run.t.text.window(), (Rectangle{1, 1, 80, 25}));
}

TEST(Window, ATitleLongerThanTheInsideIsCutAndNoFrameFitsNoWindow) {
  ToolkitRun run;
  ColorTable colors;
  auto w = open_window(run.t, 1, 1, 6, 3, colors, "a long title");
  ASSERT_NE(w, nullptr);
  // Six columns less two corners leave four for the title, so it is cut to "a lo". The literal is
  // split because the 'a' would otherwise join the hex escape.
  EXPECT_EQ(run.row(1).substr(0, 6), "\xD5" "a lo\xB8");
  close_window(run.t, std::move(w));
  // Left and right are both column 5, which leaves no room for two sides.
  EXPECT_EQ(open_window(run.t, 5, 5, 5, 9, colors, "x"), nullptr);
  close_window(run.t, nullptr);  // nothing for none
}

TEST(TextWindow, WrapsScrollsAndClearsInsideItsRectangleOnly) {
  ToolkitRun run;
  run.m.video.write_text(0, 24, "bottom line stays", 0x1F);
  TextWindow& text = run.t.text;
  // The window ends at row 24, which keeps row 25 out of reach of clearing and scrolling.
  text.set_window({1, 1, 80, 24});
  text.text_attribute = 0x07;
  text.clear();
  for (int i = 0; i < 30; ++i) text.write("row " + std::to_string(i) + "\r\n");
  // Thirty line ends in 24 rows scroll seven times, so "row 0" to "row 6" are gone.
  EXPECT_EQ(run.row(1).substr(0, 6), "row 7 ");
  EXPECT_EQ(run.row(23).substr(0, 6), "row 29");
  EXPECT_EQ(run.row(25).substr(0, 17), "bottom line stays");
  text.go_to(79, 24);
  // 'x' and 'y' fill columns 79 and 80 of the last row; 'z' wraps, which scrolls the window and
  // puts it at column 1 of row 24.
  text.write("xyz");
  EXPECT_EQ(run.row(23).substr(78, 2), "xy");  // scrolled up a row after the wrap
  EXPECT_EQ(run.row(24).substr(0, 1), "z");
  EXPECT_EQ(text.cursor_column(), 2);
  text.go_to(81, 1);  // outside: the cursor stays
  EXPECT_EQ(text.cursor_column(), 2);
  text.go_to(5, 24);
  text.clear_to_end_of_line();
  EXPECT_EQ(run.row(24).substr(0, 4), "z   ");
  EXPECT_EQ(run.row(25).substr(0, 6), "bottom");
}

TEST(LineEdit, EditingKeys) {
  struct Case {
    const char* what;
    const char* start;
    std::vector<std::uint16_t> keys;
    std::string text;
    LineEdit::Outcome outcome;
  };
  // Going through unsigned char keeps a character above 0x7F from being sign-extended into the
  // high byte, where a key word has its scan code.
  const auto ch = [](char c) { return static_cast<std::uint16_t>(static_cast<unsigned char>(c)); };
  const std::uint16_t left = key::word(key::kLeft, 0), right = key::word(key::kRight, 0),
                      home = key::word(key::kHome, 0), end = key::word(key::kEnd, 0),
                      del = key::word(key::kDelete, 0), ins = key::word(key::kInsert, 0),
                      enter = 0x1C0D, esc = key::kEsc, bs = 0x0E08, rubout = 0x0E7F;
  // The cursor starts at the end of the text and typing starts out inserting. So in "ac", left
  // then 'b' gives "abc", while home, insert, 'x', 'y' on "abc" overwrites to "xyc".
  const Case cases[] = {
      {"typing appends at the end", "ab", {ch('c'), enter}, "abc", LineEdit::Outcome::accepted},
      {"starts inserting", "ac", {left, ch('b'), enter}, "abc", LineEdit::Outcome::accepted},
      {"insert switches to overwriting", "abc", {home, ins, ch('x'), ch('y'), enter}, "xyc", LineEdit::Outcome::accepted},
      {"overwriting past the end appends", "a", {ins, ch('b'), enter}, "ab", LineEdit::Outcome::accepted},
      {"backspace deletes left", "abc", {bs, rubout, enter}, "a", LineEdit::Outcome::accepted},
      {"backspace at the start does nothing", "abc", {home, bs, enter}, "abc", LineEdit::Outcome::accepted},
      {"delete under the cursor", "abc", {home, right, del, enter}, "ac", LineEdit::Outcome::accepted},
      {"delete at the end does nothing", "abc", {del, end, enter}, "abc", LineEdit::Outcome::accepted},
      {"home and end", "bc", {home, ch('a'), end, ch('d'), enter}, "abcd", LineEdit::Outcome::accepted},
      {"the maximum length refuses more", "12345678", {ch('9'), ch('0'), enter}, "12345678", LineEdit::Outcome::accepted},
      {"other keys do nothing", "a", {key::word(key::kF1, 0), key::word(key::kUp, 0), 0x2E03, enter}, "a", LineEdit::Outcome::accepted},
      {"esc cancels", "abc", {ch('d'), esc}, "abcd", LineEdit::Outcome::cancelled},
  };
  for (const Case& c : cases) {
    // At most 8 characters in a field 5 wide, so the "12345678" case starts full.
    LineEdit edit(c.start, 8, 5);
    LineEdit::Outcome outcome = LineEdit::Outcome::editing;
    for (std::uint16_t k : c.keys) {
      outcome = edit.key(k);
      // A key that ends the editing is the last one given to the editor, so the outcome checked
      // below is the final one.
      if (outcome != LineEdit::Outcome::editing) break;
    }
    // After Esc the editor still holds the edited text, "abcd"; giving back the start is left to
    // edit_line, tested further down.
    EXPECT_EQ(edit.text(), c.text) << c.what;
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

TEST(LineEdit, TheFieldScrollsToKeepTheCursorShown) {
  LineEdit edit("abcdefghij", 20, 4);
  EXPECT_EQ(edit.position(), 10u);
  // The cursor at 10 needs a cell of its own, so a field of 4 shows positions 7 to 10.
  EXPECT_EQ(edit.first_shown(), 7u);  // h i j and the cursor after them
  edit.key(platform::key::word(platform::key::kHome, 0));
  EXPECT_EQ(edit.first_shown(), 0u);
}

TEST(EditLine, OnTheScreenEscGivesBackTheStartAndTheCursorReturns) {
  ToolkitRun run;
  run.m.video.set_cursor(7, 3);
  // The keys are queued before the call, since edit_line returns only once a key ends the editing.
  for (std::uint16_t k : {std::uint16_t{'x'}, platform::key::kEsc}) run.m.keyboard.push(k);
  const LineEditorColors colors{0x1F, 0x31, 0x3E};
  EditResult r = edit_line(run.t, 1, 25, "Path: ", "C:\\DL", 64, 10, colors);
  EXPECT_EQ(r.end, EditEnd::cancelled);
  EXPECT_EQ(r.text, "C:\\DL");
  // The prompt takes 6 columns and the field 10. The typed 'x' stays on the screen although the
  // result is the start text, and blanks fill the field.
  EXPECT_EQ(run.row(25).substr(0, 16), "Path: C:\\DLx    ");
  EXPECT_EQ(run.m.video.cell(0, 24).attribute, 0x1F);
  EXPECT_EQ(run.m.video.cell(6, 24).attribute, 0x31);
  EXPECT_EQ(run.m.video.cursor_column(), 7);
  EXPECT_EQ(run.m.video.cursor_row(), 3);
  run.m.keyboard.push(0x1C0D);
  r = edit_line(run.t, 1, 25, "", "", 64, 10, colors);
  // An empty text can be accepted, so callers must tell accepting from cancelling by the end and
  // not by the text.
  EXPECT_EQ(r.end, EditEnd::accepted);
  EXPECT_EQ(r.text, "");
}

TEST(Text, PaddingCentringUpperCaseNumbers) {
  EXPECT_EQ(pad_left("7", 3), "  7");
  EXPECT_EQ(pad_right("7", 3), "7  ");
  // Text already wider than asked for comes back whole; padding never cuts.
  EXPECT_EQ(pad_left("1234", 3), "1234");
  // Of the 5 spare columns 2 go left and 3 right: the odd one goes to the right.
  EXPECT_EQ(centre("ab", 7), "  ab   ");
  EXPECT_EQ(centre("abcdefgh", 7), "abcdefgh");
  // The byte 0xE9 is left as it is, while the ASCII letters change.
  EXPECT_EQ(upper_case("c:\\dl\xe9"), "C:\\DL\xe9");
  EXPECT_EQ(number_text(-42), "-42");
}

}  // namespace
}  // namespace kvlink::toolkit
