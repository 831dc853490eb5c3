/*
 * Turns the host's bytes into screen actions through a state machine kept in TerminalState.
 * show_char clears the top bit, acts on four control characters itself and passes the rest to
 * ansi_put, which follows esc_state from ESC over "[" and the parameters to the final byte. That
 * byte turns the collected digits into parameter_values, control_sequence acts on them, and
 * reset() returns to plain text. Attribute, saved cursor and column count outlive a sequence, so
 * later ones build on them.
 */
#include "kvlink/terminal/escape_parser.h"

#include <cstddef>
#include <limits>

namespace kvlink {

namespace {

constexpr std::uint8_t kBel = 7;
constexpr std::uint8_t kBs = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kFf = 12;
constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kIntensity = 0x08;

// ANSI colours 0..7 as PC colours.
constexpr std::uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool inside(const TerminalState& s, int column, int row) {
  return column >= 1 && column <= s.term_columns && row >= 1 && row <= s.term_rows;
}

// A cursor move to a place outside the area is not carried out.
void move_to(const TerminalState& s, TerminalScreen& screen, int column, int row) {
  if (inside(s, column, row)) screen.move_cursor({column, row});
}

// A move that would leave the area is dropped whole, not cut short at the edge: ten rows up from
// row 4 gives row -6, and the cursor stays on row 4.
void move_by(const TerminalState& s, TerminalScreen& screen, int columns, int rows) {
  const TerminalCursor c = screen.cursor();
  move_to(s, screen, c.column + columns, c.row + rows);
}

// An empty text, or one beyond the 16-bit range, counts as 1.
std::int16_t parameter_value(const ParameterText& text) {
  if (text.length == 0) return 1;
  int value = 0;
  // At most five digits were kept, so the sum stays within 99999 and cannot overflow an int; 40000
  // is above 32767 and gives 1.
  for (int i = 0; i < text.length; ++i) value = value * 10 + (text.digits[static_cast<std::size_t>(i)] - '0');
  return value > std::numeric_limits<std::int16_t>::max() ? 1 : static_cast<std::int16_t>(value);
}

std::uint8_t swap_nibbles(std::uint8_t a) { return static_cast<std::uint8_t>((a << 4) | (a >> 4)); }

// Works through the parameters from left to right. While reverse is on, s.attribute holds the
// swapped colours, so each pass swaps them back, changes them and swaps again. From 0x07, "7"
// gives 0x70; a following "31" works on 0x07, makes it 0x04 and stores 0x40.
void apply_attributes(TerminalState& s) {
  for (int i = 0; i < s.param_count; ++i) {
    const int value = s.parameter_values[static_cast<std::size_t>(i)];
    if (s.reverse) s.attribute = swap_nibbles(s.attribute);
    const std::uint8_t fg = s.attribute & 0x0F;
    const std::uint8_t bg = s.attribute & 0xF0;
    if (value == 0) {
      s.attribute = 0x07;
      s.reverse = false;
      s.bold = false;
    } else if (value == 1 || value == 4) {
      s.bold = true;
    } else if (value == 7) {
      s.reverse = true;
    } else if (value == 8) {
      s.attribute = 0x00;
    } else if (value == 27) {
      s.reverse = false;
    } else if (value >= 30 && value <= 37) {
      s.attribute = static_cast<std::uint8_t>(bg | kPcColor[value - 30]);
    } else if (value >= 40 && value <= 47) {
      s.attribute = static_cast<std::uint8_t>(fg | kPcColor[value - 40] << 4);
    }
    if (s.reverse) s.attribute = swap_nibbles(s.attribute);
    // Comes after the swap so that the bit brightens the colour shown as foreground. It is set
    // again on each pass because 30 to 37 rebuild the foreground without it: under bold, "31" on
    // black gives 0x04, then 0x0C.
    if (s.bold) s.attribute |= kIntensity;
  }
}

// Acts on the one character after ESC; an unknown one is swallowed without being shown. The caller
// resets the state afterwards.
void single_character_escape(TerminalState& s, TerminalScreen& screen, TerminalLine& line,
                             std::uint8_t c) {
  switch (c) {
    case 'A': move_by(s, screen, 0, -1); break;
    case 'B': move_by(s, screen, 0, 1); break;
    case 'C': move_by(s, screen, 1, 0); break;
    case 'D': move_by(s, screen, -1, 0); break;
    case 'I': line.send_identification(); break;
    case 'G': line.discard_next_byte(); break;
    case 'j': screen.clear_area(s.attribute); break;
    default: break;
  }
}

// Expects parameter_values freshly filled by ansi_put, where a parameter not given is 1: a bare
// ESC [ H goes to 1, 1 and a bare ESC [ A moves up one row.
void control_sequence(TerminalState& s, TerminalScreen& screen, std::uint8_t final) {
  const int p1 = s.parameter_values[0];
  const int p2 = s.parameter_values[1];
  // J and K without any digit mean 0, not the usual 1.
  const int erase = s.digit_count == 0 ? 0 : p1;
  const TerminalCursor c = screen.cursor();
  switch (final) {
    case 'H':
    // The host sends the row first, move_to takes the column first: "5;10H" goes to column 10 of
    // row 5.
    case 'f': move_to(s, screen, p2, p1); break;
    case 'A': move_by(s, screen, 0, -p1); break;
    case 'B': move_by(s, screen, 0, p1); break;
    case 'C': move_by(s, screen, p1, 0); break;
    case 'D': move_by(s, screen, -p1, 0); break;
    case 'J':
      if (erase == 0) erase_region(s, screen, c.column, c.row, s.term_columns, s.term_rows);
      else if (erase == 1) erase_region(s, screen, 1, 1, c.column, c.row);
      else if (erase == 2) screen.clear_area(s.attribute);
      break;
    case 'K':
      if (erase == 0) erase_region(s, screen, c.column, c.row, s.term_columns, c.row);
      else if (erase == 1) erase_region(s, screen, 1, c.row, c.column, c.row);
      else if (erase == 2) erase_region(s, screen, 1, c.row, s.term_columns, c.row);
      break;
    case 'h':
      if (p1 >= 0 && p1 <= 3) {
        // The width must follow the mode, since inside() and erase_region measure against it.
        s.term_columns = p1 <= 1 ? 40 : 80;
        screen.set_text_mode(p1);
      }
      break;
    case 'm': apply_attributes(s); break;
    case 's': s.saved_cursor = c; break;
    // Checked against the present area: a cursor saved at column 60 is not restored once the area
    // is 40 columns wide.
    case 'u': move_to(s, screen, s.saved_cursor.column, s.saved_cursor.row); break;
    default: break;
  }
}

// The bytes of an abandoned sequence are shown as text: those kept after its
// ESC, in the order they came, so the user sees what the host sent.
void show_abandoned(TerminalState& s, TerminalScreen& screen) {
  // The count runs on past the ten bytes stored, so it is capped before it serves as an index.
  // Entry 0 is the ESC itself and is skipped: ESC [ 1 ; ; shows "[1;;".
  const int kept = s.history_count < kHistoryBytes ? s.history_count : kHistoryBytes;
  for (int i = 1; i < kept; ++i) screen.write_text(s.history[static_cast<std::size_t>(i)], s.attribute);
}

// A ";" or ">" starts the next parameter; the sequence breaks off at the
// same separator twice in a row, or at a sixth parameter.
bool separator(TerminalState& s, std::uint8_t state) {
  // A digit in between changes esc_state, so "1;2;" passes and "1;;" fails, while ";>" passes too.
  // The limit keeps param_count - 1 a valid index into parameter_texts.
  if (s.esc_state == state || s.param_count >= kMaxParameters) return false;
  s.esc_state = state;
  ++s.param_count;
  return true;
}

}  // namespace

// param_count restarts at 1, not 0, because ansi_put stores digits at param_count - 1.
// parameter_values may keep old numbers, as they are all rewritten before the next use.
void TerminalState::reset() {
  esc_state = esc::kText;
  param_count = 1;
  digit_count = 0;
  parameter_texts = {};
  history_count = 0;
}

void show_char(TerminalState& state, TerminalScreen& screen, TerminalLine& line, bool noise,
               std::uint8_t byte) {
  // With the top bit gone, 0x9B arrives as 27 and starts an escape sequence.
  const auto c = static_cast<std::uint8_t>(byte & 0x7F);
  switch (c) {
    case kBel:
      if (noise) screen.bell();
      break;
    case kBs:
      // Rubs out the character to the left: step back, blank the cell, step back again, as the
      // blank moved the cursor on.
      screen.write_text(kBs, state.attribute);
      screen.write_text(' ', state.attribute);
      screen.write_text(kBs, state.attribute);
      break;
    case kTab:
      // Tab stops are the columns divisible by 8. From column 3 the loop writes five blanks and
      // ends at 8; from 8 this first blank leaves the stop, so that the loop goes on to 16.
      if (screen.cursor().column % 8 == 0) screen.write_text(' ', state.attribute);
      while (screen.cursor().column % 8 != 0) screen.write_text(' ', state.attribute);
      break;
    case kFf: screen.clear_area(state.attribute); break;
    default: ansi_put(state, screen, line, c); break;
  }
}

void ansi_put(TerminalState& s, TerminalScreen& screen, TerminalLine& line, std::uint8_t character) {
  // The history holds the sequence from its ESC on, so that text before it
  // cannot push the sequence out of the bytes kept.
  if (s.esc_state == esc::kText && character == kEsc) s.history_count = 0;
  if (s.history_count < kHistoryBytes) s.history[s.history_count] = character;
  // Stops at 255, since a wrap to 0 would let later bytes overwrite the start of the sequence.
  if (s.history_count < std::numeric_limits<std::uint8_t>::max()) ++s.history_count;

  switch (s.esc_state) {
    case esc::kText:
      if (character == kEsc) s.esc_state = esc::kAfterEsc;
      else screen.write_text(character, s.attribute);
      return;
    case esc::kAfterEsc:
      if (character == '[') {
        s.esc_state = esc::kAfterBracket;
        return;
      }
      single_character_escape(s, screen, line, character);
      s.reset();
      return;
    // The states after "[" share the code below: a digit, a separator, or a final byte.
    default: break;
  }
  if (character >= '0' && character <= '9') {
    // A wrap to 0 would make J and K take a very long number for no number at all.
    if (s.digit_count < std::numeric_limits<std::uint16_t>::max()) ++s.digit_count;
    ParameterText& text = s.parameter_texts[static_cast<std::size_t>(s.param_count - 1)];
    // Digits after the fifth are dropped but the sequence goes on: "123456" counts as 12345.
    if (text.length < kMaxParameterDigits) text.digits[text.length++] = static_cast<char>(character);
    s.esc_state = esc::kInNumber;
    return;
  }
  if (character == ';' || character == '>') {
    if (!separator(s, character == ';' ? esc::kAfterSemicolon : esc::kAfterGreater)) {
      show_abandoned(s, screen);
      s.reset();
    }
    return;
  }
  // Any other byte ends the sequence, known or not. All five values are set, so that none is left
  // over from the sequence before.
  for (int i = 0; i < kMaxParameters; ++i)
    s.parameter_values[static_cast<std::size_t>(i)] = parameter_value(s.parameter_texts[static_cast<std::size_t>(i)]);
  control_sequence(s, screen, character);
  s.reset();
}

// Covers the cells in reading order, not a rectangle: from column 10 of row 5 to column 80 of row
// 24 it blanks row 5 from column 10 and the rows below in full.
void erase_region(TerminalState& s, TerminalScreen& screen, int x1, int y1, int x2, int y2) {
  const TerminalCursor saved = screen.cursor();
  // A run that reaches the area's last column is cleared to the end of the
  // row; a shorter one is written over with blanks, which never reach the
  // last column and so never wrap or scroll.
  const auto blank_run = [&](int row, int from, int to) {
    if (from > to || !inside(s, from, row)) return;
    screen.move_cursor({from, row});
    if (to >= s.term_columns) {
      screen.clear_to_end_of_row(s.attribute);
      return;
    }
    for (int column = from; column <= to; ++column) screen.write_text(' ', s.attribute);
  };
  if (y1 == y2) {
    blank_run(y1, x1, x2);
  } else {
    blank_run(y1, x1, s.term_columns);
    for (int row = y1 + 1; row < y2; ++row) blank_run(row, 1, s.term_columns);
    blank_run(y2, 1, x2);
  }
  screen.move_cursor(saved);
}

}  // namespace kvlink
