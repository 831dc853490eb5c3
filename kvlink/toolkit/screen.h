// KVLINK's text-screen toolkit: everything the program does with the screen,
// the keys, the tone and short pauses, on the platform's text video, its
// keyboard and its display. Positions are 1-based (column, row), row 1 at
// the top, as the rest of KVLINK counts; the platform's 0-based ones stay
// inside this folder.
//
// The toolkit also keeps the "text window": the rectangle that text output,
// clearing and scrolling work in, and the current text attribute, as the
// terminal area and the framed windows use them (see TextWindow).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kvlink/startup/colors.h"
#include "platform/video.h"

namespace platform {
class Display;
class Pc;
}  // namespace platform

namespace kvlink::toolkit {

struct Rectangle {
  int left = 1, top = 1, right = 80, bottom = 25;  // corners included
  bool operator==(const Rectangle&) const = default;
};

// The cells of a screen rectangle, kept to be put back.
struct SavedRectangle {
  Rectangle place;
  std::vector<platform::Cell> cells;
};

struct CursorState {
  int column = 1, row = 1;
  platform::CursorShape shape;
  bool operator==(const CursorState&) const = default;
};

class Screen {
 public:
  // `display` may be null (no terminal, or a test): the bell and the tone
  // are then kept in the video's bell count, and the tone's length waited.
  Screen(platform::Pc& pc, platform::Video& video, platform::Display* display);

  int columns() const { return video_.columns(); }
  int rows() const { return video_.rows(); }
  // Whether the screen shows monochrome: a black-and-white terminal or mode.
  bool monochrome() const { return !video_.colour(); }
  // The colour-or-monochrome choice of a colour pair for this screen.
  std::uint8_t attribute_of(ColorPair pair) const { return pair.choose(monochrome()); }

  // --- Direct writes, cut at the screen's edge.
  void write_string(int column, int row, std::string_view text, std::uint8_t attribute);
  // Characters only: each cell keeps its attribute.
  void write_characters(int column, int row, std::string_view text);
  // Attributes only: `count` cells from the place take `attribute`.
  void write_attributes(int column, int row, int count, std::uint8_t attribute);
  platform::Cell cell(int column, int row) const;

  // --- Rectangles.
  SavedRectangle save_rectangle(const Rectangle& place) const;
  void restore_rectangle(const SavedRectangle& saved);
  // The whole screen as it is now, and back.
  SavedRectangle save_screen() const { return save_rectangle({1, 1, columns(), rows()}); }

  // --- The cursor.
  CursorState cursor() const;
  void set_cursor_state(const CursorState& state);
  void move_cursor(int column, int row);
  void set_cursor_kind(platform::CursorKind kind);

  // --- Text modes (0..3, as the BIOS numbers them).
  void set_text_mode(int mode);

  // --- Keys, through the BIOS keyboard. A key word has the scan code in its
  // high byte and the character code in its low byte (0: an extended key).
  bool key_pressed();
  std::uint16_t read_key();  // waits for one
  // Puts a key back at the end of the keyboard queue; false when full.
  bool put_back_key(std::uint16_t key_word);

  // --- Sound and time.
  void bell();
  void tone(unsigned frequency, unsigned milliseconds);
  void delay(unsigned milliseconds);

  platform::Video& video() { return video_; }
  platform::Pc& pc() { return pc_; }

 private:
  platform::Pc& pc_;
  platform::Video& video_;
  platform::Display* display_;
};

// Text output in a rectangle of the screen, as the console's text output
// does it: the cursor advances, wraps after the window's last column and
// scrolls the window at its last row. Positions given to it and read from it
// count from the window's top-left corner (1, 1).
class TextWindow {
 public:
  explicit TextWindow(Screen& screen);

  void set_window(const Rectangle& place);
  const Rectangle& window() const { return window_; }
  int width() const { return window_.right - window_.left + 1; }
  int height() const { return window_.bottom - window_.top + 1; }

  std::uint8_t text_attribute = 0x07;

  // CR, LF, BS as the console treats them; every other byte as its glyph.
  void write_char(std::uint8_t byte);
  void write(std::string_view text);
  // The whole window blank in the text attribute, the cursor at 1, 1.
  void clear();
  // Blanks from the cursor to the window's last column; the cursor stays.
  void clear_to_end_of_line();
  // Inside the window only; a place outside leaves the cursor where it is.
  void go_to(int column, int row);
  int cursor_column() const;
  int cursor_row() const;

 private:
  void line_feed();
  CursorState cursor_inside();

  Screen& screen_;
  Rectangle window_;
};

}  // namespace kvlink::toolkit
