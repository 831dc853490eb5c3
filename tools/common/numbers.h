// Numbers as the tools take them in their options: digits from the first
// character (a decimal one may start with its point), nothing after them,
// and within the range given; none otherwise. Each tool says what is wrong
// in its own words.
#pragma once

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace tools {

inline std::optional<std::uint64_t> whole_number(const std::string& text, std::uint64_t low,
                                                 std::uint64_t high) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < low || value > high) return std::nullopt;
  return value;
}

inline std::optional<double> decimal_number(const std::string& text, double low, double high) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high)
    return std::nullopt;
  return value;
}

}  // namespace tools
