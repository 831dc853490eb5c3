// The program on a serial line as a user sets one up: COM1 (or COM2) names
// a pseudo-terminal, and the test is the other end of the cable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kNak0 = "\x01# N3\r";

using Pty = testing_support::PseudoTerminal;

// The flags of the line format a pseudo-terminal keeps: Linux holds one at
// eight data bits without parity whatever is asked (the UART cuts the
// characters itself), so only the flags it does keep can show the format.
tcflag_t kept_format_flags(const Pty& pty) {
  termios probe = pty.settings();
  const termios before = probe;
  probe.c_cflag = (probe.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD |
                  CMSPAR | CSTOPB;
  tcsetattr(pty.watch, TCSANOW, &probe);
  const tcflag_t kept = pty.settings().c_cflag;
  tcsetattr(pty.watch, TCSANOW, &before);
  tcflag_t flags = kept & (PARENB | PARODD | CMSPAR | CSTOPB);
  if ((kept & CSIZE) == CS7) flags |= CSIZE;
  return flags;
}

using testing_support::ChildProcess;

// Starts the program in a session of its own (no terminal to take over),
// with COMn settings added to its environment.
ChildProcess start(const std::vector<std::string>& args, const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {PCTARPON_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(argv, {.env = testing_support::environment_with(settings)});
}

struct Ended {
  int code;
  std::string out;
  std::string err;
};

Ended wait_for(ChildProcess& run) {
  const int code = run.wait();
  return {code, run.out, run.err};
}

// A receiving run is stopped by the test once it has seen enough.
void stop(ChildProcess& run) {
  run.signal(SIGTERM);
  wait_for(run);
}

TEST(OnAPseudoTerminal, AReceiverSendsTheNakForPacketZeroAndResendsItAfterADamagedReply) {
  Pty pty;
  ChildProcess run = start({"-r"}, {"COM1=" + pty.path});
  EXPECT_EQ(pty.read(kNak0.size(), 5.0), kNak0);
  EXPECT_EQ(pty.read(1, 0.3), "") << "nothing more";
  const termios t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

  const auto damaged = Clock::now();
  pty.write("\x01# Y?\r");  // a bad check
  EXPECT_EQ(pty.read(kNak0.size(), 5.0), kNak0);
  EXPECT_LT(Clock::now() - damaged, std::chrono::seconds(4)) << "no time-out waited for";
  stop(run);
}

TEST(OnAPseudoTerminal, ASilentLineGetsTheNakAgainAfterTheTimeout) {
  Pty pty;
  ChildProcess run = start({"-r", "-q"}, {"COM1=" + pty.path});
  ASSERT_EQ(pty.read(kNak0.size(), 5.0), kNak0);
  const auto first = Clock::now();
  EXPECT_EQ(pty.read(kNak0.size(), 12.0), kNak0);
  const double gap = std::chrono::duration<double>(Clock::now() - first).count();
  EXPECT_GT(gap, 7.0);  // a 7-second read, then a wait for a quiet line
  EXPECT_LT(gap, 10.5);
  stop(run);
}

TEST(OnAPseudoTerminal, SpeedAndParityReachTheDevice) {
  struct Case {
    std::vector<std::string> args;
    speed_t speed;
    tcflag_t format;
  };
  const Case cases[] = {
      {{"-b", "300"}, B300, CS8},
      {{"-b", "2400", "-p", "n"}, B2400, CS8},
      {{"-b", "4800"}, B4800, CS8},
      {{"-b", "9600", "-p", "e"}, B9600, CS7 | PARENB},
      {{"-p", "o"}, B1200, CS7 | PARENB | PARODD},
      {{"-p", "m"}, B1200, CS7 | PARENB | PARODD | CMSPAR},
      {{"-p", "s"}, B1200, CS7 | PARENB | CMSPAR},
  };
  std::vector<std::unique_ptr<Pty>> ptys;
  std::vector<ChildProcess> runs;
  for (const Case& c : cases) {
    ptys.push_back(std::make_unique<Pty>());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-r", "-q"});
    runs.push_back(start(args, {"COM1=" + ptys.back()->path}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    const Pty& pty = *ptys[i];
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Seven data bits on the line: the parity bit the program puts on each
    // character is the UART's to send, not the device's.
    EXPECT_EQ(pty.read(kNak0.size(), 5.0), kNak0);
    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    const tcflag_t kept = kept_format_flags(pty);
    EXPECT_EQ(t.c_cflag & kept, c.format & kept);
    stop(runs[i]);
  }
}

TEST(OnAPseudoTerminal, SpeedsTheDriverRefusesEndTheRunBeforeAnythingIsSent) {
  const std::vector<std::string> speeds = {"600", "110", "150", "1800"};
  std::vector<std::unique_ptr<Pty>> ptys;
  std::vector<ChildProcess> runs;
  for (const std::string& speed : speeds) {
    ptys.push_back(std::make_unique<Pty>());
    runs.push_back(start({"-r", "-b", speed}, {"COM1=" + ptys.back()->path}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(speeds[i]);
    const Ended e = wait_for(runs[i]);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "\r\n?Can't condition line\r\n");
    EXPECT_EQ(e.err, "Unsupported line speed - " + speeds[i] + "\r\nCurrent speed not changed\r\n");
    EXPECT_EQ(ptys[i]->read(1, 0.1), "");
  }
}

TEST(OnAPseudoTerminal, AMissingDeviceCannotBeOpened) {
  ChildProcess run = start({"-r"}, {"COM1=/nonexistent/ttyS0"});
  const Ended e = wait_for(run);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, "\r\n?Can't open line\r\n");
  EXPECT_NE(e.err.find("cannot open /nonexistent/ttyS0"), std::string::npos) << e.err;
}

TEST(OnAPseudoTerminal, TheDeviceGetsItsSettingsBackWhenASignalEndsTheProgram) {
  for (const int s : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(s));
    Pty pty;
    termios t = pty.settings();  // a terminal program's cooked line at 2400 bit/s
    t.c_cflag |= HUPCL | CSTOPB;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= IXON | ICRNL;
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    tcsetattr(pty.watch, TCSANOW, &t);
    const termios found = pty.settings();
    ChildProcess run = start({"-r", "-b", "9600"}, {"COM1=" + pty.path});
    ASSERT_EQ(pty.read(kNak0.size(), 5.0), kNak0);
    const termios used = pty.settings();
    EXPECT_EQ(cfgetospeed(&used), B9600);
    EXPECT_EQ(used.c_lflag & (ICANON | ECHO | ISIG), 0u);
    run.signal(s);
    run.wait();
    const int status = run.status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << status;
    const termios back = pty.settings();
    EXPECT_EQ(back.c_iflag, found.c_iflag);
    EXPECT_EQ(back.c_oflag, found.c_oflag);
    EXPECT_EQ(back.c_lflag, found.c_lflag);
    EXPECT_EQ(back.c_cflag, found.c_cflag & ~static_cast<tcflag_t>(HUPCL)) << "HUPCL stays cleared";
    EXPECT_EQ(cfgetospeed(&back), B2400);
    EXPECT_TRUE(std::equal(std::begin(back.c_cc), std::end(back.c_cc), std::begin(found.c_cc)));
  }
}

TEST(OnAPseudoTerminal, Com2IsTheOtherVariable) {
  Pty one;
  Pty two;
  ChildProcess run = start({"-l", "com2", "-r", "-q"}, {"COM1=" + one.path, "COM2=" + two.path});
  EXPECT_EQ(two.read(kNak0.size(), 5.0), kNak0);
  EXPECT_EQ(one.read(1, 0.1), "");
  stop(run);
}

}  // namespace

namespace {

// -l takes COM names only; a device named there (as terminal programs do)
// still fails to open, and a second line says where the device goes.
TEST(OnAPseudoTerminal, ALineNameThatIsNoComPortTellsHowToNameTheDevice) {
  const std::string hint =
      "-l names COM1 or COM2; name the device in the environment, for example "
      "COM1=/dev/ttyUSB0 with -l com1\r\n";
  Pty pty;
  const std::vector<std::string> names = {"/dev/ttyUSB0", "com3", pty.path};
  std::vector<ChildProcess> runs;
  for (const std::string& name : names) runs.push_back(start({"-l", name, "-r"}, {"COM1=" + pty.path}));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Ended e = wait_for(runs[i]);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "\r\n?Can't open line\r\n");
    EXPECT_EQ(e.err, hint);
  }
  EXPECT_EQ(pty.read(1, 0.1), "");
  // Quiet is quiet.
  ChildProcess quiet_run = start({"-l", "com3", "-r", "-q"}, {});
  const Ended quiet = wait_for(quiet_run);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

}  // namespace
