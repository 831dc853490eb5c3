// The host's end of the serial line: a device opened raw, 8 data bits, no
// parity, read with a deadline and written without losing what arrives
// meanwhile. Its mode is given back when the line is closed.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace bphost {

using Clock = std::chrono::steady_clock;

Clock::time_point after_seconds(double seconds);

// The line or the device could not be used; the message says why.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SIGINT, SIGTERM or SIGHUP arrived: the session stops where it is.
struct Stopped {
  int signal;
};

// The device that `name` stands for: COM1..COM8 is the value of that
// variable, up to its first ','; anything else is a path.
std::string device_path(const std::string& name);

class Line {
 public:
  Line(const std::string& path, std::optional<std::uint32_t> speed);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // The next byte, or nothing when `deadline` passes first.
  std::optional<std::uint8_t> read(Clock::time_point deadline);
  void write(std::span<const std::uint8_t> bytes);
  // Waits (a few seconds at most) until what was written has left.
  void drain();

  std::uint64_t bytes_received() const { return received_; }
  // Bytes taken and those that have arrived and wait to be taken.
  std::uint64_t bytes_arrived();
  std::uint64_t bytes_sent() const { return sent_; }

  // Signals that stop the session set a flag that the line's waits watch.
  static void catch_stop_signals();

 private:
  // Takes what the device has into the buffer; false if nothing came.
  bool fill();
  void check_stop() const;

  int fd_ = -1;
  std::string path_;
  termios saved_{};
  bool restore_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t sent_ = 0;
};

}  // namespace bphost
