#include "kvlink/status/status_fields.h"

#include "kvlink/toolkit/text.h"

namespace kvlink {

namespace field = status_field;

const std::array<StatusField, status_field::kCount> status_fields = {{
    {14, 1, 20},  // 0 direction
    {14, 2, 58},  // 1 file name
    {43, 1, 8},   // 2 file type
    {3, 10, 72},  // 3 message line
    {3, 11, 72},  // 4 prompt line
    {10, 5, 8},   // 5 Port, Read
    {10, 6, 8},   // 6 Port, Sent
    {20, 5, 8},   // 7 Data, Read
    {20, 6, 8},   // 8 Data, Sent
    {30, 5, 8},   // 9 File, Read
    {30, 6, 8},   // 10 File, Sent
    {40, 5, 8},   // 11 Remaining, Read
    {40, 6, 8},   // 12 Remaining, Sent
    {10, 7, 8},   // 13 Port, Rate
    {20, 7, 8},   // 14 Data, Rate
    {40, 8, 8},   // 15 Remaining, Ef/Tm
    {30, 8, 8},   // 16 File, Ef/Tm
    {50, 5, 8},   // 17 Packets, Read
    {50, 6, 8},   // 18 Packets, Sent
    {62, 5, 5},   // 19 Errors, Read
    {62, 6, 5},   // 20 Errors, Sent
    {20, 8, 7},   // 21 Data, Ef/Tm
    {10, 8, 7},   // 22 Port, Ef/Tm
}};

const std::array<StatusLabel, 12> status_labels = {{
    {"Direction                         Type", 4, 1},
    {" FileSpec", 4, 2},
    {"    Port", 10, 4},
    {"    Data", 20, 4},
    {"    File", 30, 4},
    {"Remaining", 40, 4},
    {" Packets", 50, 4},
    {"Errors ", 62, 4},
    {"Read", 4, 5},
    {"Sent", 4, 6},
    {"Rate", 4, 7},
    {"Ef/Tm", 4, 8},
}};

namespace {

std::string right_aligned(const std::string& text, int width) {
  return toolkit::pad_left(text, static_cast<size_t>(width));
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::string format_duration(std::int32_t seconds) {
  const std::int32_t h = seconds / 3600;
  if (seconds < 0 || h >= 7) return "       ?";
  const int m = seconds % 3600 / 60;
  const int s = seconds % 60;
  const std::string hours = h == 0 ? "   " : right_aligned(std::to_string(h), 2) + ":";
  const std::string minutes = h != 0 ? two_digits(m) : right_aligned(std::to_string(m), 2);
  return hours + minutes + ":" + two_digits(s);
}

std::string status_number_text(int f, std::int32_t value) {
  const int width = status_fields[static_cast<size_t>(f)].width;
  if (f == field::kEfficiency || f == field::kPortEfficiency) return right_aligned(std::to_string(value), width) + "%";
  if (value < 0) return right_aligned("?", width);
  if (f == field::kTimeLeft || f == field::kElapsed) return format_duration(value);
  return right_aligned(std::to_string(value), width);
}

ColorPair field_color(int f, const ColorTable& colors) {
  if (f == field::kErrorsRead || f == field::kErrorsSent) return kAlarmColors;
  return colors[color::kWindowValue];
}

}  // namespace kvlink
