// The one-line editor: a text edited in place on one screen row, after an
// optional prompt, in a field of a given visible width that scrolls
// sideways when the text is longer.
//
// Keys: Enter accepts; Esc cancels and gives back the starting text; Left,
// Right, Home and End move; Backspace deletes left of the cursor, Delete
// under it; Insert switches between inserting (the start, with an underline
// cursor) and overwriting (a block cursor). Characters beyond the maximum
// length are refused; other keys do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kvlink/toolkit/window.h"

namespace kvlink::toolkit {

struct LineEditorColors {
  std::uint8_t prompt;
  std::uint8_t text;
  std::uint8_t control;  // control characters within the text
};

// The editor's colours from the colour table: entries 1 (the prompt), 7
// (the text) and 10 (control characters in it).
LineEditorColors line_editor_colors(const Screen& screen, const ColorTable& colors);

enum class EditEnd { accepted, cancelled };

struct EditResult {
  std::string text;
  EditEnd end;
};

// The editor's state and its answer to one key, apart from the screen.
class LineEdit {
 public:
  LineEdit(std::string_view start, std::size_t max_length, int visible_width);

  enum class Outcome { editing, accepted, cancelled };
  Outcome key(std::uint16_t key_word);

  const std::string& text() const { return text_; }
  std::size_t position() const { return position_; }  // the cursor, 0 = before the first character
  std::size_t first_shown() const { return first_shown_; }
  bool inserting() const { return inserting_; }

 private:
  void keep_cursor_shown();

  std::string text_;
  std::size_t max_length_;
  std::size_t width_;
  std::size_t position_ = 0;
  std::size_t first_shown_ = 0;
  bool inserting_ = true;
};

// Runs the editor on the screen at (column, row) until Enter or Esc; the
// cursor's place and shape are given back afterwards.
EditResult edit_line(Toolkit& t, int column, int row, std::string_view prompt, std::string_view start,
                     std::size_t max_length, int visible_width, const LineEditorColors& colors);

}  // namespace kvlink::toolkit
