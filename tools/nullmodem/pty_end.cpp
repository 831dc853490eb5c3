// The kernel's own termios layout is used here (not the C library's) because
// it carries any bit rate as a number, including rates without a B constant.
#include "tools/nullmodem/pty_end.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace nullmodem {
namespace {

// Sets the rate in both directions: a standard rate by its B constant, which
// every program reads back as such; any other rate as a number.
void set_rate(struct termios2& mode, std::uint32_t bps) {
  struct Standard {
    std::uint32_t bps;
    tcflag_t code;
  };
  static constexpr Standard kStandard[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},
      {150, B150},       {200, B200},       {300, B300},       {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  tcflag_t code = BOTHER;
  for (const Standard& s : kStandard)
    if (s.bps == bps) code = s.code;
  mode.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
  mode.c_cflag |= code | (code << IBSHIFT);
  mode.c_ispeed = mode.c_ospeed = bps;
}

}  // namespace

PtyEnd::PtyEnd(std::uint32_t bps) {
  master_ = Fd(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master_) throw_errno("cannot open a pseudo-terminal");
  int unlock = 0;
  int number = 0;
  if (::ioctl(master(), TIOCSPTLCK, &unlock) != 0 || ::ioctl(master(), TIOCGPTN, &number) != 0)
    throw_errno("cannot set up a pseudo-terminal");
  path_ = "/dev/pts/" + std::to_string(number);
  slave_ = Fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave_) throw_errno("cannot open " + path_);

  struct termios2 mode {};
  if (::ioctl(slave_.get(), TCGETS2, &mode) != 0) throw_errno("cannot read the mode of " + path_);
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | IXANY);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
  mode.c_cflag |= CS8 | CREAD | CLOCAL;
  set_rate(mode, bps);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::ioctl(slave_.get(), TCSETS2, &mode) != 0) throw_errno("cannot set the mode of " + path_);
}

std::uint32_t PtyEnd::bits_per_second() const {
  // Through the master, the kernel reports the slave's mode: what the program set.
  struct termios2 mode {};
  if (::ioctl(master(), TCGETS2, &mode) != 0) return 0;
  return mode.c_ospeed;
}

}  // namespace nullmodem
