// The host's text on its way to the terminal area: control characters and
// escape sequences turned into actions on a terminal state and a screen.
//
//   bytes from the host -> show_char / ansi_put -> TerminalState
//                                               -> TerminalScreen (cells, cursor)
//                                               -> TerminalLine (replies)
//
// The parser knows nothing of the port or the toolkit: tests and the fuzz
// target drive it with a screen and a line of their own.
#pragma once

#include <array>
#include <cstdint>

namespace kvlink {

// A place in the terminal area: 1-based column and row.
struct TerminalCursor {
  int column = 1;
  int row = 1;
  bool operator==(const TerminalCursor&) const = default;
};

// The terminal area as the parser sees it. The area starts as the screen
// without its last row; a text mode switch may change its width.
class TerminalScreen {
 public:
  virtual ~TerminalScreen() = default;
  // The console's text output at the cursor: CR returns to column 1, LF
  // moves down a row (scrolling the area up at its last row), BS moves left
  // (never past column 1); every other byte is shown as its glyph in
  // `attribute` and the cursor advances, going on at the start of the next
  // row (scrolling at the bottom) after the last column.
  virtual void write_text(std::uint8_t byte, std::uint8_t attribute) = 0;
  virtual TerminalCursor cursor() const = 0;
  // Only ever given a place inside the area.
  virtual void move_cursor(TerminalCursor place) = 0;
  // Blanks the whole area in `attribute` and puts the cursor at 1, 1.
  virtual void clear_area(std::uint8_t attribute) = 0;
  // Blanks from the cursor to the area's last column; the cursor stays.
  virtual void clear_to_end_of_row(std::uint8_t attribute) = 0;
  // PC text mode 0..3 (0 and 1: 40 columns, 2 and 3: 80 columns).
  virtual void set_text_mode(int mode) = 0;
  virtual void bell() = 0;
};

// What escape sequences ask of the line to the host.
class TerminalLine {
 public:
  virtual ~TerminalLine() = default;
  // The answer to ESC I.
  virtual void send_identification() = 0;
  // ESC G: waits up to 5 seconds for one more byte from the host and drops it.
  virtual void discard_next_byte() = 0;
};

constexpr int kMaxParameters = 5;
constexpr int kMaxParameterDigits = 5;
constexpr int kHistoryBytes = 10;

// Where the parser stands within a sequence.
namespace esc {
constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kAfterEsc = 1;
constexpr std::uint8_t kAfterBracket = 2;
constexpr std::uint8_t kAfterSemicolon = 3;
constexpr std::uint8_t kAfterGreater = 4;
constexpr std::uint8_t kInNumber = 5;
}  // namespace esc

struct ParameterText {
  std::array<char, kMaxParameterDigits> digits{};
  std::uint8_t length = 0;
};

struct TerminalState {
  std::uint8_t esc_state = esc::kText;
  std::array<ParameterText, kMaxParameters> parameter_texts{};
  std::array<std::int16_t, kMaxParameters> parameter_values{};
  std::uint8_t param_count = 1;  // the parameter being collected, 1..5
  std::uint16_t digit_count = 0;  // digits in the whole sequence; stops at its maximum
  std::array<std::uint8_t, kHistoryBytes> history{};
  std::uint8_t history_count = 0;  // bytes counted since the sequence began; stops at its maximum
  TerminalCursor saved_cursor;
  bool reverse = false;
  bool bold = false;
  int term_columns = 80;
  int term_rows = 24;
  std::uint8_t attribute = 0x07;  // the current text attribute

  // Ends a sequence: back to ordinary text, nothing collected.
  void reset();
};

// The identification text ESC I is answered with.
inline constexpr char kIdentification[] = "#KV1,CC,AC,CA,PB,DT";

// A byte from the host (or typed, for local echo): BEL, BS, TAB and FF act
// at once, even inside a sequence, without disturbing it; everything else,
// with its top bit cleared, goes to ansi_put. BEL rings only with `noise`.
void show_char(TerminalState& state, TerminalScreen& screen, TerminalLine& line, bool noise,
               std::uint8_t byte);

// The escape parser and screen writer, one character at a time.
void ansi_put(TerminalState& state, TerminalScreen& screen, TerminalLine& line,
              std::uint8_t character);

// Blanks from column x1 of row y1 to column x2 of row y2 in the current
// attribute; the cursor stays where it was.
void erase_region(TerminalState& state, TerminalScreen& screen, int x1, int y1, int x2, int y2);

}  // namespace kvlink
