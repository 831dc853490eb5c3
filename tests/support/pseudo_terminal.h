// A pseudo-terminal pair: a program opens the slave end by `path` (or takes
// it as its controlling terminal), the test is the master end. A second
// descriptor on the slave end, `watch`, shows the settings as the program
// left them, and keeps the master from hanging up when the program closes
// its end; an unwatched pair ends at the master when the program's end
// closes. Failures throw: a test reports them, a benchmark stops.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "timed_read.h"

namespace testing_support {

class PseudoTerminal {
 public:
  enum class Watch { yes, no };

  explicit PseudoTerminal(Watch watched = Watch::yes) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("pseudo-terminal");
    path = ptsname(master);
    if (watched == Watch::yes) {
      watch = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (watch < 0) fail(path);
    }
  }
  ~PseudoTerminal() {
    if (watch >= 0) ::close(watch);
    ::close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  termios settings() const {
    termios t{};
    tcgetattr(watch, &t);
    return t;
  }
  void set(const termios& t) const { tcsetattr(watch, TCSANOW, &t); }

  void write(const std::string& bytes) const {
    if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      fail("write to " + path);
  }
  // Writes, then waits (a second at most) until the bytes stand at the slave
  // end: a machine on the simulated clock does not wait for the kernel.
  void deliver(const std::string& bytes) const {
    write(bytes);
    int waiting = 0;
    for (int i = 0; i < 500 && waiting < static_cast<int>(bytes.size()); ++i) {
      ioctl(watch, FIONREAD, &waiting);
      if (waiting < static_cast<int>(bytes.size())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // What arrives at the master within `seconds`, stopping early once `n`
  // bytes are in.
  std::string read(size_t n, double seconds) const {
    std::string got;
    const double end = now_seconds() + seconds;
    while (got.size() < n && now_seconds() < end)
      if (!read_some(master, got, 20)) break;
    return got;
  }
  // Reads into `seen` until `text` stands in it, `seconds` at most.
  bool read_until(std::string& seen, const std::string& text, double seconds) const {
    const double end = now_seconds() + seconds;
    while (seen.find(text) == std::string::npos && now_seconds() < end)
      if (!read_some(master, seen, 10)) break;
    return seen.find(text) != std::string::npos;
  }

  int master = -1;
  int watch = -1;
  std::string path;

 private:
  [[noreturn]] static void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
  }
};

}  // namespace testing_support
