/*
 * Builds each result as a new string, so it does not depend on the caller's text staying alive.
 */
#include "kvlink/toolkit/text.h"

namespace kvlink::toolkit {

std::string number_text(std::int64_t value) { return std::to_string(value); }

std::string pad_left(std::string_view text, std::size_t width) {
  // The sizes are compared first because an unsigned subtraction would wrap round.
  std::string padded(text.size() < width ? width - text.size() : 0, ' ');
  return padded.append(text);
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

std::string centre(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  // "abc" in 8: pad_left fills to 5, two blanks, then pad_right adds three.
  return pad_right(pad_left(text, text.size() + (width - text.size()) / 2), width);
}

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace kvlink::toolkit
