#include "platform/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

struct Speed {
  speed_t code;
  std::int32_t bits_per_second;
};

constexpr Speed kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
    {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
    {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

// The termios speed nearest to what the divisor gives (115200 / 7, say).
speed_t nearest_speed(std::int32_t bits_per_second) {
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds)
    if (std::abs(std::int64_t{s.bits_per_second} - bits_per_second) * best->bits_per_second <
        std::abs(std::int64_t{best->bits_per_second} - bits_per_second) * s.bits_per_second)
      best = &s;
  return best->code;
}

std::int32_t speed_value(speed_t code) {
  for (const Speed& s : kSpeeds)
    if (s.code == code) return s.bits_per_second;
  return 0;
}

bool refused(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = errno == ENOTTY ? "not a serial device" : std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<TtyLine> line = take_over(fd, fd, true, error);
  if (!line) ::close(fd);
  return line;
}

std::unique_ptr<TtyLine> TtyLine::adopt(int in_fd, int out_fd, std::string& error) {
  termios t{};
  if (tcgetattr(in_fd, &t) != 0) return std::unique_ptr<TtyLine>(new TtyLine(in_fd, out_fd, false, t));
  return take_over(in_fd, out_fd, false, error);
}

std::unique_ptr<TtyLine> TtyLine::take_over(int fd, int out_fd, bool owned, std::string& error) {
  termios t{};
  tcgetattr(fd, &t);
  const termios found = t;
  // Raw bytes both ways; the programs do their own flow control and watch
  // carrier themselves, so the driver must neither act on XON/XOFF and CTS
  // nor hang the line up when carrier drops.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                      IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TtyLine>(new TtyLine(fd, out_fd, owned, found));
}

termios settings_to_give_back(const termios& found, const termios& now) {
  termios t = found;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  if (cfgetospeed(&found) == B0) {
    cfsetospeed(&t, cfgetospeed(&now));
    cfsetispeed(&t, cfgetispeed(&now));
  }
  return t;
}

// A terminal program that shares the device finds its settings again, where
// keeping the program's own (raw, at its speed) would leave it unusable.
TtyLine::~TtyLine() {
  give_back();
  if (owned_) ::close(fd_);
}

void TtyLine::give_back() {
  if (given_back_) return;
  // Bytes the driver still holds go out at the speed they were sent with:
  // wait for them, but never for a line that takes nothing.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int queued = 0;
    if (hung_up_ || ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const Micros waited =
        (now.tv_sec - start.tv_sec) * kMicrosPerSecond + (now.tv_nsec - start.tv_nsec) / 1000;
    if (waited >= kDrainLimit) break;
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  give_back_now();
}

void TtyLine::give_back_now() {
  if (given_back_) return;
  given_back_ = 1;
  termios now{};
  if (tcgetattr(fd_, &now) != 0) return;
  // A device lent by the program that started us goes back exactly as it
  // came, HUPCL included: that program closes it, not we.
  const termios t = owned_ ? settings_to_give_back(found_, now) : found_;
  tcsetattr(fd_, TCSANOW, &t);
}

size_t TtyLine::receive(std::uint8_t* buffer, size_t size) {
  if (size == 0) return 0;
  const ssize_t n = ::read(fd_, buffer, size);
  if (n > 0) return static_cast<size_t>(n);
  // End of file: the other end of a pseudo-terminal has closed.
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) hung_up_ = true;
  return 0;
}

size_t TtyLine::transmit(const std::uint8_t* bytes, size_t count) {
  const ssize_t n = ::write(out_fd_, bytes, count);
  if (n >= 0) {
    refused_ = static_cast<size_t>(n) < count;
    return static_cast<size_t>(n);
  }
  if (errno == EAGAIN || errno == EINTR) {
    refused_ = true;
    return 0;
  }
  // Nobody at the other end: the bytes go out onto a dead line.
  refused_ = false;
  return count;
}

void TtyLine::set_line(const LineSettings& settings) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[std::clamp(settings.data_bits, 5, 8) - 5];
  switch (settings.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (settings.bits_per_second > 0) {
    const speed_t speed = nearest_speed(settings.bits_per_second);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  tcsetattr(fd_, TCSANOW, &t);
}

LineSettings TtyLine::line() const {
  LineSettings s;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return s;
  s.bits_per_second = speed_value(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
  }
  if (t.c_cflag & PARENB) {
    const bool odd = t.c_cflag & PARODD;
    if (t.c_cflag & CMSPAR) s.parity = odd ? 'M' : 'S';
    else s.parity = odd ? 'O' : 'E';
  }
  s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return s;
}

bool TtyLine::get_modem_lines(int& bits) const {
  if (modem_calls_refused_) return false;
  if (ioctl(fd_, TIOCMGET, &bits) == 0) return true;
  if (refused(errno)) modem_calls_refused_ = true;
  return false;
}

void TtyLine::set_modem_control(bool dtr, bool rts) {
  int bits = 0;
  if (!get_modem_lines(bits)) return;
  bits &= ~(TIOCM_DTR | TIOCM_RTS);
  if (dtr) bits |= TIOCM_DTR;
  if (rts) bits |= TIOCM_RTS;
  if (ioctl(fd_, TIOCMSET, &bits) != 0 && refused(errno)) modem_calls_refused_ = true;
}

std::uint8_t TtyLine::modem_control() const {
  int bits = 0;
  if (!get_modem_lines(bits)) return 0x03;
  return static_cast<std::uint8_t>(((bits & TIOCM_DTR) ? 1 : 0) | ((bits & TIOCM_RTS) ? 2 : 0));
}

std::uint8_t TtyLine::modem_status() {
  int bits = 0;
  // A device without modem lines (a pseudo-terminal) has a line that is
  // always connected.
  if (!get_modem_lines(bits)) return modem::kCts | modem::kDsr | modem::kDcd;
  return static_cast<std::uint8_t>(((bits & TIOCM_CTS) ? modem::kCts : 0) |
                                   ((bits & TIOCM_DSR) ? modem::kDsr : 0) |
                                   ((bits & TIOCM_RNG) ? modem::kRi : 0) |
                                   ((bits & TIOCM_CAR) ? modem::kDcd : 0));
}

void TtyLine::send_break() { tcsendbreak(fd_, 0); }

}  // namespace platform
