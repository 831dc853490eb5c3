// The PC's text video: the memory of an 80x25 (or 40x25) screen of
// character and attribute cells, the cursor, the text modes 0 to 3 and the
// BIOS video services (interrupt 0x10) over them.
//
// A program writes the screen as a PC program does: through the BIOS
// services below or straight into the text memory. Nothing here draws; a
// Display (platform/display.h) shows the memory on the real terminal at the
// machine's poll points, and without a terminal the memory is simply kept,
// so a test reads back what the program wrote.
//
// Positions are 0-based (column, row) with row 0 at the top, as the BIOS
// counts; a program that counts from 1 subtracts 1. Only display page 0
// exists. Writes outside the screen are dropped.
//
// The attribute byte is the PC's: bits 0-2 the foreground colour, bit 3 its
// intensity, bits 4-6 the background colour, bit 7 blink. Colours are the
// PC's 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light
// grey (8 to 15 their bright forms).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

namespace attribute {
constexpr std::uint8_t kIntensity = 0x08;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t make(std::uint8_t foreground, std::uint8_t background) {
  return static_cast<std::uint8_t>((background & 0x0F) << 4 | (foreground & 0x0F));
}
}  // namespace attribute

// The cursor as the CRT controller draws it: scan lines `start` to `end` of
// the 8-line character cell; bit 5 of `start` hides it.
struct CursorShape {
  std::uint8_t start = 6;
  std::uint8_t end = 7;
  bool operator==(const CursorShape&) const = default;
};

enum class CursorKind { hidden, underline, block };

class Video {
 public:
  static constexpr int kRows = 25;
  static constexpr int kMaxColumns = 80;
  static constexpr CursorShape kUnderline{6, 7};
  static constexpr CursorShape kBlock{0, 7};
  static constexpr CursorShape kHidden{0x20, 0};

  Video();

  // --- What kind of display the machine has. The display says whether the
  // terminal shows colours (and whether the user asked for none); the
  // program asks `colour()`, which is also false in the black-and-white
  // modes 0 and 2. A program chooses its colour or monochrome attributes
  // by it.
  void set_colour_display(bool colour);
  bool colour_display() const { return colour_display_; }
  bool colour() const { return colour_display_ && (mode_ == 1 || mode_ == 3); }

  // --- BIOS video services.
  // Function 0x00: modes 0 and 1 have 40 columns, 2 and 3 have 80; 0 and 2
  // are black and white. Setting a mode clears the screen to blanks in
  // attribute 0x07, homes the cursor and makes it an underline. Other
  // modes are not supported and change nothing (the call answers false).
  bool set_mode(int mode);
  // Function 0x0F.
  int mode() const { return mode_; }
  int columns() const { return columns_; }
  int rows() const { return kRows; }
  // Function 0x01.
  void set_cursor_shape(CursorShape shape);
  // Function 0x02. A position off the screen is allowed and hides the
  // cursor, as on the PC.
  void set_cursor(int column, int row);
  // Function 0x03.
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  CursorShape cursor_shape() const { return cursor_shape_; }
  // The shape as a program means it: hidden (bit 5, or a start line below
  // the end line), a block (four scan lines or more) or an underline.
  CursorKind cursor_kind() const;
  void set_cursor_kind(CursorKind kind);
  // Functions 0x06 and 0x07: scroll the rectangle from (left, top) to
  // (right, bottom), corners included, up or down by `lines`, filling the
  // rows that come in with blanks in `fill`. `lines` 0 (or at least the
  // rectangle's height) blanks the whole rectangle.
  void scroll_up(int lines, std::uint8_t fill, int left, int top, int right, int bottom);
  void scroll_down(int lines, std::uint8_t fill, int left, int top, int right, int bottom);
  // Function 0x08.
  Cell read_at_cursor() const { return cell(cursor_column_, cursor_row_); }
  // Function 0x09: `count` copies from the cursor on, the cursor stays.
  void write_at_cursor(Cell cell, int count = 1);
  // Function 0x0A: characters only, each cell keeps its attribute.
  void write_character_at_cursor(std::uint8_t character, int count = 1);
  // Function 0x0E, teletype output: BEL rings the bell, BS moves left, CR to
  // column 0, LF down a row; any other character is written keeping the
  // cell's attribute and the cursor advances, continuing on the next row.
  // Moving down from the last row scrolls the whole screen up, the new row
  // taking the attribute of the cell at the cursor.
  void teletype(std::uint8_t character);

  // --- Direct access to the text memory, as a program writes segment
  // 0xB800: row after row of `columns()` cells, so a write that runs past a
  // row's end continues on the next row, and one past the screen's end is cut.
  Cell cell(int column, int row) const;
  void set_cell(int column, int row, Cell cell);
  // Characters with one attribute.
  void write_text(int column, int row, std::string_view text, std::uint8_t attribute);
  // Characters only: the cells keep their attributes.
  void write_characters(int column, int row, std::string_view text);
  // Attributes only: `count` cells take `attribute`, their characters stay.
  void write_attributes(int column, int row, int count, std::uint8_t attribute);
  // The cells of a rectangle (corners included), row by row, and the way
  // back. A rectangle that reaches past the screen is cut to it; restoring
  // takes the cells in the order saving gave them.
  std::vector<Cell> save_rectangle(int left, int top, int right, int bottom) const;
  void restore_rectangle(int left, int top, int right, int bottom, std::span<const Cell> cells);
  // The raw memory: character, attribute, character, ... Taking the
  // writable view counts as a change of the whole screen, so a program takes
  // it again for each run of writes (between two poll points).
  std::span<std::uint8_t> memory();
  std::span<const std::uint8_t> memory() const { return memory_; }

  // --- The bell (the console's BEL, a tone): rung by the display at its
  // next drawing, once for each ring.
  void ring_bell() { ++bells_; }
  std::uint64_t bells() const { return bells_; }

  // --- For the display: a number that changes whenever the screen or the
  // cursor may have changed.
  std::uint64_t generation() const { return generation_; }

 private:
  bool inside(int column, int row) const;
  std::uint8_t* at(int column, int row);
  void changed() { ++generation_; }
  // Clamps a rectangle to the screen; false when nothing is left of it.
  bool clip(int& left, int& top, int& right, int& bottom) const;

  std::vector<std::uint8_t> memory_;
  int mode_ = 3;
  int columns_ = kMaxColumns;
  bool colour_display_ = true;
  int cursor_column_ = 0;
  int cursor_row_ = 0;
  CursorShape cursor_shape_ = kUnderline;
  std::uint64_t bells_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace platform
