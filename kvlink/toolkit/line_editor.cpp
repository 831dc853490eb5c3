/*
 * Edits one line of text in a field that may be narrower than the text. LineEdit holds text,
 * cursor position and scroll offset and changes them by key words without touching the screen;
 * edit_line draws that state, waits for a key, hands it over and repeats until Enter or Esc.
 */
#include "kvlink/toolkit/line_editor.h"

#include <algorithm>

#include "platform/key_decoder.h"

namespace kvlink::toolkit {

namespace {

constexpr std::uint8_t kEnter = 13, kEsc = 27, kBackspace = 8, kRubout = 127;

}  // namespace

LineEditorColors line_editor_colors(const Screen& screen, const ColorTable& colors) {
  return {screen.attribute_of(colors[color::kEditor]), screen.attribute_of(colors[color::kEditorSelected]),
          screen.attribute_of(colors[color::kEditorMark])};
}

// Editing starts behind the last character. The start text is not cut to max_length; the limit
// only stops insertions.
LineEdit::LineEdit(std::string_view start, std::size_t max_length, int visible_width)
    : text_(start), max_length_(max_length), width_(static_cast<std::size_t>(std::max(visible_width, 1))) {
  position_ = text_.size();
  keep_cursor_shown();
}

void LineEdit::keep_cursor_shown() {
  // The cursor may stand after the last character, so the field shows
  // width - 1 characters left of it at most.
  if (position_ < first_shown_) first_shown_ = position_;
  // Scrolls just far enough to put the cursor in the last cell: with width 10 and position 25 the
  // first character shown is 16, and the cursor stands at offset 9.
  if (position_ >= first_shown_ + width_) first_shown_ = position_ - width_ + 1;
}

LineEdit::Outcome LineEdit::key(std::uint16_t key_word) {
  const auto character = static_cast<std::uint8_t>(key_word & 0xFF);
  const auto scan = static_cast<std::uint8_t>(key_word >> 8);
  if (character == kEnter) return Outcome::accepted;
  if (character == kEsc) return Outcome::cancelled;
  if (character == kBackspace || character == kRubout) {
    // The position steps back first, so the character left of the cursor goes; at position 0
    // nothing happens.
    if (position_ > 0) text_.erase(--position_, 1);
  } else if (character == 0) {
    switch (scan) {
      case platform::key::kLeft:
        if (position_ > 0) --position_;
        break;
      case platform::key::kRight:
        if (position_ < text_.size()) ++position_;
        break;
      case platform::key::kHome: position_ = 0; break;
      case platform::key::kEnd: position_ = text_.size(); break;
      case platform::key::kDelete:
        if (position_ < text_.size()) text_.erase(position_, 1);
        break;
      case platform::key::kInsert: inserting_ = !inserting_; break;
      default: break;
    }
  } else if (character >= ' ') {
    // Overwriting inside the text keeps its length and so works even when the text is full.
    // Inserting, or typing at the end, makes it longer and is ignored at max_length.
    if (!inserting_ && position_ < text_.size()) {
      text_[position_++] = static_cast<char>(character);
    } else if (text_.size() < max_length_) {
      text_.insert(position_++, 1, static_cast<char>(character));
    }
  }
  keep_cursor_shown();
  return Outcome::editing;
}

// Draws the whole field anew before each key, and gives the caller's cursor state back on both
// ways out.
EditResult edit_line(Toolkit& t, int column, int row, std::string_view prompt, std::string_view start,
                     std::size_t max_length, int visible_width, const LineEditorColors& colors) {
  Screen& screen = t.screen;
  const CursorState cursor = screen.cursor();
  screen.write_string(column, row, prompt, colors.prompt);
  const int field = column + static_cast<int>(prompt.size());
  LineEdit edit(start, max_length, visible_width);
  for (;;) {
    for (int i = 0; i < visible_width; ++i) {
      const std::size_t at = edit.first_shown() + static_cast<std::size_t>(i);
      // Cells past the end of the text are written as blanks, which wipes characters left over
      // after a deletion.
      const char c = at < edit.text().size() ? edit.text()[at] : ' ';
      // Control characters can only come from the start text, as LineEdit accepts none from the
      // keyboard.
      const bool control = static_cast<unsigned char>(c) < ' ';
      screen.write_string(field + i, row, std::string_view(&c, 1), control ? colors.control : colors.text);
    }
    screen.move_cursor(field + static_cast<int>(edit.position() - edit.first_shown()), row);
    screen.set_cursor_kind(edit.inserting() ? platform::CursorKind::underline : platform::CursorKind::block);
    const LineEdit::Outcome outcome = edit.key(screen.read_key());
    if (outcome == LineEdit::Outcome::editing) continue;
    screen.set_cursor_state(cursor);
    if (outcome == LineEdit::Outcome::accepted) return {edit.text(), EditEnd::accepted};
    // Esc drops the edits and returns the start text.
    return {std::string(start), EditEnd::cancelled};
  }
}

}  // namespace kvlink::toolkit
