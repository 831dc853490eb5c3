/*
 * Reads drain the input queue from its front, while sent bytes, settings and modem changes are
 * appended to buffers and records for the test to inspect.
 */
#include "platform/memory_line.h"

#include <algorithm>

namespace platform {

size_t MemoryLine::receive(std::uint8_t* buffer, size_t size) {
  ++receive_calls_;
  const size_t n = std::min(size, input_.size());
  std::copy_n(input_.begin(), n, buffer);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

size_t MemoryLine::transmit(const std::uint8_t* bytes, size_t count) {
  ++transmit_calls_;
  size_t n = count;
  // The inner min keeps the unsigned subtraction from wrapping when the limit is below what is
  // held; limit 10 with 8 held takes 2 of 5 bytes.
  if (output_limit_) n = std::min(n, *output_limit_ - std::min(*output_limit_, output_.size()));
  output_.append(reinterpret_cast<const char*>(bytes), n);
  bytes_sent_ += n;
  return n;
}

void MemoryLine::set_line(const LineSettings& settings) {
  line_ = settings;
  line_changes_.push_back(settings);
}

void MemoryLine::set_modem_control(bool dtr, bool rts) {
  modem_ = {dtr, rts};
  modem_changes_.push_back(modem_);
}

std::uint8_t MemoryLine::modem_control() const {
  return static_cast<std::uint8_t>((modem_.dtr ? 1 : 0) | (modem_.rts ? 2 : 0));
}

}  // namespace platform
