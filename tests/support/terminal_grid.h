// A terminal area in memory for the escape parser: cells, the cursor, the
// mode and what reached the line, with the console's text output rules
// written out plainly, apart from the toolkit's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvlink/terminal/escape_parser.h"

namespace kvlink::testing {

struct GridCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

// Cells are stored 80 to a row in the 40-column modes too, so row 2 starts at index 80 whatever
// `columns_` is.
class TerminalGrid final : public TerminalScreen, public TerminalLine {
 public:
  static constexpr int kRows = 24;

  TerminalGrid() { clear_area(0x07); }

  // Bytes 8, 10 and 13 only move the cursor: a backspace stops at column 1 and erases nothing, and
  // a line feed keeps the column. Any other byte is stored as a character.
  void write_text(std::uint8_t byte, std::uint8_t attribute) override {
    switch (byte) {
      case 13: cursor_.column = 1; return;
      case 10: line_feed(); return;
      case 8:
        if (cursor_.column > 1) --cursor_.column;
        return;
      default: break;
    }
    at(cursor_.column, cursor_.row) = {byte, attribute};
    // The wrap comes at once, not with the next character: writing in the last column of row 24
    // already scrolls the area.
    if (++cursor_.column > columns_) {
      cursor_.column = 1;
      line_feed();
    }
  }
  TerminalCursor cursor() const override { return cursor_; }
  void move_cursor(TerminalCursor place) override {
    if (place.column < 1 || place.column > columns_ || place.row < 1 || place.row > kRows)
      bad_moves.push_back(place);
    cursor_ = place;
  }
  void clear_area(std::uint8_t attribute) override {
    cells_.assign(static_cast<size_t>(80 * kRows), GridCell{' ', attribute});
    cursor_ = {1, 1};
  }
  void clear_to_end_of_row(std::uint8_t attribute) override {
    for (int c = cursor_.column; c <= columns_; ++c) at(c, cursor_.row) = {' ', attribute};
  }
  void set_text_mode(int mode) override {
    modes.push_back(mode);
    columns_ = mode <= 1 ? 40 : 80;
    clear_area(0x07);
  }
  void bell() override { ++bells; }
  void send_identification() override { ++identifications; }
  void discard_next_byte() override { ++discards; }

  // Row `row` (1-based) as text, trailing blanks dropped.
  std::string row_text(int row) const {
    std::string text;
    for (int c = 1; c <= columns_; ++c) text.push_back(static_cast<char>(cell(c, row).character));
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the text is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  GridCell cell(int column, int row) const {
    return cells_[static_cast<size_t>((row - 1) * 80 + column - 1)];
  }
  int columns() const { return columns_; }

  std::vector<TerminalCursor> bad_moves;  // the parser must never ask for one
  std::vector<int> modes;
  int bells = 0;
  int identifications = 0;
  int discards = 0;

 private:
  GridCell& at(int column, int row) { return cells_[static_cast<size_t>((row - 1) * 80 + column - 1)]; }
  void line_feed() {
    if (cursor_.row < kRows) {
      ++cursor_.row;
      return;
    }
    // On the last row the cursor stays and the area scrolls instead: the top 80 cells go, and a
    // row of blanks comes in below, with attribute 0x07 whatever the text written last had.
    cells_.erase(cells_.begin(), cells_.begin() + 80);
    cells_.resize(static_cast<size_t>(80 * kRows), GridCell{' ', 0x07});
  }

  std::vector<GridCell> cells_;
  TerminalCursor cursor_;
  int columns_ = 80;
};

}  // namespace kvlink::testing
