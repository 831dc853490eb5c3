// The status window on the real terminal, for the layout test: a screen of
// known cells, then (at a key) the status window with a value in every
// field, then (at a key) the window closed again, and at a last key the end.
#include <cstdio>
#include <memory>
#include <string>

#include "kvlink/port/com_port.h"
#include "kvlink/startup/colors.h"
#include "kvlink/startup/settings.h"
#include "kvlink/status/screen_status_window.h"
#include "kvlink/toolkit/window.h"
#include "platform/machine.h"

namespace {

// Every cell a letter in its own colours, none blinking.
void draw_background(platform::Video& video) {
  for (int row = 0; row < video.rows(); ++row) {
    for (int column = 0; column < video.columns(); ++column) {
      const auto character = static_cast<std::uint8_t>('a' + (column + 3 * row) % 26);
      const auto foreground = static_cast<std::uint8_t>((column + row) % 15 + 1);
      const auto background = static_cast<std::uint8_t>(row % 8 == foreground % 8 ? (row + 1) % 8 : row % 8);
      video.set_cell(column, row, {character, platform::attribute::make(foreground, background)});
    }
  }
}

}  // namespace

int main() {
  platform::Machine machine;
  platform::Display& display = machine.display();
  if (display.take_over() == platform::Display::Start::refused) {
    std::fprintf(stderr, "status_probe: %s\n", display.refusal().c_str());
    return 1;
  }
  kvlink::toolkit::Toolkit toolkit(machine.pc(), machine.video(), &display);
  kvlink::ColorTable colors;
  kvlink::Settings settings;
  settings.noise = false;
  std::unique_ptr<kvlink::ComPort> no_port;
  kvlink::ScreenStatusWindow status(toolkit, colors, settings, no_port);

  draw_background(machine.video());
  machine.video().set_cursor(10, 5);
  toolkit.screen.read_key();

  status.status_window_open();
  status.status_show_text(0, "Host->Remote(DL)");
  status.status_show_text(1, "C:\\DL\\README.TXT");
  status.status_show_text(2, "Binary");
  status.status_show_text(3, "Resuming Download");
  status.status_show_text(4, "Choose by letter");
  const std::int32_t values[] = {12345, 678, 11111, 0, 123456, 0, 99999, 0, 960, 912, 307, 3907, 42, 43, 3, 1, 95};
  for (int field = 5; field <= 21; ++field) status.status_show_number(field, values[field - 5]);
  toolkit.screen.read_key();

  status.status_window_close(false);
  toolkit.screen.read_key();
  display.give_back();
  return 0;
}
