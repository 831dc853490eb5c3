// Contents for files to transfer: random bytes (every byte value, nothing to
// compress) and text (printable lines with tabs, runs and CR LF ends).
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace testing_support {

inline std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

inline std::string text_bytes(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + "\tsome words,    and a run: ========\r\n";
  text.resize(size);
  return text;
}

}  // namespace testing_support
