/*
 * Builds the last screen row as a string of fixed columns, draws it and positions the clock beside
 * it. Columns count from 1. The text ends 8 columns short of the screen width and the clock starts
 * right after it, so redrawing the line leaves the time standing.
 */
#include "kvlink/startup/bottom_line.h"

#include <algorithm>

#include "kvlink/port/port_table.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/toolkit/text.h"

namespace kvlink {

namespace {

constexpr int kClockWidth = BottomClock::kWidth;
constexpr char kShade = '\xB1';
constexpr char kNote = '\x0E';
// The program's own 19 characters between its name and the menu key.
constexpr char kNotice[] = "B/B+ file transfers";
static_assert(sizeof kNotice - 1 == 19);

// Overwrites in place and cuts the text at the line's end, so the length never changes; a column
// past the end writes nothing.
void put(std::string& line, int column, std::string_view text) {
  const auto at = static_cast<std::size_t>(column - 1);
  if (at >= line.size()) return;
  line.replace(at, std::min(text.size(), line.size() - at), text.substr(0, line.size() - at));
}

}  // namespace

std::string bottom_line_text(const Settings& s, std::string_view port_name, int width) {
  std::string line(static_cast<std::size_t>(std::max(width - kClockWidth, 0)), ' ');
  put(line, 1,
      std::string(port_name) + ": " + toolkit::number_text(s.speed) + " " + parity_name(s.parity)[0] +
          toolkit::number_text(s.data_bits) + toolkit::number_text(s.stop_bits));
  if (s.half_duplex) put(line, 20, "H");
  if (s.drop_dtr_on_exit) put(line, 22, "D");
  if (s.exit_on_transfer_end) put(line, 24, "X");
  if (s.noise) put(line, 26, std::string(1, kNote));
  // These 45 characters fill columns 27 to 71; at width 80 the line has 72, so one blank stays
  // before the clock.
  put(line, 27,
      std::string(1, kShade) + " KVLINK II " + kNotice + " " + kShade + " Home=Menu " + kShade);
  return line;
}

void draw_bottom_line(Kvlink& k) {
  toolkit::Screen& screen = k.toolkit.screen;
  const std::uint8_t index = k.settings.port_index;
  // The check keeps an index outside the table from reaching the array.
  const std::string_view name = index < kPortTableRows ? k.port_layer.port_table[index].name : "COM?";
  screen.write_string(1, screen.rows(), bottom_line_text(k.settings, name, screen.columns()),
                      screen.attribute_of(k.colors[color::kBottomLine]));
}

void place_clock(Kvlink& k, std::uint8_t attribute) {
  const toolkit::Screen& screen = k.toolkit.screen;
  // Width 80 gives 80 - 8 + 1, column 73.
  k.clock_hook.place(screen.columns() - kClockWidth + 1, screen.rows(), attribute);
}

}  // namespace kvlink
