// Turns the text video into the bytes that show it on a terminal, writing
// only the cells that changed since the last drawing: code page 437 glyphs
// as UTF-8, the PC's 16 colours as the terminal's (intensity as the bright
// colours, or as bold where the terminal has only 8), blink as blink, and
// the cursor's place, visibility and shape. A monochrome screen shows the
// attributes as a monochrome adapter does: 0x70 reversed, 0x01 underlined,
// the intensity bit bold, 0x00 invisible.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal_caps.h"
#include "platform/video.h"

namespace platform {

class ScreenPainter {
 public:
  explicit ScreenPainter(const TerminalCaps& caps) : caps_(caps) {}

  // What takes the terminal over (the alternate screen) and what gives it
  // back as it was (attributes reset, the cursor visible in its own shape,
  // the main screen again; a terminal without an alternate screen is
  // cleared instead).
  std::string enter() const;
  std::string leave() const;

  // Appends the bytes that bring a terminal of `columns` x `rows` from the
  // last drawing to what `video` shows now: the screen at the top left, cut
  // to the terminal's size. Nothing is appended when nothing changed.
  void paint(const Video& video, int columns, int rows, std::string& out);
  // The next paint clears the terminal and draws every cell (a resize, a
  // return from a stop, a terminal whose contents are unknown).
  void invalidate() { full_ = true; }

 private:
  void go_to(const Video& video, int column, int row, std::string& out);
  void set_style(std::uint8_t attribute, std::string& out);
  void put_cell(Cell cell, std::string& out);
  void draw_cursor(const Video& video, int columns, int rows, std::string& out);

  const TerminalCaps& caps_;
  bool full_ = true;
  bool colour_ = true;             // how the shown cells were drawn
  int drawn_columns_ = 0;
  std::array<Cell, size_t{Video::kMaxColumns} * Video::kRows> shown_{};
  int style_ = -1;                 // attribute the terminal draws in; -1 its own
  int column_ = -1, row_ = -1;     // the terminal's cursor; -1 not known
  int terminal_columns_ = 0;
  enum class Shown { unknown, hidden, underline, block };
  Shown cursor_ = Shown::unknown;
};

}  // namespace platform
