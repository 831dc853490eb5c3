// The host's text and escape sequences on a terminal area: bytes in, cells,
// attributes and cursor out, one table of cases.
#include "kvlink/terminal/escape_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kvlink/terminal/terminal_area.h"
#include "tests/support/kvlink_run.h"
#include "tests/support/terminal_grid.h"

namespace kvlink::testing {
namespace {

struct CellCheck {
  int column, row;
  char character;
  std::uint8_t attribute;
};

// One case: the bytes sent after the common start, and what must be true once they are through.
// The members with defaults let a case name just what it is about, but the counts and modes are
// compared in every case, so an unexpected bell or reply fails even where the case does not
// mention it.
struct Case {
  const char* name;
  std::string input;
  // Where the cursor must end. A move that would leave the area is dropped whole and not cut
  // short: from row 5, 20 down would be row 25, so the cursor stays at row 5, and from column 10,
  // 70 right reaches column 80 while 71 does nothing.
  TerminalCursor cursor;
  // Rows not listed are not compared.
  std::vector<std::pair<int, std::string>> rows = {};  // (row, text without trailing blanks)
  // For attributes and for single characters that row text can't show. The attribute has the
  // background in its high digit: bold red on blue is 0x1C, colour 12 on colour 1.
  std::vector<CellCheck> cells = {};
  int bells = 0;
  int identifications = 0;
  int discards = 0;
  // The mode numbers handed to the screen, in order. A number out of range must not arrive at all,
  // so its case leaves this empty.
  std::vector<int> modes = {};
  // Passed on to the parser; when false, a bell byte must not reach the screen.
  bool noise = true;
  // The width after the input, checked both in the parser's state and on the screen, since the two
  // must agree for text to wrap at the right column.
  int columns = 80;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case's name and not its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Rows 1 to 3 hold "ABCDEFGHIJ" and the cursor stands at column 10, row 5
// when each case begins.
const std::string kStart = "ABCDEFGHIJ\r\nABCDEFGHIJ\r\nABCDEFGHIJ\r\n\n\x1b[5;10H";
// Defined before the table because the table uses it: these objects are built in the order they
// stand in the file.
const std::string kFilled = "ABCDEFGHIJ";

// Keeps the ESC in a literal of its own. A hex escape takes in every hex digit that follows, so an
// A, B or C written straight after it would become part of the number.
std::string esc(const std::string& rest) { return "\x1b" + rest; }

// Numbers are easy to misread here. A missing one counts as 1 for the cursor moves and for
// attributes, so a bare "[m" is bold, not a reset. Only five digits are kept: "000051" is read as
// 00005, row 5, and "000033" as column 3. The value 99999 does not fit in 16 bits and counts as 1.
// Tabs go to column 8, then 16, and blank the cells they pass; from column 80 a tab ends at column
// 8 of the next row.
const Case kCases[] = {
    // Cursor moves.
    {"HomeWithoutParameters", esc("[H"), {1, 1}},
    {"HomeWithAnEmptyPair", esc("[;H"), {1, 1}},
    {"RowOnly", esc("[5H"), {1, 5}},
    {"RowAndColumn", esc("[7;20H"), {20, 7}},
    {"RowAndColumnWithF", esc("[7;20f"), {20, 7}},
    {"UpZeroDoesNotMove", esc("[0A"), {10, 5}},
    {"UpOneByDefault", esc("[A"), {10, 4}},
    {"UpThree", esc("[3A"), {10, 2}},
    {"UpPastTheTopIsDropped", esc("[9A"), {10, 5}},
    {"Down", esc("[2B"), {10, 7}},
    {"DownPastTheBottomIsDropped", esc("[20B"), {10, 5}},
    {"Right", esc("[5C"), {15, 5}},
    {"RightPastTheEdgeIsDropped", esc("[71C"), {10, 5}},
    {"RightToTheLastColumn", esc("[70C"), {80, 5}},
    {"Left", esc("[2D"), {8, 5}},
    {"RowOutsideTheAreaIsDropped", esc("[25;1H"), {10, 5}},
    {"ColumnOutsideTheAreaIsDropped", esc("[1;81H"), {10, 5}},
    {"RowZeroIsDropped", esc("[0;1H"), {10, 5}},
    {"SingleCharacterMoves", esc("A") + esc("A") + esc("B") + esc("C") + esc("C") + esc("D"), {11, 4}},
    {"SingleCharacterUpAtTheTop", esc("[1;1H") + esc("A"), {1, 1}},
    {"SaveAndRestore", esc("[s") + esc("[H") + esc("[u"), {10, 5}},
    {"TooManyDigitsAreDropped", esc("[123456789H"), {10, 5}},  // 12345: no such row
    {"BeyondSixteenBitsCountsAsOne", esc("[99999;3H"), {3, 1}},
    {"SixDigitsKeepTheFirstFive", esc("[000051;000033H"), {3, 5}},
    // Erasing.
    {"EraseBelowWithoutDigit", esc("[2;5H") + esc("[J"), {5, 2}, {{1, kFilled}, {2, "ABCD"}, {3, ""}}},
    {"EraseBelowWithZero", esc("[2;5H") + esc("[0J"), {5, 2}, {{1, kFilled}, {2, "ABCD"}, {3, ""}}},
    {"EraseBelowWithAnEmptyPair", esc("[2;5H") + esc("[;J"), {5, 2}, {{2, "ABCD"}, {3, ""}}},
    {"EraseAbove", esc("[2;5H") + esc("[1J"), {5, 2}, {{1, ""}, {2, "     FGHIJ"}, {3, kFilled}}},
    {"EraseAll", esc("[2J"), {1, 1}, {{1, ""}, {2, ""}, {3, ""}}},
    {"EraseOtherValueDoesNothing", esc("[3J"), {10, 5}, {{1, kFilled}, {3, kFilled}}},
    {"EraseToEndOfRow", esc("[2;5H") + esc("[K"), {5, 2}, {{1, kFilled}, {2, "ABCD"}, {3, kFilled}}},
    {"EraseToStartOfRow", esc("[2;5H") + esc("[1K"), {5, 2}, {{2, "     FGHIJ"}, {3, kFilled}}},
    {"EraseRow", esc("[2;5H") + esc("[2K"), {5, 2}, {{1, kFilled}, {2, ""}, {3, kFilled}}},
    {"EraseAboveFromTheLastColumn", esc("[2;80H") + esc("[1J"), {80, 2}, {{1, ""}, {2, ""}, {3, kFilled}}},
    {"EraseTakesTheCurrentAttribute", esc("[44m") + esc("[1;3H") + esc("[K"), {3, 1}, {},
     {{2, 1, 'B', 0x07}, {3, 1, ' ', 0x17}, {80, 1, ' ', 0x17}}},
    {"ClearWithEscJ", esc("j"), {1, 1}, {{1, ""}}},
    // Attributes.
    {"BoldRedOnBlue", esc("[1;31;44m") + "X", {11, 5}, {}, {{10, 5, 'X', 0x1C}}},
    {"FiveParametersTheLastReverse", esc("[0;1;33;44;7m") + "X", {11, 5}, {}, {{10, 5, 'X', 0xE9}}},
    {"ReverseThenNotReverse", esc("[7m") + "X" + esc("[27m") + "Y", {12, 5}, {},
     {{10, 5, 'X', 0x70}, {11, 5, 'Y', 0x07}}},
    {"ColourWhileReversed", esc("[7;31m") + "X", {11, 5}, {}, {{10, 5, 'X', 0x40}}},
    {"ResetEndsBoldAndReverse", esc("[1;7m") + esc("[0m") + "X", {11, 5}, {}, {{10, 5, 'X', 0x07}}},
    {"Hidden", esc("[8m") + "X", {11, 5}, {}, {{10, 5, 'X', 0x00}}},
    {"UnknownValueChangesNothing", esc("[32m") + esc("[5;99m") + "X", {11, 5}, {}, {{10, 5, 'X', 0x02}}},
    {"EmptyParameterCountsAsOneAndIsBold", esc("[m") + "X", {11, 5}, {}, {{10, 5, 'X', 0x0F}}},
    // Abandoned sequences: the bytes kept after the ESC are shown as text.
    {"TwoSeparatorsInARow", esc("[1;;2H"), {16, 5}, {{5, "         [1;;2H"}}},
    {"TwoGreaterSignsInARow", esc("[>>5H"), {15, 5}, {{5, "         [>>5H"}}},
    {"ASixthParameter", esc("[1;2;3;4;5;6H"), {21, 5}, {{5, "         [1;2;3;4;6H"}}},
    {"GreaterThenSemicolonGoesOn", esc("[>5;3H"), {5, 1}},
    {"QuestionMarkIsTheFinalCharacter", esc("[?7h"), {12, 5}, {{5, "         7h"}}},
    {"EscEscIsNothing", esc("\x1b") + "[H", {12, 5}, {{5, "         [H"}}},
    // Control characters inside a sequence act at once and leave it whole.
    {"BellInsideASequence", esc("[7\a;20H"), {20, 7}, {}, {}, 1},
    {"BellWithoutNoise", esc("[7\a;20H") + "\a", {20, 7}, {}, {}, 0, 0, 0, {}, false},
    {"BackspaceInsideASequence", esc("[1;2H") + "AB" + esc("[3\b;9H"), {9, 3}, {{1, "AA DEFGHIJ"}}},
    {"TabInsideASequence", esc("[1;1H") + esc("[2\t;30H"), {30, 2}, {{1, "       HIJ"}}},
    {"FormFeedInsideASequence", esc("[3\fC"), {4, 1}, {{1, ""}, {2, ""}}},
    // Ordinary control characters.
    {"TabFromColumnOne", esc("[1;1H") + "\t", {8, 1}},
    {"TabFromAMultipleOfEight", esc("[1;8H") + "\t", {16, 1}},
    {"TabFromTheLastColumnWraps", esc("[1;80H") + "\t", {8, 2}, {{2, "       HIJ"}}},
    {"Backspace", esc("[1;4H") + "\b", {3, 1}, {{1, "AB DEFGHIJ"}}},
    {"BackspaceAtColumnOne", esc("[1;1H") + "\b", {1, 1}, {{1, " BCDEFGHIJ"}}},
    {"FormFeed", "\f", {1, 1}, {{1, ""}}},
    {"TopBitCleared", "\x90\xC1", {12, 5}, {}, {{10, 5, '\x10', 0x07}, {11, 5, 'A', 0x07}}},
    {"TopBitClearedGivesAnEscape", "\x9B\xDB" "2;3H", {3, 2}},
    {"TextWrapsAfterTheLastColumn", esc("[1;79H") + "xyz", {2, 2}, {{1, std::string(kFilled) + std::string(68, ' ') + "xy"}, {2, "zBCDEFGHIJ"}}},
    {"LineFeedScrollsAtTheLastRow", esc("[24;1H") + "\n", {1, 24}, {{1, kFilled}, {2, kFilled}, {3, ""}}},
    // Replies and waits.
    {"Identification", esc("I"), {10, 5}, {}, {}, 0, 1},
    {"WaitForAByte", esc("G"), {10, 5}, {}, {}, 0, 0, 1},
    {"UnknownSingleEscapeDoesNothing", esc("Z") + "x", {11, 5}, {{5, "         x"}}},
    // Text modes.
    {"FortyColumns", esc("[0h") + esc("[1;41H") + esc("[1;40H"), {40, 1}, {}, {}, 0, 0, 0, {0}, true, 40},
    {"FortyThenEighty", esc("[1h") + esc("[3h") + esc("[1;80H"), {80, 1}, {}, {}, 0, 0, 0, {1, 3}},
    {"ModeOutOfRange", esc("[7h"), {10, 5}, {{1, kFilled}}, {}, 0, 0, 0, {}},
    {"FortyColumnsWrap", esc("[0h") + std::string(41, 'x'), {2, 2}, {{1, std::string(40, 'x')}, {2, "x"}}, {}, 0, 0, 0, {0}, true, 40},
};

// The program's own terminal area on the platform's video, as a run of
// KVLINK has it, with what the grid counts counted on the way through.
class RealArea final : public TerminalScreen, public TerminalLine {
 public:
  // Starts the program up first, so its terminal area is ready before a byte is shown.
  RealArea() { run.start_up(); }
  void write_text(std::uint8_t byte, std::uint8_t attribute) override { area().write_text(byte, attribute); }
  TerminalCursor cursor() const override { return run.k->terminal_area.cursor(); }
  void move_cursor(TerminalCursor place) override {
    // Notes a cursor place outside the area, whose last row is 24, and still passes it on. The
    // parser is expected to drop such moves itself, so run_case wants this list empty.
    if (place.column < 1 || place.column > run.video.columns() || place.row < 1 || place.row > 24)
      bad_moves.push_back(place);
    area().move_cursor(place);
  }
  void clear_area(std::uint8_t attribute) override { area().clear_area(attribute); }
  void clear_to_end_of_row(std::uint8_t attribute) override { area().clear_to_end_of_row(attribute); }
  void set_text_mode(int mode) override {
    // Noted as the parser gave it, before the area acts on it.
    modes.push_back(mode);
    area().set_text_mode(mode);
  }
  // Bells, identifications and waits end here as counts. Nothing goes on to the program, so a case
  // needs no host at the other end and no byte to wait for.
  void bell() override { ++bells; }
  void send_identification() override { ++identifications; }
  void discard_next_byte() override { ++discards; }

  std::string row_text(int row) const {
    // Cut to the current width first, so a row in a 40-column mode holds just its own cells.
    std::string text = run.row_text(row).substr(0, static_cast<size_t>(run.video.columns()));
    // For a row of blanks nothing is found, and adding 1 to npos wraps to 0, which gives an empty
    // text.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  GridCell cell(int column, int row) const {
    // Turned into the grid's cell type, so run_case can compare both screens with the same code.
    const platform::Cell c = run.cell(column, row);
    return {c.character, c.attribute};
  }
  int columns() const { return run.video.columns(); }

  KvlinkRun run;
  // These four are public and named as in the grid, because run_case reads them by name from
  // whichever screen it is given.
  std::vector<TerminalCursor> bad_moves;
  std::vector<int> modes;
  int bells = 0, identifications = 0, discards = 0;

 private:
  // Not const, so cursor() above goes to the run directly.
  TerminalArea& area() { return run.k->terminal_area; }
};

// Each case on both screens: the grid written plainly for the test, and the
// program's real terminal area.
template <typename Screen>
void run_case(const Case& c) {
  // One object serves as both the screen and the line of show_char. It and the parser state are
  // new for each case, so nothing carries over from the one before.
  Screen screen;
  TerminalState state;
  // The start goes through the parser as well, and the next check confirms it before the case's
  // own bytes follow. Each char is turned into an unsigned byte, since bytes such as 0x90 may be
  // negative as char.
  for (char b : kStart) show_char(state, screen, screen, c.noise, static_cast<std::uint8_t>(b));
  ASSERT_EQ(screen.cursor(), (TerminalCursor{10, 5}));
  for (char b : c.input) show_char(state, screen, screen, c.noise, static_cast<std::uint8_t>(b));
  EXPECT_EQ(screen.cursor(), c.cursor);
  for (const auto& [row, text] : c.rows) EXPECT_EQ(screen.row_text(row), text) << "row " << row;
  // Attributes are checked cell by cell, since row text has none.
  for (const CellCheck& check : c.cells) {
    const GridCell cell = screen.cell(check.column, check.row);
    EXPECT_EQ(cell.character, static_cast<std::uint8_t>(check.character)) << check.column << "," << check.row;
    EXPECT_EQ(cell.attribute, check.attribute) << check.column << "," << check.row;
  }
  EXPECT_EQ(screen.bells, c.bells);
  EXPECT_EQ(screen.identifications, c.identifications);
  EXPECT_EQ(screen.discards, c.discards);
  // The whole list is compared, so an extra mode change or a different order fails.
  EXPECT_EQ(screen.modes, c.modes);
  EXPECT_EQ(state.term_columns, c.columns);
  EXPECT_EQ(screen.columns(), c.columns);
  // A cursor that ended in the right place could still have been sent outside on the way.
  EXPECT_TRUE(screen.bad_moves.empty());
  EXPECT_EQ(state.esc_state, esc::kText);  // every case ends its sequence
}

class EscapeParserTest : public ::testing::TestWithParam<Case> {};

// Both tests run the same table, so a case that fails in just one of them points at that screen,
// and one that fails in both at the parser or the case.
TEST_P(EscapeParserTest, BytesInCellsAndCursorOutOnTheGrid) { run_case<TerminalGrid>(GetParam()); }

TEST_P(EscapeParserTest, BytesInCellsAndCursorOutOnTheTerminalArea) { run_case<RealArea>(GetParam()); }

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeParserTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Whatever arrives, every count stays within its bounds and a sequence
// still ends where it should.
TEST(EscapeParser, EndlessDigitsAndTextKeepEveryBound) {
  TerminalGrid grid;
  TerminalState state;
  for (char b : kStart) show_char(state, grid, grid, true, static_cast<std::uint8_t>(b));
  // Opens a sequence and leaves it without a final character, so the digits that follow all belong
  // to one parameter.
  show_char(state, grid, grid, true, 27);
  show_char(state, grid, grid, true, '[');
  // More than the 65535 that digit_count can reach, so the loop runs well past the point where it
  // must stop.
  for (int i = 0; i < 70000; ++i) show_char(state, grid, grid, true, '0');
  EXPECT_EQ(state.digit_count, 65535);  // stops at its maximum rather than wrapping to "no digit"
  // The count goes on to its maximum, but the kept text stops at its own, far lower limit.
  EXPECT_EQ(state.parameter_texts[0].length, kMaxParameterDigits);
  // The kept bytes have a third limit of their own, which 70000 digits also pass.
  EXPECT_EQ(state.history_count, 255);
  // The sequence is still alive after all those digits, and its final character acts as usual.
  show_char(state, grid, grid, true, 'J');  // 00000: erase below, from the cursor
  // Row 1 lies above the cursor in row 5, so erasing below must leave it alone.
  EXPECT_EQ(grid.row_text(1), kFilled);
  EXPECT_EQ(grid.cursor(), (TerminalCursor{10, 5}));
  EXPECT_EQ(state.esc_state, esc::kText);
  // The end of the sequence empties the history, so the next part starts from 0.
  EXPECT_EQ(state.history_count, 0);
  // Plain text counts in the history as well and must stop at the same 255.
  for (int i = 0; i < 1000; ++i) show_char(state, grid, grid, true, 'x');
  EXPECT_EQ(state.history_count, 255);
}

}  // namespace
}  // namespace kvlink::testing
