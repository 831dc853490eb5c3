/*
 * Carries out the escape parser's requests on the toolkit's text window, the screen and the port.
 * It keeps no state of its own: cursor and attribute live in the toolkit's text object, so writes
 * and erasures set the attribute first.
 */
#include "kvlink/terminal/terminal_area.h"

#include "kvlink/startup/bottom_line.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/terminal/terminal.h"

namespace kvlink {

namespace {

constexpr std::int32_t kDiscardWaitSeconds = 5;

}  // namespace

// Takes the size from the screen as it is now, so it has to run again after a mode switch. With 25
// rows the window ends at row 24.
void TerminalArea::take_screen() {
  const toolkit::Screen& screen = k_.toolkit.screen;
  k_.toolkit.text.set_window({1, 1, screen.columns(), screen.rows() - 1});
}

void TerminalArea::write_text(std::uint8_t byte, std::uint8_t attribute) {
  k_.toolkit.text.text_attribute = attribute;
  k_.toolkit.text.write_char(byte);
}

TerminalCursor TerminalArea::cursor() const {
  return {k_.toolkit.text.cursor_column(), k_.toolkit.text.cursor_row()};
}

void TerminalArea::move_cursor(TerminalCursor place) { k_.toolkit.text.go_to(place.column, place.row); }

void TerminalArea::clear_area(std::uint8_t attribute) {
  k_.toolkit.text.text_attribute = attribute;
  k_.toolkit.text.clear();
}

void TerminalArea::clear_to_end_of_row(std::uint8_t attribute) {
  k_.toolkit.text.text_attribute = attribute;
  k_.toolkit.text.clear_to_end_of_line();
}

void TerminalArea::set_text_mode(int mode) {
  k_.toolkit.screen.set_text_mode(mode);
  // Only after the switch does the screen report its new width; the clock and bottom line are
  // drawn last, onto the new screen.
  take_screen();
  k_.toolkit.screen.set_cursor_kind(k_.settings.block_cursor ? platform::CursorKind::block
                                                             : platform::CursorKind::underline);
  place_clock(k_, k_.clock.attribute);
  draw_bottom_line(k_);
}

void TerminalArea::bell() { k_.toolkit.screen.bell(); }

void TerminalArea::send_identification() { kvlink::send_identification(*k_.port); }

void TerminalArea::discard_next_byte() { k_.port->get_char_timed(kDiscardWaitSeconds); }

}  // namespace kvlink
