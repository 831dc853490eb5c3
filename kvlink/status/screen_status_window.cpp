/*
 * Shows a transfer's progress in a framed window and turns keys and carrier loss into abort
 * requests. status_window_open draws the frame and labels, the show methods then fill single
 * fields, and status_window_close sounds the alarm and removes the window. If the window cannot be
 * opened, showing and closing do nothing, while check_abort still works. Settings is shared with
 * the rest of the program, so its noise and modem line switches take effect here at each use.
 */
#include "kvlink/status/screen_status_window.h"

#include "kvlink/port/com_port.h"
#include "kvlink/status/status_fields.h"
#include "kvlink/toolkit/text.h"

namespace kvlink {

namespace {

constexpr const char* kTitle = " B/B+ Protocol in Progress ";
constexpr unsigned kAlarmHz = 700;
constexpr unsigned kAlarmMs = 100;
constexpr unsigned kKeyPollMs = 500;
constexpr unsigned kCloseMs = 2000;
constexpr std::size_t kMessageWidth = 72;
constexpr std::uint8_t kEsc = 0x1B;

}  // namespace

std::uint8_t ScreenStatusWindow::attribute(ColorPair pair) const { return toolkit_.screen.attribute_of(pair); }

void ScreenStatusWindow::status_window_open() {
  window_ = toolkit::open_window(toolkit_, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, colors_, kTitle);
  if (!window_) return;  // the transfer runs without a window
  toolkit_.screen.set_cursor_kind(platform::CursorKind::hidden);
  const std::uint8_t labels = attribute(colors_[color::kWindowBody]);
  for (const StatusLabel& l : status_labels)
    toolkit_.screen.write_string(status_column(l.x), status_row(l.y), l.text, labels);
}

// Ignores a field number outside the table, so callers need not check.
void ScreenStatusWindow::status_show_text(int field, std::string_view text) {
  if (!shown() || field < 0 || field >= status_field::kCount) return;
  const StatusField& f = status_fields[static_cast<size_t>(field)];
  const std::uint8_t colour = attribute(field_color(field, colors_));
  const int column = status_column(f.x);
  const int row = status_row(f.y);
  // Blanks the whole field first, so that "99" written over "100" leaves no stray digit.
  toolkit_.screen.write_string(column, row, std::string(static_cast<size_t>(f.width), ' '), colour);
  // Not cut to the field: a long text runs on into the next columns.
  if (field == status_field::kMessage) {
    toolkit_.screen.write_string(column, row, toolkit::centre(text, kMessageWidth), colour);
  } else {
    toolkit_.screen.write_string(column, row, text, colour);
  }
}

void ScreenStatusWindow::status_show_number(int field, std::int32_t value) {
  if (!shown() || field < 0 || field >= status_field::kCount) return;
  status_show_text(field, status_number_text(field, value));
}

void ScreenStatusWindow::sound_alarm() {
  if (settings_.noise) toolkit_.screen.tone(kAlarmHz, kAlarmMs);
}

// With wait set, the alarm repeats about twice a second until a key comes; otherwise it sounds
// once and the window stays for 2 seconds more.
void ScreenStatusWindow::status_window_close(bool wait) {
  if (!shown()) return;
  toolkit::Screen& screen = toolkit_.screen;
  if (wait) {
    status_show_text(status_field::kPrompt, toolkit::centre("Press any key:", kMessageWidth));
    // The key that ends the wait is taken and not acted on.
    for (;;) {
      sound_alarm();
      if (screen.key_pressed()) break;
      screen.delay(kKeyPollMs);
      // Tested again after the pause, so that a key pressed meanwhile does not set off another
      // alarm.
      if (screen.key_pressed()) break;
    }
    screen.read_key();
  } else {
    sound_alarm();
    screen.delay(kCloseMs);
  }
  toolkit::close_window(toolkit_, std::move(window_));
}

// Takes at most one key per call and never waits for one. Lost carrier counts as insisting at once
// and leaves the keyboard unread, unless modem lines are off. Otherwise the first and second Esc
// give kEsc and the third gives kInsist; other keys are dropped without resetting the count.
int ScreenStatusWindow::check_abort() {
  if (settings_.modem_lines && port_ && !port_->carrier_detect()) return abort_request::kInsist;
  toolkit::Screen& screen = toolkit_.screen;
  if (!screen.key_pressed()) return abort_request::kNone;
  const auto character = static_cast<std::uint8_t>(screen.read_key() & 0xFF);
  if (character != kEsc) return abort_request::kNone;
  // Stops at 65535 instead of wrapping, so later presses still insist.
  if (esc_presses_ < 0xFFFF) ++esc_presses_;
  return esc_presses_ >= 3 ? abort_request::kInsist : abort_request::kEsc;
}

}  // namespace kvlink
