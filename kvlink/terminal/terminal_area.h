// The terminal area on the real screen: the escape parser's screen and line
// on KVLINK's toolkit (its text window) and its port.
#pragma once

#include "kvlink/terminal/escape_parser.h"

namespace kvlink {

struct Kvlink;

class TerminalArea final : public TerminalScreen, public TerminalLine {
 public:
  explicit TerminalArea(Kvlink& k) : k_(k) {}

  // Makes the screen without its last row the text window.
  void take_screen();

  void write_text(std::uint8_t byte, std::uint8_t attribute) override;
  TerminalCursor cursor() const override;
  void move_cursor(TerminalCursor place) override;
  void clear_area(std::uint8_t attribute) override;
  void clear_to_end_of_row(std::uint8_t attribute) override;
  // The mode switch blanks the whole screen: the bottom line is drawn again.
  void set_text_mode(int mode) override;
  void bell() override;
  void send_identification() override;
  void discard_next_byte() override;

 private:
  Kvlink& k_;
};

}  // namespace kvlink
