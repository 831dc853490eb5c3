// The layout of the transfer status window: where each numbered field and
// each label sits, how numbers and times are written into a field, and the
// colour a field is written in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kvlink/startup/colors.h"
#include "kvlink/status/status_window.h"

namespace kvlink {

// The window's rectangle on the 80x25 screen.
constexpr int kStatusLeft = 2;
constexpr int kStatusTop = 11;
constexpr int kStatusRight = 79;
constexpr int kStatusBottom = 23;

// Places inside the window: x 1 is screen column 3, y 1 is screen row 12.
constexpr int status_column(int x) { return x + 2; }
constexpr int status_row(int y) { return y + 11; }

struct StatusField {
  int x, y, width;
};
extern const std::array<StatusField, status_field::kCount> status_fields;

struct StatusLabel {
  const char* text;
  int x, y;
};
extern const std::array<StatusLabel, 12> status_labels;

// The window's colours are the framed windows' entries of the colour table
// (color::kWindowBody for the labels, color::kWindowValue for the values);
// the errors fields have fixed alarm colours, outside the table.
constexpr ColorPair kAlarmColors{0x4F, 0x70};

// Eight characters: "   m:ss", "  mm:ss", "hh:mm:ss"; "       ?" for 7
// hours or more, and for a negative time.
std::string format_duration(std::int32_t seconds);
// What status_show_number writes into `field` for `value`.
std::string status_number_text(int field, std::int32_t value);
ColorPair field_color(int field, const ColorTable& colors);

}  // namespace kvlink
