/*
 * Sends a program's two output streams to file descriptors, or appends them to capture strings
 * when these are set. The printf variants format into a string first and pass it to write_out() or
 * write_err(), so capture and line-end conversion apply to formatted text too.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console write error is ignored, as on the original system
    }
    // A pipe or terminal may accept part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string vformat(const char* format, va_list args) {
  // The measuring call uses up its argument list, so it gets a copy.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  // One more for vsnprintf's terminating zero, cut off again below.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

void Console::write_out(std::string_view bytes) {
  if (out_capture_) {
    out_capture_->append(bytes);
    return;
  }
  write_all(out_fd_, bytes);
}

void Console::write_err(std::string_view text) {
  std::string converted;
  converted.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  if (err_capture_) {
    err_capture_->append(converted);
    return;
  }
  write_all(err_fd_, converted);
}

void Console::printf_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  write_out(text);
}

void Console::printf_err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  write_err(text);
}

}  // namespace platform
