// Draws a known screen through the emulated PC's video on the controlling
// terminal and waits: 'q' ends it normally, a signal otherwise. Without a
// terminal it prints the screen's cells instead, one row a line as
// character:attribute pairs in hexadecimal.
//
//   screen_probe [PID-FILE]
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/machine.h"

namespace {

void draw(platform::Video& v) {
  // Box glyphs, the note sign, the shade, blinking text.
  v.write_text(0, 0, "\xc9\xcd\xcd\xbb \x0e \xb1\xb1 \xda\xc4\xbf", 0x07);
  v.write_text(20, 0, "BLINK", 0x8E);
  // A row in each foreground colour on black, then in each background colour.
  for (int c = 0; c < 16; ++c) {
    char text[32];
    std::snprintf(text, sizeof text, "foreground %d", c);
    v.write_text(0, 1 + c, text, static_cast<std::uint8_t>(c));
  }
  for (int c = 0; c < 8; ++c) {
    char text[32];
    std::snprintf(text, sizeof text, "background %d", c);
    v.write_text(0, 17 + c, text, static_cast<std::uint8_t>(c << 4 | 0x0F));
  }
  v.set_cursor(10, 5);
  v.set_cursor_kind(platform::CursorKind::block);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Machine machine;
  platform::Pc& pc = machine.pc();
  platform::Console& console = machine.console();
  platform::Video& video = machine.video();
  platform::Display& display = machine.display();
  if (argc > 1) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }

  const platform::Display::Start start = display.take_over();
  if (start == platform::Display::Start::refused) {
    console.write_err(display.refusal() + "\n");
    return 2;
  }
  draw(video);
  if (start == platform::Display::Start::no_terminal) {
    // Run the machine a little, as a program would, then show the cells.
    for (int i = 0; i < 100; ++i) pc.poll();
    std::string text;
    for (int row = 0; row < video.rows(); ++row) {
      for (int column = 0; column < video.columns(); ++column) {
        const platform::Cell c = video.cell(column, row);
        char cell[8];
        std::snprintf(cell, sizeof cell, "%02x:%02x ", c.character, c.attribute);
        text += cell;
      }
      text += '\n';
    }
    console.write_out(text);
    return 0;
  }
  for (;;) {
    if (pc.bios_key_ready() && (pc.bios_read_key() & 0xFF) == 'q') break;
  }
  display.give_back();
  return 0;
}
