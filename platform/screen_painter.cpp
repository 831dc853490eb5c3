/*
 * Keeps a model of the terminal and sends only what makes it match the video. paint compares each
 * visible cell with shown_, the copy of what was last written, and passes the differences through
 * go_to for the position and put_cell for the style and glyph. style_, column_, row_ and cursor_
 * record the state the bytes so far have left the terminal in, so output that changes one of these
 * without updating it would put later cells in the wrong place or style.
 */
#include "platform/screen_painter.h"

#include "platform/cp437.h"

namespace platform {

namespace {

// PC colour number to the terminal's (ANSI) colour number.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Cells skipped between two changed cells on a row are written again rather
// than jumped over when there are at most this many of them: a cursor move
// costs about as many bytes.
constexpr int kMaxRewrite = 4;

// The mask leaves out blink and intensity, so 0x08, 0x80 and 0x88 are invisible as well as 0x00.
bool invisible_in_mono(std::uint8_t attribute) { return (attribute & 0x77) == 0; }

}  // namespace

std::string ScreenPainter::enter() const { return caps_.enter_alternate; }

std::string ScreenPainter::leave() const {
  std::string s = caps_.reset_attributes;
  s += caps_.reset_cursor_style;
  s += caps_.show_cursor;
  if (!caps_.leave_alternate.empty())
    s += caps_.leave_alternate;
  else
    s += caps_.clear;
  return s;
}

// Styles are built from a reset, because bold or blink left over from the last cell would
// otherwise stay on. On a 16-colour terminal 0x1E gives foreground 3 + 8 = 11 on background 4;
// with 8 colours it gives bold and foreground 3.
void ScreenPainter::set_style(std::uint8_t attribute, std::string& out) {
  if (style_ == attribute) return;
  style_ = attribute;
  out += caps_.reset_attributes;
  if (colour_) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const bool bright = (foreground & 0x08) != 0;
    if (bright && caps_.colours < 16) out += caps_.bold;
    if (attribute & attribute::kBlink) out += caps_.blink;
    out += caps_.foreground(kAnsiOfPc[foreground & 7] + (bright && caps_.colours >= 16 ? 8 : 0));
    out += caps_.background(kAnsiOfPc[background]);
    return;
  }
  const int foreground = attribute & 0x07;
  const int background = (attribute >> 4) & 0x07;
  // Reverse is tested before underline, so 0x71 is reversed and not underlined. 0x17 and 0x77
  // match neither case and show as normal text.
  if (background != 0 && (foreground == 0 || (background == 7 && foreground != 7)))
    out += caps_.reverse;
  else if (foreground == 1)
    out += caps_.underline;
  if (attribute & attribute::kIntensity) out += caps_.bold;
  if (attribute & attribute::kBlink) out += caps_.blink;
}

void ScreenPainter::put_cell(Cell cell, std::string& out) {
  set_style(cell.attribute, out);
  if (!colour_ && invisible_in_mono(cell.attribute))
    out += ' ';
  else
    out += utf8_of_cp437(cell.character);
  // Terminals differ in where the cursor stands after the last column is written. With 80 columns,
  // writing column 79 sets column_ to -1, which makes the next go_to send an explicit move.
  if (++column_ >= terminal_columns_) column_ = -1;  // at the margin: not known
}

void ScreenPainter::go_to(const Video& video, int column, int row, std::string& out) {
  if (row_ == row && column_ == column) return;
  if (row_ == row && column_ >= 0 && column > column_ && column - column_ <= kMaxRewrite) {
    // Write the cells in between again if they are shown already and in the
    // current style: cheaper than a move.
    bool rewrite = true;
    // With the cursor at column 10 and the target at 13, three cells are checked. One cell in
    // another style is enough to choose the move, since changing style twice would cost more than
    // it saves.
    for (int c = column_; c < column && rewrite; ++c) {
      const Cell cell = video.cell(c, row);
      rewrite = cell == shown_[static_cast<size_t>(row) * Video::kMaxColumns + c] &&
                cell.attribute == style_;
    }
    if (rewrite) {
      for (int c = column_; c < column; ++c) put_cell(video.cell(c, row), out);
      return;
    }
  }
  out += caps_.move(column, row);
  column_ = column;
  row_ = row;
}

void ScreenPainter::paint(const Video& video, int columns, int rows, std::string& out) {
  const bool colour = video.colour() && caps_.colours >= 8;
  // A change in the number of rows alone is not noticed here; the caller uses invalidate for that.
  if (video.columns() != drawn_columns_ || colour != colour_ || columns != terminal_columns_)
    full_ = true;
  terminal_columns_ = columns;
  colour_ = colour;
  // Copied because full_ is cleared below, before the loop that still needs it.
  const bool full = full_;
  if (full) {
    // The reset comes before the clear, as many terminals erase with the current background
    // colour. Clearing also homes the cursor, hence 0, 0 below, and -1 equals no attribute, so the
    // first cell sets its style.
    out += caps_.reset_attributes;
    out += caps_.clear;
    style_ = -1;
    column_ = 0;
    row_ = 0;
    drawn_columns_ = video.columns();
    full_ = false;
  }
  // Writing the bottom right corner of a terminal that wraps at once would
  // scroll it.
  const bool corner_scrolls = caps_.auto_margins && !caps_.wrap_glitch;
  const int shown_rows = std::min(rows, Video::kRows);
  const int shown_columns = std::min(columns, video.columns());
  for (int row = 0; row < shown_rows; ++row) {
    for (int column = 0; column < shown_columns; ++column) {
      const Cell cell = video.cell(column, row);
      Cell& shown = shown_[static_cast<size_t>(row) * Video::kMaxColumns + column];
      if (!full && shown == cell) continue;
      // shown is left as it was, so the corner cell is compared again at the next paint. Only the
      // terminal's own corner counts: an 80 x 25 screen on a larger terminal is drawn whole.
      if (corner_scrolls && row == rows - 1 && column == columns - 1) continue;
      go_to(video, column, row, out);
      put_cell(cell, out);
      shown = cell;
    }
  }
  // Comes last, because writing cells has moved the terminal's cursor.
  draw_cursor(video, columns, rows, out);
}

void ScreenPainter::draw_cursor(const Video& video, int columns, int rows, std::string& out) {
  const int column = video.cursor_column();
  const int row = video.cursor_row();
  const CursorKind kind = video.cursor_kind();
  const bool on_screen = column >= 0 && row >= 0 && column < video.columns() &&
                         row < Video::kRows && column < columns && row < rows;
  if (kind == CursorKind::hidden || !on_screen) {
    if (cursor_ != Shown::hidden) out += caps_.hide_cursor;
    cursor_ = Shown::hidden;
    return;
  }
  const Shown wanted = kind == CursorKind::block ? Shown::block : Shown::underline;
  if (cursor_ != wanted) {
    if (cursor_ == Shown::hidden || cursor_ == Shown::unknown) out += caps_.show_cursor;
    // Without a style template, block is the terminal's "very visible" cursor, and going back from
    // block to underline needs the normal cursor sent again. From hidden to underline, the
    // show_cursor above is already enough.
    if (!caps_.cursor_style_template.empty())
      out += caps_.cursor_style(wanted == Shown::block);
    else if (wanted == Shown::block)
      out += caps_.visible_cursor;
    else if (cursor_ == Shown::block)
      out += caps_.show_cursor;
    cursor_ = wanted;
  }
  if (column_ != column || row_ != row) {
    out += caps_.move(column, row);
    column_ = column;
    row_ = row;
  }
}

}  // namespace platform
