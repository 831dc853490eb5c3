// The text video memory and the BIOS video services, in process.
#include "platform/video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// A negative count reads to the end of the row, so row_text(v, 23) takes all 80 cells in an
// 80-column mode and row_text(v, 5, 10, 10) takes columns 10 to 19. Attributes are left out, so
// tests that care about them read the cell itself.
std::string row_text(const Video& v, int row, int from = 0, int count = -1) {
  if (count < 0) count = v.columns() - from;
  std::string s;
  for (int c = from; c < from + count; ++c) s.push_back(static_cast<char>(v.cell(c, row).character));
  return s;
}

TEST(Video, StartsAsABlankColourScreenOf80By25) {
  Video v;
  EXPECT_EQ(v.mode(), 3);
  EXPECT_EQ(v.columns(), 80);
  EXPECT_EQ(v.rows(), 25);
  EXPECT_TRUE(v.colour());
  EXPECT_EQ(v.cell(79, 24), (Cell{' ', 0x07}));
  EXPECT_EQ(v.cursor_column(), 0);
  EXPECT_EQ(v.cursor_row(), 0);
  EXPECT_EQ(v.cursor_kind(), CursorKind::underline);
}

TEST(Video, CellsAndAttributesReadBackAsWritten) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so a case can act only on
    // the fresh Video it is handed.
    void (*write)(Video&);
    int column, row;
    Cell expected;
  };
  // Text that runs on is followed cell by cell: "abcd" from column 78 puts a and b in columns 78
  // and 79 of row 2, then c and d in columns 0 and 1 of row 3. The dropped write to column 80 of
  // row 0 is looked for at column 0 of row 1, where it would land if only the linear offset
  // counted.
  const std::vector<Case> cases = {
      {"one cell", [](Video& v) { v.set_cell(5, 3, {0xB1, 0x1E}); }, 5, 3, {0xB1, 0x1E}},
      {"the last cell", [](Video& v) { v.set_cell(79, 24, {'Z', 0x4F}); }, 79, 24, {'Z', 0x4F}},
      {"text with an attribute", [](Video& v) { v.write_text(10, 1, "KV", 0x9C); }, 11, 1, {'V', 0x9C}},
      {"text runs on to the next row", [](Video& v) { v.write_text(78, 2, "abcd", 0x17); }, 1, 3, {'d', 0x17}},
      {"characters keep the attribute",
       [](Video& v) {
         v.write_text(0, 0, "xx", 0x2F);
         v.write_characters(0, 0, "\x0e");
       },
       0, 0, {0x0E, 0x2F}},
      {"attributes keep the character",
       [](Video& v) {
         v.write_text(0, 4, "Alt-D", 0x1B);
         // Five attributes cover columns 0 to 4, and column 4 holds the D, so the last cell of the
         // run is the one checked.
         v.write_attributes(0, 4, 5, 0x1E);
       },
       4, 4, {'D', 0x1E}},
      {"write at the cursor repeats, cursor stays",
       [](Video& v) {
         v.set_cursor(3, 7);
         // Four copies from column 3 fill columns 3 to 6; the case reads the last of them.
         v.write_at_cursor({0xCD, 0x1A}, 4);
       },
       6, 7, {0xCD, 0x1A}},
      {"character at the cursor keeps attributes",
       [](Video& v) {
         v.set_cell(2, 2, {'a', 0x70});
         v.set_cursor(2, 2);
         v.write_character_at_cursor('b');
       },
       2, 2, {'b', 0x70}},
      {"raw memory is character then attribute",
       [](Video& v) {
         auto m = v.memory();
         // A cell takes two bytes, so row 1, column 2 starts at (80 + 2) * 2 = 164, with its
         // attribute at 165.
         m[(1 * 80 + 2) * 2] = 'M';
         m[(1 * 80 + 2) * 2 + 1] = 0x87;
       },
       2, 1, {'M', 0x87}},
      {"a write off the screen is dropped", [](Video& v) { v.set_cell(80, 0, {'X', 0x07}); }, 0, 1, {' ', 0x07}},
      {"text past the screen's end is cut", [](Video& v) { v.write_text(79, 24, "ab", 0x07); }, 79, 24, {'a', 0x07}},
  };
  for (const Case& c : cases) {
    Video v;
    c.write(v);
    EXPECT_EQ(v.cell(c.column, c.row), c.expected) << c.what;
  }
}

TEST(Video, EveryWriteIsSeenAsAChange) {
  Video v;
  std::uint64_t g = v.generation();
  // Each call compares with the generation seen by the call before and then remembers the new one,
  // so every answer covers just the step in between.
  auto changed = [&] {
    const bool c = v.generation() != g;
    g = v.generation();
    return c;
  };
  v.set_cell(0, 0, {'a', 7});
  EXPECT_TRUE(changed());
  v.set_cursor(1, 1);
  EXPECT_TRUE(changed());
  v.set_cursor_kind(CursorKind::block);
  EXPECT_TRUE(changed());
  // Asking for the raw memory counts as a change by itself, even though nothing is written through
  // it here.
  v.memory();
  EXPECT_TRUE(changed());
  EXPECT_EQ(v.cell(0, 0).character, 'a');
  EXPECT_FALSE(changed());  // reading is not a change
}

TEST(Video, RectanglesRoundTripByteExact) {
  struct Case {
    const char* what;
    int left, top, right, bottom;
    // Both corners belong to the rectangle: columns 1 to 78 and rows 10 to 22 make 78 * 13 cells.
    // The last case keeps only columns 70 to 79 and rows 20 to 24, hence 10 * 5.
    size_t cells;
  };
  const std::vector<Case> cases = {
      {"the whole screen", 0, 0, 79, 24, 2000},
      {"the status window", 1, 10, 78, 22, 78 * 13},
      {"the help window", 45, 0, 79, 8, 35 * 9},
      {"one cell", 40, 12, 40, 12, 1},
      {"a rectangle past the edges is cut", 70, 20, 90, 30, 10 * 5},
  };
  for (const Case& c : cases) {
    Video v;
    // Every byte value in both halves of the cells.
    auto m = v.memory();
    // The i / 256 term shifts the pattern by one in each block of 256 bytes. Without it the
    // characters, which sit at even offsets, would get even values only, and the attributes odd
    // ones.
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const std::vector<std::uint8_t> before(v.memory().begin(), v.memory().end());
    const std::vector<Cell> saved = v.save_rectangle(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(saved.size(), c.cells) << c.what;
    v.scroll_up(0, 0x1B, c.left, c.top, c.right, c.bottom);  // a window drawn over it
    v.set_cell(c.left, c.top, {0xD5, 0x1A});
    // Restoring takes the same uncut corners as saving, so both must cut the rectangle alike or
    // the saved cells would land in the wrong places.
    v.restore_rectangle(c.left, c.top, c.right, c.bottom, saved);
    const std::vector<std::uint8_t> after(v.memory().begin(), v.memory().end());
    EXPECT_EQ(after, before) << c.what;
  }
}

TEST(Video, TheCursorKeepsItsPlaceAndShape) {
  struct Case {
    CursorShape shape;
    CursorKind kind;
  };
  // Bit 0x20 in the start line hides the cursor whatever the rest says: {0x26, 7} would otherwise
  // be the underline {6, 7}. A start below the end, as in {7, 6}, hides it too.
  const std::vector<Case> cases = {
      {{6, 7}, CursorKind::underline},  {{0, 7}, CursorKind::block},
      {{4, 7}, CursorKind::block},      {{0x20, 0}, CursorKind::hidden},
      {{0x26, 0x07}, CursorKind::hidden}, {{7, 6}, CursorKind::hidden},
      {{7, 7}, CursorKind::underline},
  };
  for (const Case& c : cases) {
    Video v;
    v.set_cursor_shape(c.shape);
    EXPECT_EQ(v.cursor_shape(), c.shape);
    EXPECT_EQ(v.cursor_kind(), c.kind) << int(c.shape.start) << "," << int(c.shape.end);
  }
  Video v;
  // A new screen has the underline, so this order makes each step a real change of kind.
  for (CursorKind k : {CursorKind::block, CursorKind::hidden, CursorKind::underline}) {
    v.set_cursor_kind(k);
    EXPECT_EQ(v.cursor_kind(), k);
  }
  v.set_cursor(71, 24);
  EXPECT_EQ(v.cursor_column(), 71);
  EXPECT_EQ(v.cursor_row(), 24);
  v.set_cursor(0, 25);  // off the screen: allowed, as on the PC
  EXPECT_EQ(v.cursor_row(), 25);
}

TEST(Video, ModesSetColumnsAndColour) {
  struct Case {
    int mode;
    int columns;
    bool colour;  // on a colour display
  };
  const std::vector<Case> cases = {{0, 40, false}, {1, 40, true}, {2, 80, false}, {3, 80, true}};
  for (const Case& c : cases) {
    Video v;
    // Text, cursor place and cursor kind are all moved off their defaults first; otherwise the
    // checks after the switch would pass even if set_mode reset nothing. Mode 3 is the starting
    // mode, so its case shows that setting the current mode again clears as well.
    v.write_text(0, 0, "old", 0x4F);
    v.set_cursor(10, 10);
    v.set_cursor_kind(CursorKind::block);
    ASSERT_TRUE(v.set_mode(c.mode));
    EXPECT_EQ(v.mode(), c.mode);
    EXPECT_EQ(v.columns(), c.columns);
    EXPECT_EQ(v.colour(), c.colour) << "mode " << c.mode;
    EXPECT_EQ(v.cell(0, 0), (Cell{' ', 0x07})) << "a mode switch clears the screen";
    EXPECT_EQ(v.cursor_column(), 0);
    EXPECT_EQ(v.cursor_kind(), CursorKind::underline);
    v.set_colour_display(false);
    EXPECT_FALSE(v.colour()) << "a monochrome display is monochrome in every mode";
  }
  Video v;
  // A refused mode returns false and leaves the current one in force.
  EXPECT_FALSE(v.set_mode(7));
  EXPECT_FALSE(v.set_mode(-1));
  EXPECT_EQ(v.mode(), 3);
}

TEST(Video, FortyColumnRowsFollowEachOther) {
  Video v;
  v.set_mode(1);
  // The row length follows the mode: a and b fill columns 38 and 39, and c and d go to columns 0
  // and 1 of row 1.
  v.write_text(38, 0, "abcd", 0x1F);
  EXPECT_EQ(v.cell(1, 1), (Cell{'d', 0x1F}));
  EXPECT_EQ(v.cell(40, 0), Cell{}) << "column 40 is off a 40-column screen";
  EXPECT_EQ(v.save_rectangle(0, 0, 79, 24).size(), 40u * 25);
}

TEST(Video, ScrollingMovesRowsInsideTheRectangleOnly) {
  Video v;
  // Row r is filled with the letter 'A' + r, so a letter tells which row it came from: F is row 5,
  // X is row 23.
  for (int r = 0; r < 25; ++r) v.write_text(0, r, std::string(80, static_cast<char>('A' + r)), 0x07);
  v.scroll_up(2, 0x1E, 10, 5, 19, 9);
  EXPECT_EQ(row_text(v, 5, 10, 10), std::string(10, 'H'));
  EXPECT_EQ(row_text(v, 7, 10, 10), std::string(10, 'J'));
  EXPECT_EQ(row_text(v, 8, 10, 10), std::string(10, ' '));
  EXPECT_EQ(v.cell(15, 9).attribute, 0x1E);
  EXPECT_EQ(row_text(v, 5, 0, 10), std::string(10, 'F')) << "outside the rectangle";
  EXPECT_EQ(v.cell(20, 5).character, 'F');
  // The whole screen moves down one row, so X goes from row 23 to row 24, where the last check of
  // this test finds it.
  v.scroll_down(1, 0x20, 0, 0, 79, 24);
  EXPECT_EQ(row_text(v, 1, 0, 5), "AAAAA");
  EXPECT_EQ(v.cell(0, 0), (Cell{' ', 0x20}));
  v.scroll_up(0, 0x07, 0, 0, 79, 23);  // 0 lines: blank the whole rectangle
  EXPECT_EQ(row_text(v, 23), std::string(80, ' '));
  EXPECT_EQ(row_text(v, 24, 0, 3), "XXX");
}

TEST(Video, TeletypeWritesWrapsAndScrolls) {
  Video v;
  v.write_attributes(0, 0, 2000, 0x1F);
  // X overwrites the a after the carriage return, leaving the cursor in column 1; the line feed
  // keeps that column, so Y lands at column 1 of row 1.
  for (char c : std::string("ab\rX\nY")) v.teletype(static_cast<std::uint8_t>(c));
  EXPECT_EQ(row_text(v, 0, 0, 2), "Xb");
  EXPECT_EQ(v.cell(1, 1), (Cell{'Y', 0x1F})) << "LF moves down only; the attribute stays";
  EXPECT_EQ(v.cursor_column(), 2);
  v.teletype(8);
  EXPECT_EQ(v.cursor_column(), 1);
  const std::uint64_t bells = v.bells();
  v.teletype(7);
  EXPECT_EQ(v.bells(), bells + 1);
  EXPECT_EQ(v.cursor_column(), 1) << "the bell writes nothing";
  v.set_cursor(79, 24);
  v.teletype('Z');  // the last cell: the screen scrolls
  // Z is written in row 24 first and then carried up with the scroll, while the cursor goes to
  // column 0 of the new bottom row.
  EXPECT_EQ(v.cell(79, 23).character, 'Z');
  EXPECT_EQ(v.cursor_column(), 0);
  EXPECT_EQ(v.cursor_row(), 24);
  EXPECT_EQ(v.cell(1, 0).character, 'Y') << "row 1 moved up";
}

}  // namespace
}  // namespace platform
