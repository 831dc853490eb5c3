// Short texts for the screen: numbers, padding, centring, upper case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvlink::toolkit {

// The number in decimal.
std::string number_text(std::int64_t value);
// `text` with blanks added on the left (pad_left) or right (pad_right) to
// `width` characters; a longer text stays as it is.
std::string pad_left(std::string_view text, std::size_t width);
std::string pad_right(std::string_view text, std::size_t width);
// `text` in the middle of `width` blanks (the odd blank on the right); a
// longer text stays as it is.
std::string centre(std::string_view text, std::size_t width);
// ASCII letters in upper case; other bytes stay.
std::string upper_case(std::string_view text);

}  // namespace kvlink::toolkit
