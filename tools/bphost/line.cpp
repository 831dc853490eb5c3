/*
 * Carries bytes to and from a serial device or terminal in raw mode, without blocking, and puts
 * the old mode back at the end. Reads and writes share one input buffer: write stores what arrives
 * while it waits for room, and read hands it out later. Both loops check a flag set by the signal
 * handler and leave by throwing Stopped, so a stop takes effect in ordinary code.
 */
#include "tools/bphost/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bphost {
namespace {

// The one thing a signal handler may touch.
volatile sig_atomic_t stop_signal = 0;

// Only stores the number; check_stop turns it into an exception outside the handler.
extern "C" void on_stop_signal(int signal) { stop_signal = signal; }

speed_t speed_code(std::uint32_t bps) {
  struct Standard {
    std::uint32_t bps;
    speed_t code;
  };
  static constexpr Standard kStandard[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Standard& s : kStandard)
    if (s.bps == bps) return s.code;
  throw LineError("unsupported line speed " + std::to_string(bps) + " bit/s");
}

// Less than a whole millisecond left counts as passed and gives 0. Otherwise the wait is rounded
// up, 1.5 ms giving 2, and 5 seconds are cut to 200 ms, so callers must loop until 0.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Short waits, so that a stop signal is seen soon even where poll restarts.
  return static_cast<int>(std::min<long long>(left.count() + 1, 200));
}

}  // namespace

Clock::time_point after_seconds(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// COM1 to COM8 are looked up in the environment, and anything from the first comma on is dropped:
// "/dev/ttyS0,9600" gives "/dev/ttyS0". Other names are taken as paths unchanged.
std::string device_path(const std::string& name) {
  if (name.size() == 4 && name.starts_with("COM") && name[3] >= '1' && name[3] <= '8') {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0')
      throw LineError(name + " is not set: give --line DEVICE, or set " + name + "=DEVICE");
    const std::string text = value;
    return text.substr(0, text.find(','));
  }
  return name;
}

void Line::catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  // With SIGPIPE ignored, a broken line shows up as an error from write instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

// The destructor does not run when a constructor throws, so each failure after the open closes fd_
// itself. Without a speed the line keeps the one it has.
Line::Line(const std::string& path, std::optional<std::uint32_t> speed) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw LineError("cannot open " + path + ": " + std::strerror(errno));
  if (!::isatty(fd_)) {
    ::close(fd_);
    throw LineError(path + " is not a serial device or terminal");
  }
  termios mode{};
  if (::tcgetattr(fd_, &mode) != 0) {
    // Taken before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    throw LineError("cannot read the mode of " + path + ": " + reason);
  }
  // Must be saved before cfmakeraw changes mode, since the destructor restores this copy.
  saved_ = mode;
  restore_ = true;
  ::cfmakeraw(&mode);
  // CLOCAL makes the line usable without a carrier, and clearing HUPCL keeps the modem lines from
  // dropping on close.
  mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | HUPCL | CRTSCTS);
  mode.c_cflag |= CS8 | CREAD | CLOCAL;
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  try {
    if (speed) {
      const speed_t code = speed_code(*speed);
      ::cfsetispeed(&mode, code);
      ::cfsetospeed(&mode, code);
    }
  } catch (...) {
    ::close(fd_);
    throw;
  }
  if (::tcsetattr(fd_, TCSANOW, &mode) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    throw LineError("cannot set the mode of " + path + ": " + reason);
  }
}

// TCSANOW does not wait for queued output; a caller that needs it sent under the raw mode calls
// drain first.
Line::~Line() {
  if (fd_ < 0) return;
  if (restore_) ::tcsetattr(fd_, TCSANOW, &saved_);
  ::close(fd_);
}

void Line::check_stop() const {
  if (stop_signal != 0) throw Stopped{stop_signal};
}

// Returns true if bytes were added. The buffer is emptied only once all of it has been handed out,
// so next_ stays valid. EIO counts as nothing arrived, because a pseudo-terminal can report it
// when its other side is closed.
bool Line::fill() {
  if (next_ == buffer_.size()) {
    buffer_.clear();
    next_ = 0;
  }
  std::uint8_t chunk[4096];
  const ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    return true;
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
    throw LineError("cannot read " + path_ + ": " + std::strerror(errno));
  return false;
}

// The deadline is looked at only when nothing is buffered or ready, so a deadline already past
// still returns a byte that has come.
std::optional<std::uint8_t> Line::read(Clock::time_point deadline) {
  for (;;) {
    check_stop();
    if (next_ < buffer_.size()) {
      ++received_;
      return buffer_[next_++];
    }
    if (fill()) continue;
    const int wait = milliseconds_until(deadline);
    if (wait == 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    // A pseudo-terminal whose other side is closed polls as hung up; wait
    // out the time as on a silent line rather than spin.
    if (ready > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
      ::usleep(static_cast<useconds_t>(std::min(wait, 20)) * 1000);
    }
  }
}

// Counts bytes handed out plus those waiting: 100 read and 5 still buffered give 105. It takes in
// everything ready first, without consuming it.
std::uint64_t Line::bytes_arrived() {
  while (fill()) {
  }
  return received_ + (buffer_.size() - next_);
}

// Returns once the system has accepted every byte, which may be before they leave the line. There
// is no time limit, but a stop signal or an error ends it.
void Line::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    check_stop();
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw LineError("cannot write " + path_ + ": " + std::strerror(errno));
    // While the line is full, keep taking what arrives, so that neither
    // side waits for the other.
    fill();
    pollfd p{fd_, POLLOUT | POLLIN, 0};
    ::poll(&p, 1, 200);
  }
}

void Line::drain() {
  // tcdrain may wait for ever on a line held back; a few seconds are enough.
  const auto limit = after_seconds(5);
  while (Clock::now() < limit) {
    int queued = 0;
    // Stops when the output queue is empty, or when the device cannot report its length.
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0) return;
    ::usleep(10'000);
  }
}

}  // namespace bphost
