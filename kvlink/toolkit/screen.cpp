/*
 * Carries out drawing, cursor, key and sound requests on the platform objects, turning 1-based
 * places into 0-based ones on the way. TextWindow adds console-style output on top of Screen. It
 * keeps no cursor of its own: each written character starts from the screen's real cursor, pulled
 * back into the window rectangle if need be, so a cursor move made through Screen also moves where
 * the next text goes.
 */
#include "kvlink/toolkit/screen.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

namespace kvlink::toolkit {

Screen::Screen(platform::Pc& pc, platform::Video& video, platform::Display* display)
    : pc_(pc), video_(video), display_(display) {}

void Screen::write_string(int column, int row, std::string_view text, std::uint8_t attribute) {
  // A column past the right edge has to leave here: the room worked out below could go negative
  // and, as a size_t, become huge and cut nothing.
  if (row < 1 || row > rows() || column > columns()) return;
  if (column < 1) {
    // At column -2 the skip is 3: three characters fall off the left side and the fourth lands in
    // column 1.
    const auto skip = static_cast<std::size_t>(1 - column);
    if (skip >= text.size()) return;
    text.remove_prefix(skip);
    column = 1;
  }
  // A direct write runs on into the next row on the PC; here it stops at
  // the row's end, which is all that KVLINK's screens ever ask for.
  text = text.substr(0, static_cast<std::size_t>(columns() - column + 1));
  video_.write_text(column - 1, row - 1, text, attribute);
}

void Screen::write_characters(int column, int row, std::string_view text) {
  // Unlike write_string, a start left of column 1 drops the whole text, not just its hidden part.
  if (row < 1 || row > rows() || column < 1 || column > columns()) return;
  text = text.substr(0, static_cast<std::size_t>(columns() - column + 1));
  video_.write_characters(column - 1, row - 1, text);
}

void Screen::write_attributes(int column, int row, int count, std::uint8_t attribute) {
  if (row < 1 || row > rows() || column < 1 || column > columns()) return;
  // On an 80-column screen a count of 10 from column 75 becomes 6, for columns 75 to 80.
  if (count > columns() - column + 1) count = columns() - column + 1;
  video_.write_attributes(column - 1, row - 1, count, attribute);
}

platform::Cell Screen::cell(int column, int row) const { return video_.cell(column - 1, row - 1); }

SavedRectangle Screen::save_rectangle(const Rectangle& place) const {
  return {place, video_.save_rectangle(place.left - 1, place.top - 1, place.right - 1, place.bottom - 1)};
}

void Screen::restore_rectangle(const SavedRectangle& saved) {
  const Rectangle& p = saved.place;
  // The cells fit only the rectangle they were saved from, so `place` and `cells` must stay
  // together unchanged.
  video_.restore_rectangle(p.left - 1, p.top - 1, p.right - 1, p.bottom - 1, saved.cells);
}

CursorState Screen::cursor() const {
  return {video_.cursor_column() + 1, video_.cursor_row() + 1, video_.cursor_shape()};
}

void Screen::set_cursor_state(const CursorState& state) {
  video_.set_cursor(state.column - 1, state.row - 1);
  video_.set_cursor_shape(state.shape);
}

void Screen::move_cursor(int column, int row) { video_.set_cursor(column - 1, row - 1); }

void Screen::set_cursor_kind(platform::CursorKind kind) { video_.set_cursor_kind(kind); }

void Screen::set_text_mode(int mode) { video_.set_mode(mode); }

bool Screen::key_pressed() { return pc_.bios_key_ready(); }

std::uint16_t Screen::read_key() { return pc_.bios_read_key(); }

bool Screen::put_back_key(std::uint16_t key_word) {
  platform::Keyboard& keyboard = pc_.keyboard();
  if (keyboard.full()) return false;
  keyboard.push(key_word);
  return true;
}

void Screen::bell() {
  video_.ring_bell();
  pc_.poll();
}

void Screen::tone(unsigned frequency, unsigned milliseconds) {
  if (display_ != nullptr) {
    display_->tone(pc_, frequency, milliseconds);
    return;
  }
  // Frequency 0 is a rest: no bell, but its length is still waited.
  if (frequency != 0) video_.ring_bell();
  delay(milliseconds);
}

void Screen::delay(unsigned milliseconds) {
  // The cast comes before the multiplication so that the product is not worked out in 32-bit
  // unsigned, which would overflow from 4,294,968 ms on.
  const platform::Micros until = pc_.clock().now() + static_cast<platform::Micros>(milliseconds) * 1000;
  while (pc_.clock().now() < until) pc_.poll();
}

// --- TextWindow

TextWindow::TextWindow(Screen& screen) : screen_(screen) {
  // The size is read once; a later change of text mode leaves window_ alone until set_window is
  // called.
  window_ = {1, 1, screen.columns(), screen.rows()};
}

// The cursor is not moved here; the next write brings it inside through cursor_inside.
void TextWindow::set_window(const Rectangle& place) { window_ = place; }

// Not clamped: the result can be below 1 or above width() while the cursor is outside the window.
int TextWindow::cursor_column() const { return screen_.cursor().column - window_.left + 1; }

int TextWindow::cursor_row() const { return screen_.cursor().row - window_.top + 1; }

void TextWindow::go_to(int column, int row) {
  if (column < 1 || column > width() || row < 1 || row > height()) return;
  screen_.move_cursor(window_.left + column - 1, window_.top + row - 1);
}

void TextWindow::line_feed() {
  const CursorState c = cursor_inside();
  if (c.row < window_.bottom) {
    screen_.move_cursor(c.column, c.row + 1);
    return;
  }
  screen_.video().scroll_up(1, text_attribute, window_.left - 1, window_.top - 1, window_.right - 1,
                            window_.bottom - 1);
}

// Text goes where the cursor is; a cursor that something outside the text
// window moved away first comes back to the nearest place inside it.
CursorState TextWindow::cursor_inside() {
  CursorState c = screen_.cursor();
  // std::clamp needs left <= right and top <= bottom, so set_window must get its corners in order.
  const int column = std::clamp(c.column, window_.left, window_.right);
  const int row = std::clamp(c.row, window_.top, window_.bottom);
  if (column != c.column || row != c.row) {
    screen_.move_cursor(column, row);
    c = screen_.cursor();
  }
  return c;
}

void TextWindow::write_char(std::uint8_t byte) {
  const CursorState c = cursor_inside();
  switch (byte) {
    case 13: screen_.move_cursor(window_.left, c.row); return;
    case 10: line_feed(); return;
    case 8:
      // Backspace only moves; it erases nothing and stops at the window's first column.
      if (c.column > window_.left) screen_.move_cursor(c.column - 1, c.row);
      return;
    default: break;
  }
  screen_.video().set_cell(c.column - 1, c.row - 1, {byte, text_attribute});
  if (c.column < window_.right) {
    screen_.move_cursor(c.column + 1, c.row);
    return;
  }
  // The wrap happens at once, so filling the bottom-right cell already scrolls the window. The
  // column is set first because line_feed keeps the one it finds.
  screen_.move_cursor(window_.left, c.row);
  line_feed();
}

void TextWindow::write(std::string_view text) {
  for (char c : text) write_char(static_cast<std::uint8_t>(c));
}

void TextWindow::clear() {
  // A scroll count of 0 blanks the whole rectangle, as in the BIOS scroll call.
  screen_.video().scroll_up(0, text_attribute, window_.left - 1, window_.top - 1, window_.right - 1,
                            window_.bottom - 1);
  screen_.move_cursor(window_.left, window_.top);
}

void TextWindow::clear_to_end_of_line() {
  const CursorState c = cursor_inside();
  // Cells are set directly because write_char would advance the cursor and wrap after the last
  // column.
  for (int column = c.column; column <= window_.right; ++column)
    screen_.video().set_cell(column - 1, c.row - 1, {' ', text_attribute});
}

}  // namespace kvlink::toolkit
