// Standard output and standard error as the programs see them. Standard
// output gets exactly the bytes written; standard error follows the text-mode
// rule of the original system: each line feed goes out as CR LF. Nothing is
// buffered. Tests may capture either stream into a string.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Console {
 public:
  Console() = default;
  Console(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}

  void write_out(std::string_view bytes);
  void write_err(std::string_view text);
  void printf_out(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void printf_err(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Standard output goes to standard error too, bytes unchanged: for when
  // standard output is a serial line.
  void send_output_to_error() { out_fd_ = err_fd_; }

  // Sends the streams into strings instead of descriptors (null: leave as is).
  void capture(std::string* out, std::string* err) {
    out_capture_ = out;
    err_capture_ = err;
  }

 private:
  int out_fd_ = 1;
  int err_fd_ = 2;
  std::string* out_capture_ = nullptr;
  std::string* err_capture_ = nullptr;
};

}  // namespace platform
