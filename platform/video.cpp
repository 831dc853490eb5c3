/*
 * Keeps one flat buffer of character and attribute byte pairs and edits it in place for the
 * cursor, text, scrolling and rectangle services. Single positions are tested with inside() and
 * rectangles are cut by clip(), after which at() turns a position into a byte address using the
 * current column count. Calls that alter the cells or the cursor finish by raising the generation
 * counter, which is how a display learns that it must redraw. A call rejected for its position
 * returns before that, leaving both the buffer and the counter alone.
 */
#include "platform/video.h"

#include <algorithm>

namespace platform {

namespace {

// Sized for the widest mode, 80 * 25 * 2 = 4000 bytes, so a mode change never reallocates; the
// 40-column modes use only the first 2000.
constexpr size_t kMemoryBytes = size_t{Video::kMaxColumns} * Video::kRows * 2;

}  // namespace

Video::Video() : memory_(kMemoryBytes) { set_mode(3); }

void Video::set_colour_display(bool colour) {
  // Compared before the store, so setting the same value again causes no redraw.
  if (colour_display_ != colour) changed();
  colour_display_ = colour;
}

bool Video::set_mode(int mode) {
  if (mode < 0 || mode > 3) return false;
  mode_ = mode;
  columns_ = mode < 2 ? 40 : 80;
  // Clears the whole buffer, including the part a 40-column mode doesn't show.
  for (size_t i = 0; i < memory_.size(); i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
  cursor_column_ = 0;
  cursor_row_ = 0;
  cursor_shape_ = kUnderline;
  changed();
  return true;
}

void Video::set_cursor_shape(CursorShape shape) {
  cursor_shape_ = shape;
  changed();
}

void Video::set_cursor(int column, int row) {
  // Stored unchecked, because an off-screen position is legal; each user of the cursor tests or
  // clamps it.
  cursor_column_ = column;
  cursor_row_ = row;
  changed();
}

CursorKind Video::cursor_kind() const {
  const int start = cursor_shape_.start;
  const int end = cursor_shape_.end & 0x1F;
  if ((start & 0x20) != 0 || (start & 0x1F) > end) return CursorKind::hidden;
  return end - (start & 0x1F) + 1 >= 4 ? CursorKind::block : CursorKind::underline;
}

void Video::set_cursor_kind(CursorKind kind) {
  switch (kind) {
    case CursorKind::hidden: set_cursor_shape(kHidden); break;
    case CursorKind::underline: set_cursor_shape(kUnderline); break;
    case CursorKind::block: set_cursor_shape(kBlock); break;
  }
}

bool Video::inside(int column, int row) const {
  return column >= 0 && column < columns_ && row >= 0 && row < kRows;
}

std::uint8_t* Video::at(int column, int row) {
  // No bounds check here: callers must have passed inside(), clip() or a clamp first. Rows are
  // packed by the current width, so row 1 starts at byte 160 with 80 columns but at byte 80 with
  // 40.
  return &memory_[(static_cast<size_t>(row) * columns_ + column) * 2];
}

Cell Video::cell(int column, int row) const {
  // Off the screen the answer is a default cell, a blank in attribute 0x07.
  if (!inside(column, row)) return {};
  const size_t i = (static_cast<size_t>(row) * columns_ + column) * 2;
  return {memory_[i], memory_[i + 1]};
}

void Video::set_cell(int column, int row, Cell cell) {
  if (!inside(column, row)) return;
  std::uint8_t* p = at(column, row);
  p[0] = cell.character;
  p[1] = cell.attribute;
  changed();
}

// The corners are changed in place, even when the result is false.
bool Video::clip(int& left, int& top, int& right, int& bottom) const {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, columns_ - 1);
  bottom = std::min(bottom, kRows - 1);
  return left <= right && top <= bottom;
}

void Video::scroll_up(int lines, std::uint8_t fill, int left, int top, int right, int bottom) {
  if (!clip(left, top, right, bottom)) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  // Goes from the top down so that each source row is read before it is overwritten. With rows 5
  // to 9 and `lines` 2, row 5 takes row 7, row 7 takes row 9, and rows 8 and 9 become blank.
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) {
      const int from = row + lines;
      const Cell c = from <= bottom ? cell(column, from) : Cell{' ', fill};
      std::uint8_t* p = at(column, row);
      p[0] = c.character;
      p[1] = c.attribute;
    }
  changed();
}

void Video::scroll_down(int lines, std::uint8_t fill, int left, int top, int right, int bottom) {
  if (!clip(left, top, right, bottom)) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  // The mirror of scroll_up: from the bottom up, since the sources now lie above their targets.
  for (int row = bottom; row >= top; --row)
    for (int column = left; column <= right; ++column) {
      const int from = row - lines;
      const Cell c = from >= top ? cell(column, from) : Cell{' ', fill};
      std::uint8_t* p = at(column, row);
      p[0] = c.character;
      p[1] = c.attribute;
    }
  changed();
}

void Video::write_at_cursor(Cell c, int count) {
  if (!inside(cursor_column_, cursor_row_)) return;
  const int first = cursor_row_ * columns_ + cursor_column_;
  // Cut at the end of the screen: from column 78 of row 24 with 80 columns, `first` is 1998, so a
  // count of 5 writes only two cells.
  const int last = std::min(first + count, columns_ * kRows);
  for (int i = first; i < last; ++i) {
    memory_[static_cast<size_t>(i) * 2] = c.character;
    memory_[static_cast<size_t>(i) * 2 + 1] = c.attribute;
  }
  changed();
}

void Video::write_character_at_cursor(std::uint8_t character, int count) {
  if (!inside(cursor_column_, cursor_row_)) return;
  const int first = cursor_row_ * columns_ + cursor_column_;
  const int last = std::min(first + count, columns_ * kRows);
  for (int i = first; i < last; ++i) memory_[static_cast<size_t>(i) * 2] = character;
  changed();
}

void Video::teletype(std::uint8_t character) {
  // A cursor put off the screen comes back to its nearest edge first.
  int column = std::clamp(cursor_column_, 0, columns_ - 1);
  int row = std::clamp(cursor_row_, 0, kRows - 1);
  bool line_feed = false;
  switch (character) {
    // Leaves at once: the bell neither moves the cursor nor counts as a screen change.
    case 7: ring_bell(); return;
    // Moves only, without erasing, and stops at column 0 rather than going back to the row above.
    case 8: if (column > 0) --column; break;
    case 13: column = 0; break;
    case 10: line_feed = true; break;
    default:
      at(column, row)[0] = character;
      // Wrapping happens right after the last column is filled, so a character at (79, 24) scrolls
      // the screen immediately and leaves the cursor at (0, 24).
      if (++column == columns_) {
        column = 0;
        line_feed = true;
      }
      break;
  }
  if (line_feed) {
    // After a wrap `column` is already 0, so the new row's attribute comes from the first cell of
    // the last row.
    if (row == kRows - 1)
      scroll_up(1, cell(column, row).attribute, 0, 0, columns_ - 1, kRows - 1);
    else
      ++row;
  }
  cursor_column_ = column;
  cursor_row_ = row;
  changed();
}

void Video::write_text(int column, int row, std::string_view text, std::uint8_t attr) {
  if (!inside(column, row)) return;
  const size_t first = static_cast<size_t>(row) * columns_ + column;
  // inside() guarantees that `first` is below the cell count, so this unsigned subtraction can't
  // wrap.
  const size_t n = std::min(text.size(), static_cast<size_t>(columns_) * kRows - first);
  for (size_t i = 0; i < n; ++i) {
    memory_[(first + i) * 2] = static_cast<std::uint8_t>(text[i]);
    memory_[(first + i) * 2 + 1] = attr;
  }
  changed();
}

void Video::write_characters(int column, int row, std::string_view text) {
  if (!inside(column, row)) return;
  const size_t first = static_cast<size_t>(row) * columns_ + column;
  const size_t n = std::min(text.size(), static_cast<size_t>(columns_) * kRows - first);
  for (size_t i = 0; i < n; ++i) memory_[(first + i) * 2] = static_cast<std::uint8_t>(text[i]);
  changed();
}

void Video::write_attributes(int column, int row, int count, std::uint8_t attr) {
  // A negative count must be stopped here, as the cast to size_t below would turn it into a huge
  // one.
  if (!inside(column, row) || count <= 0) return;
  const size_t first = static_cast<size_t>(row) * columns_ + column;
  const size_t n = std::min(static_cast<size_t>(count), static_cast<size_t>(columns_) * kRows - first);
  for (size_t i = 0; i < n; ++i) memory_[(first + i) * 2 + 1] = attr;
  changed();
}

std::vector<Cell> Video::save_rectangle(int left, int top, int right, int bottom) const {
  std::vector<Cell> cells;
  if (!clip(left, top, right, bottom)) return cells;
  cells.reserve(static_cast<size_t>(right - left + 1) * (bottom - top + 1));
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) cells.push_back(cell(column, row));
  return cells;
}

void Video::restore_rectangle(int left, int top, int right, int bottom,
                              std::span<const Cell> cells) {
  if (!clip(left, top, right, bottom)) return;
  // `i` runs over the clipped rectangle, so the cells line up only if clipping gives the same
  // width as when they were saved. When `cells` runs out, the remaining positions keep their
  // contents.
  size_t i = 0;
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right && i < cells.size(); ++column, ++i) {
      std::uint8_t* p = at(column, row);
      p[0] = cells[i].character;
      p[1] = cells[i].attribute;
    }
  changed();
}

std::span<std::uint8_t> Video::memory() {
  // Counted before the caller writes anything, since writes through the span can't be noticed
  // here.
  changed();
  return memory_;
}

}  // namespace platform
