// What a terminal can do and the bytes that make it do it, taken from the
// terminfo database (output only: keys are read by the platform's keyboard).
#pragma once

#include <string>

namespace platform {

struct TerminalCaps {
  // Loads the capabilities of terminal type `type` (null: $TERM). False,
  // with `error` telling why, when there is no usable description: none for
  // the type, or one that cannot place the cursor.
  static bool load(const char* type, TerminalCaps& caps, std::string& error);

  std::string type;
  int colours = 0;               // 0 when the terminal has no colours
  bool auto_margins = false;     // writing the last column wraps...
  bool wrap_glitch = false;      // ...unless the wrap waits for the next character
  // Fixed sequences (empty when the terminal has none).
  std::string enter_alternate;   // alternate screen on
  std::string leave_alternate;   // and off
  std::string clear;             // clear the screen, cursor home
  std::string reset_attributes;
  std::string bold, blink, reverse, underline;
  std::string hide_cursor, show_cursor, visible_cursor;
  std::string reset_cursor_style;
  std::string bell;
  // Parameterised sequences, kept as their terminfo templates.
  std::string move_template;         // row, column (0-based)
  std::string foreground_template;   // colour 0..colours-1 in ANSI order
  std::string background_template;
  std::string cursor_style_template;  // the DEC cursor style number

  std::string move(int column, int row) const;
  std::string foreground(int ansi_colour) const;
  std::string background(int ansi_colour) const;
  // A blinking block or a blinking underline, as the PC's cursor blinks.
  std::string cursor_style(bool block) const;
};

}  // namespace platform
