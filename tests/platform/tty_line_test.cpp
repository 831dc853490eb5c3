// The settings a line device is given back: those it had when it was opened,
// HUPCL excepted, so that the last close never hangs up the line (a
// pseudo-terminal cannot show a hang-up, so the rule is checked here).
#include "platform/tty_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

termios with(tcflag_t cflag, speed_t speed, tcflag_t lflag = ICANON | ECHO) {
  termios t{};
  t.c_cflag = cflag;
  t.c_lflag = lflag;
  t.c_iflag = IXON | ICRNL;
  t.c_cc[VMIN] = 4;
  cfsetospeed(&t, speed);
  cfsetispeed(&t, speed);
  return t;
}

TEST(TtyLine, TheSettingsGivenBackAreThoseFoundWithHupclCleared) {
  struct Case {
    const char* what;
    termios found;
    termios now;
    termios expected;
  };
  const termios raw_fast = with(CS8 | CREAD | CLOCAL, B115200, 0);
  const Case cases[] = {
      {"found with HUPCL: all as found, HUPCL cleared", with(CS7 | PARENB | HUPCL | CREAD, B2400), raw_fast,
       with(CS7 | PARENB | CREAD, B2400)},
      {"found without HUPCL: all as found", with(CS8 | CSTOPB | CREAD | CLOCAL, B9600), raw_fast,
       with(CS8 | CSTOPB | CREAD | CLOCAL, B9600)},
      {"found hung up (speed 0): the speed now stays, DTR with it", with(CS8 | HUPCL | CREAD, B0), raw_fast,
       with(CS8 | CREAD, B115200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const termios t = settings_to_give_back(c.found, c.now);
    EXPECT_EQ(t.c_cflag, c.expected.c_cflag);
    EXPECT_EQ(t.c_lflag, c.expected.c_lflag);
    EXPECT_EQ(t.c_iflag, c.expected.c_iflag);
    EXPECT_EQ(t.c_oflag, c.expected.c_oflag);
    EXPECT_EQ(t.c_cc[VMIN], c.expected.c_cc[VMIN]);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&c.expected));
    EXPECT_EQ(cfgetispeed(&t), cfgetispeed(&c.expected));
  }
}

}  // namespace
}  // namespace platform
