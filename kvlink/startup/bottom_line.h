// The last screen row: the port and its line parameters, the marks of the
// toggles, the program's name and the hot key to its menu, and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvlink {

struct Kvlink;
struct Settings;

// The bottom line's text for a screen `width` columns wide, without the
// clock's last 8 columns: "COM1: 9600 N81", "H" at column 20, "D" at 22,
// "X" at 24 and the note sign at 26 when their toggles are on, then the
// program's name and " Home=Menu " between shade characters.
std::string bottom_line_text(const Settings& settings, std::string_view port_name, int width);

// Redraws the bottom line from the settings, in colour table entry 3.
void draw_bottom_line(Kvlink& k);

// Puts the clock in the bottom line's last columns, in `attribute`.
void place_clock(Kvlink& k, std::uint8_t attribute);

}  // namespace kvlink
