/*
 * Drives the emulated serial ports through register reads and writes on a simulated machine, and
 * checks the result from the far side, mostly a pseudo-terminal. What is checked there is the
 * terminal's settings and the bytes that pass; on the near side it is register values, interrupt
 * lines and the error text on the console. A device is opened at the first access to its port, so
 * a test must touch a register before it can expect a changed setting or a message. Other tests
 * take port settings apart without any machine.
 */
#include "platform/com_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/pseudo_terminal.h"
#include "uart_fixture.h"

namespace platform {
namespace {

using testing::detect_uart;
using testing::Machine;
using namespace uart_reg;

using Pty = testing_support::PseudoTerminal;

// Runs the machine until `done`, for at most a few seconds of real time: the
// bytes of a pseudo-terminal come in on the host's time, not the machine's.
template <typename Done>
bool until(Machine& m, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before the first poll and again after each one, so it may do work of
  // its own, such as collecting received bytes.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    m.pc.poll();
  }
  return true;
}

// A machine with its serial ports attached and its console errors collected. The settings come
// from the map given, not from the environment.
struct Bus {
  explicit Bus(std::map<std::string, std::string> settings) : ports(std::move(settings)) {
    // The capture comes before the ports are attached, so that no message about them can miss the
    // string.
    m.console.capture(nullptr, &errors);
    ports.attach_all(m.pc);
  }
  std::uint8_t in(int port) { return m.in(static_cast<std::uint16_t>(port)); }
  void out(int port, std::uint8_t value) { m.out(static_cast<std::uint16_t>(port), value); }
  void set_line(int base, std::uint16_t divisor, std::uint8_t lcr) {
    // Bit 7 of the line control register turns the data and interrupt enable addresses into the
    // low and high divisor bytes. Divisor 384 goes out as 0x80 and 0x01. The last write sets the
    // line format and, with bit 7 clear, gives the two addresses their usual meaning back.
    out(base + kLcr, 0x80);
    out(base + kData, static_cast<std::uint8_t>(divisor & 0xFF));
    out(base + kIer, static_cast<std::uint8_t>(divisor >> 8));
    out(base + kLcr, lcr);
  }

  // Members are destroyed in reverse order: the ports go first, while the machine and the error
  // string they were attached with still exist.
  Machine m;
  std::string errors;
  ComPorts ports;
};

TEST(ComPorts, EachAddressFindsTheUartOfItsNameOnItsIrq) {
  for (const ComPortAddress& row : kComPortAddresses) {
    SCOPED_TRACE(row.base);
    Pty pty;
    Bus bus({{row.name, pty.path}});
    // Names are compared, not addresses, so rows sharing a name would all have to find the same
    // UART. Every other address must look empty, which is type 0.
    for (const ComPortAddress& other : kComPortAddresses)
      EXPECT_EQ(detect_uart(bus.m.pc, other.base), std::string(other.name) == row.name ? 4 : 0)
          << other.base;
    // On a PC this modem control bit, OUT2, lets the UART's interrupt through to the interrupt
    // controller.
    bus.out(row.base + kMcr, 0x08);
    bus.out(row.base + kIer, 0x02);  // the transmitter is empty: an interrupt at once
    EXPECT_TRUE(bus.m.pc.pic().line_raised(row.irq));
    EXPECT_FALSE(bus.m.pc.pic().line_raised(row.irq == 4 ? 3 : 4));
  }
}

TEST(ComPorts, DivisorAndLineControlReachTheDevice) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t flags;  // size, parity and stop bits
  };
  // The speed is 115200 divided by the divisor, so 12 gives 9600. In 0x1A the low two bits mean 7
  // data bits, bit 3 turns parity on and bit 4 makes it even. Bit 5 makes parity fixed: 0x2F is
  // mark parity with two stop bits, 0x3A is space parity.
  const Case cases[] = {
      {12, 0x1A, B9600, CS7 | PARENB},
      {1, 0x03, B115200, CS8},
      {384, 0x2F, B300, CS8 | PARENB | PARODD | CMSPAR | CSTOPB},
      {3, 0x3A, B38400, CS7 | PARENB | CMSPAR},
  };
  Pty pty;
  // Linux keeps a pseudo-terminal at 8 data bits without parity whatever is
  // asked (the UART itself cuts the characters to the data bits); every flag
  // the device does keep must be as the program set it.
  termios probe = pty.settings();
  probe.c_cflag = (probe.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
  pty.set(probe);
  probe = pty.settings();
  // These flags are compared in any case; size and parity join the mask only if the probe shows
  // that the terminal kept them.
  tcflag_t kept = PARODD | CMSPAR | CSTOPB;
  if ((probe.c_cflag & CSIZE) == CS7) kept |= CSIZE;
  if (probe.c_cflag & PARENB) kept |= PARENB;
  termios before = pty.settings();
  // HUPCL is set beforehand so that finding it clear later proves the port cleared it.
  before.c_cflag |= HUPCL;
  pty.set(before);
  Bus bus({{"COM1", pty.path}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    bus.set_line(0x3F8, c.divisor, c.lcr);
    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & kept, c.flags & kept);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    // With these flags on, the terminal would change the traffic: ICANON holds input until a line
    // ends, ICRNL turns a carriage return into a line feed, and IXON swallows the XON and XOFF
    // bytes.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  }
}

TEST(ComPorts, TheDeviceIsOpenedAtTheFirstTouchAndLendsTheUartItsSettings) {
  Pty pty;
  termios t = pty.settings();
  // HUPCL serves as the mark of an unopened device: it stays set through the polls and the access
  // to another port, and is gone after the first read here.
  t.c_cflag |= CSTOPB | HUPCL;
  cfsetospeed(&t, B2400);
  cfsetispeed(&t, B2400);
  pty.set(t);
  Bus bus({{"COM1", pty.path}});
  for (int i = 0; i < 50; ++i) bus.m.pc.poll();
  bus.in(0x2F8);  // another port
  EXPECT_NE(pty.settings().c_cflag & HUPCL, 0u) << "opened before it was touched";
  EXPECT_EQ(bus.in(0x3F8 + kLcr), 0x07);  // 8 data bits, no parity, 2 stop bits
  EXPECT_EQ(pty.settings().c_cflag & HUPCL, 0u);
  bus.out(0x3F8 + kLcr, 0x87);
  // With the divisor latch open, the two bytes read 48, which is 115200 / 2400, the speed the
  // device already had.
  EXPECT_EQ(bus.in(0x3F8 + kData) | bus.in(0x3F8 + kIer) << 8, 48);
  bus.out(0x3F8 + kLcr, 0x07);
  const termios after = pty.settings();
  EXPECT_EQ(cfgetospeed(&after), B2400);
  EXPECT_NE(after.c_cflag & CSTOPB, 0u);
}

TEST(ComPorts, AbsentPortsAreAnEmptyBusAndSayOnceWhatToSet) {
  Pty pty;
  Bus bus({{"COM2", "/nonexistent/ttyS9"}, {"COM4", "/dev/null"}, {"COM5", pty.path + ",fast"}});
  // The repeated 0x3F8 shows that a second access adds no message. Messages come in the order of
  // first access, so COM4 at 0x2E8 is reported before COM3 at 0x3E8.
  for (int base : {0x3F8, 0x3F8, 0x2F8, 0x2E8, 0x3E8, 0x3220, 0x4220})
    for (int r = 0; r < 8; ++r) EXPECT_EQ(bus.in(base + r), 0xFF) << base << " " << r;
  EXPECT_EQ(bus.errors,
            "No device for COM1: set COM1=PATH[,OPTION...], for example COM1=/dev/ttyUSB0\r\n"
            "COM2=/nonexistent/ttyS9: cannot open /nonexistent/ttyS9: No such file or directory\r\n"
            "COM4=/dev/null: cannot open /dev/null: not a serial device\r\n"
            "No device for COM3: set COM3=PATH[,OPTION...], for example COM3=/dev/ttyUSB2\r\n"
            "COM5=" + pty.path + ",fast: unknown option \"fast\" (options: unpaced, "
            "uart=8250a|8250b|16550|16550a, irq=N, speed=BPS)\r\n");
}

TEST(ComPorts, TheUartOptionChoosesTheVariant) {
  // Without an option the UART is detected as type 4, the same as with 16550a. The last row shows
  // that options combine and that the variant's case does not matter.
  const std::pair<const char*, int> cases[] = {
      {"", 4}, {",uart=8250a", 1}, {",uart=8250b", 2}, {",uart=16550", 3}, {",uart=16550a", 4},
      {",unpaced,uart=8250A", 1}};
  for (auto [options, type] : cases) {
    SCOPED_TRACE(options);
    Pty pty;
    Bus bus({{"COM1", pty.path + options}});
    EXPECT_EQ(detect_uart(bus.m.pc, 0x3F8), type);
    EXPECT_EQ(bus.errors, "");
  }
}

TEST(ComPorts, TheIrqOptionMovesTheUartsInterruptLine) {
  for (const auto& [options, irq] : {std::pair{"", 3}, {",irq=5", 5}, {",IRQ=7,uart=16550a", 7}, {",irq=15", 15}}) {
    SCOPED_TRACE(options);
    Pty pty;
    Bus bus({{"COM4", pty.path + options}});
    bus.out(0x2E8 + kMcr, 0x08);
    bus.out(0x2E8 + kIer, 0x02);  // the transmitter is empty: an interrupt at once
    for (int line = 3; line < 16; ++line) EXPECT_EQ(bus.m.pc.pic().line_raised(line), line == irq) << line;
    EXPECT_EQ(bus.errors, "");
  }
  // 2 and 16 lie just outside the range; the last entry shows that text after a number is refused,
  // not ignored.
  for (const char* bad : {"irq=2", "irq=16", "irq=0", "irq=x", "irq=", "irq=05x"}) {
    std::string error;
    EXPECT_FALSE(parse_port_setting(std::string("/dev/ttyS3,") + bad, error)) << bad;
    EXPECT_NE(error, "") << bad;
  }
  std::string error;
  parse_port_setting("/dev/ttyS3,irq=1", error);
  EXPECT_EQ(error, "IRQ \"1\" is not a line from 3 to 15");
}

// COMn_OPTIONS add to COMn's own options, which win where they differ.
TEST(ComPorts, OptionsFromTheirOwnVariableComeBeforeThePortsOwn) {
  // The separate variable asks for an 8250a, type 1. The port's own uart=16550 overrides that to
  // type 3, while unpaced says nothing of the variant and leaves it at 1.
  const std::pair<const char*, int> cases[] = {
      {"", 1}, {",uart=16550", 3}, {",unpaced", 1}};
  for (auto [own, type] : cases) {
    SCOPED_TRACE(own);
    Pty pty;
    ASSERT_EQ(setenv("COM1", (pty.path + own).c_str(), 1), 0);
    ASSERT_EQ(setenv("COM1_OPTIONS", "uart=8250a", 1), 0);
    Machine m;
    std::string errors;
    m.console.capture(nullptr, &errors);
    // Built without a map, the ports take their settings from the environment, which is why this
    // test does not use Bus.
    ComPorts ports;
    ports.attach_all(m.pc);
    EXPECT_EQ(detect_uart(m.pc, 0x3F8), type);
    EXPECT_EQ(errors, "");
  }
  // The environment belongs to the whole test process, so the variables are removed again.
  unsetenv("COM1");
  unsetenv("COM1_OPTIONS");
}

TEST(ComPorts, EveryKindOfLineAndItsOptionsTakenApart) {
  struct Case {
    const char* text;
    LineKind kind;
    const char* host;
    const char* port;
    std::int32_t speed;
  };
  // Only the exact word stdio means standard input and output; "./stdio" is a device path.
  // Brackets are taken off an IPv6 address, leading zeros off a port number, and a speed of 0
  // means that none was given.
  const Case good[] = {
      {"/dev/ttyUSB0,speed=115200", LineKind::device, "", "", 115200},
      {"stdio", LineKind::stdio, "", "", 0},
      {"stdio,unpaced,speed=921600", LineKind::stdio, "", "", 921600},
      {"./stdio", LineKind::device, "", "", 0},
      {"tcp:127.0.0.1:2323", LineKind::tcp, "127.0.0.1", "2323", 0},
      {"telnet:bbs.example.org:23,speed=9600", LineKind::telnet, "bbs.example.org", "23", 9600},
      {"telnet:[::1]:65535", LineKind::telnet, "::1", "65535", 0},
      {"tcp:localhost:0007", LineKind::tcp, "localhost", "7", 0},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<PortSetting> s = parse_port_setting(c.text, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
    EXPECT_EQ(s->speed, c.speed);
  }
  // Ports 0 and 65536 are the first values outside the range, and service names are not accepted
  // as ports.
  const std::pair<const char*, const char*> bad[] = {
      {"tcp:127.0.0.1", "not tcp:HOST:PORT (a host name or address and a port number)"},
      {"tcp::23", "not tcp:HOST:PORT (a host name or address and a port number)"},
      {"telnet:host:0", "not telnet:HOST:PORT (a host name or address and a port number)"},
      {"telnet:host:65536", "not telnet:HOST:PORT (a host name or address and a port number)"},
      {"tcp:host:telnet", "not tcp:HOST:PORT (a host name or address and a port number)"},
      {"tcp:::1:23", "an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT"},
      {"/dev/ttyS0,speed=250000", "speed \"250000\" is not one of 300, 600, 1200, 2400, 4800, 9600, "
                                  "19200, 38400, 57600, 115200, 230400, 460800, 921600"},
      {"/dev/ttyS0,speed=fast", "speed \"fast\" is not one of 300, 600, 1200, 2400, 4800, 9600, "
                                "19200, 38400, 57600, 115200, 230400, 460800, 921600"},
  };
  for (const auto& [text, message] : bad) {
    std::string error;
    EXPECT_FALSE(parse_port_setting(text, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
  using Settings = std::map<std::string, std::string>;
  EXPECT_TRUE(ComPorts(Settings{{"COM2", "stdio,unpaced"}}).uses_stdio());
  EXPECT_FALSE(ComPorts(Settings{{"COM1", "/dev/pts/1"}, {"COM2", "tcp:h:1"}}).uses_stdio());
}

// speed= on a device: the device runs at it from the first touch on, over
// whatever divisor the program sets.
TEST(ComPorts, AFixedSpeedReachesTheDevice) {
  Pty pty;
  Bus bus({{"COM1", pty.path + ",speed=115200"}});
  // Divisor 12 alone would give 9600, and 384 below would give 300; the device must stay at 115200
  // through both.
  bus.set_line(0x3F8, 12, 0x03);
  termios t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  bus.set_line(0x3F8, 384, 0x03);
  t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
}

TEST(ComPorts, UnpacedSendsWithoutWaitingForTheLineRate) {
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced);
    Pty pty;
    Bus bus({{"COM1", pty.path + (paced ? "" : ",unpaced")}});
    bus.set_line(0x3F8, 384, 0x03);  // 300 bit/s: 33 ms a byte
    const Micros start = bus.m.clock.now();
    for (char c : std::string("0123456789")) {
      // Bit 0x20 says that the transmitter can take another byte. Writing before it is set could
      // overwrite one still waiting.
      while (!(bus.in(0x3F8 + kLsr) & 0x20)) {
      }
      bus.out(0x3F8, static_cast<std::uint8_t>(c));
    }
    // Bit 0x40 is set only when the last character has left the shift register too. Stopping the
    // clock earlier would miss part of the paced time.
    ASSERT_TRUE(until(bus.m, [&] { return (bus.in(0x3F8 + kLsr) & 0x40) != 0; }));
    bus.m.pc.poll();
    EXPECT_EQ(pty.read(10, 5), "0123456789");
    const Micros took = bus.m.clock.now() - start;
    // Ten characters of ten bits at 300 bit/s take 333,330 microseconds. Unpaced, all ten must
    // take less than the time of one.
    if (paced) EXPECT_GE(took, 10 * 33'333);
    else EXPECT_LT(took, 33'333);
  }
}

// The device's settings, as a terminal program that shares it sees them.
struct Settings {
  // Takes only the fields to be compared, since termios has no comparison of its own and a
  // bytewise one could trip over padding.
  explicit Settings(const termios& t)
      : iflag(t.c_iflag), oflag(t.c_oflag), cflag(t.c_cflag), lflag(t.c_lflag), speed(cfgetospeed(&t)),
        vmin(t.c_cc[VMIN]), vtime(t.c_cc[VTIME]) {}
  tcflag_t iflag, oflag, cflag, lflag;
  speed_t speed;
  cc_t vmin, vtime;
  bool operator==(const Settings&) const = default;
};

TEST(ComPorts, EveryWayOutGivesTheDeviceTheSettingsItHadBackButHupcl) {
  enum class Way { close, exit, signal, abort };
  for (const Way way : {Way::close, Way::exit, Way::signal, Way::abort}) {
    SCOPED_TRACE(static_cast<int>(way));
    Pty pty;
    termios t = pty.settings();  // a terminal program's cooked line at 2400 bit/s
    t.c_cflag |= HUPCL | CSTOPB;
    t.c_lflag |= ICANON | ECHO;
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    pty.set(t);
    const termios found = pty.settings();
    // The emulated port lives in the child, which can then end in any way, while the parent keeps
    // the terminal and looks at what was left behind.
    const pid_t child = fork();
    if (child == 0) {
      {
        // The inner block destroys the ports before the _exit below, which runs no destructors
        // itself.
        Bus bus({{"COM1", pty.path}});
        bus.set_line(0x3F8, 1, 0x03);  // 115200 8N1
        bus.out(0x3F8, 'x');
        if (pty.settings().c_lflag & ICANON) _exit(2);  // raw while in use
        switch (way) {
          case Way::close: break;  // the ports end with the machine
          // std::exit does not destroy local objects, so here the settings must come back without
          // the destructor of Bus.
          case Way::exit: std::exit(0);
          // The parent expects death by SIGTERM. If the poll merely returned, the child would end
          // with status 0 and fail the check.
          case Way::signal: raise(SIGTERM); bus.m.pc.poll(); break;
          case Way::abort: std::abort();
        }
      }
      // The child must never return into the test runner, or it would go on with the remaining
      // tests as a second copy.
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(way == Way::signal ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                : way == Way::abort ? WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT
                                    : WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status;
    termios expected = found;
    // HUPCL is the one difference allowed: it was set before and must stay clear afterwards.
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    EXPECT_EQ(Settings(pty.settings()), Settings(expected));
    // After an abort only the settings are checked; whether the byte still went out is left open.
    if (way != Way::abort) {
      EXPECT_EQ(pty.read(1, 5), "x") << "what was sent went out first";
    }
  }
}

TEST(ComPorts, BytesFlowBothWaysThroughAPseudoTerminal) {
  Pty pty;
  Bus bus({{"COM1", pty.path}});
  bus.set_line(0x3F8, 1, 0x03);
  // Writing to this address reaches the FIFO control register: the value turns the FIFOs on and
  // empties both.
  bus.out(0x3F8 + kIir, 0xC7);
  bus.out(0x3F8 + kMcr, 0x03);
  // The high half holds the line states: CTS, DSR and carrier are on and the ring indicator is
  // off. The mask drops the change bits below them.
  EXPECT_EQ(bus.in(0x3F8 + kMsr) & 0xF0, 0xB0);  // a pseudo-terminal is always connected
  std::string from_line;
  // The values 0 to 199 include control bytes such as 0x03, 0x0D, 0x11 and 0x13, which a terminal
  // not in raw mode would act on. They are also far more than a 16-byte FIFO holds at once.
  for (int i = 0; i < 200; ++i) from_line += static_cast<char>(i);
  pty.write(from_line);
  std::string got;
  ASSERT_TRUE(until(bus.m, [&] {
    while (bus.in(0x3F8 + kLsr) & 0x01) got.push_back(static_cast<char>(bus.in(0x3F8)));
    return got.size() >= from_line.size();
  }));
  EXPECT_EQ(got, from_line);
  const std::string to_line = "and back again";
  for (char c : to_line) {
    while (!(bus.in(0x3F8 + kLsr) & 0x20)) {
    }
    bus.out(0x3F8, static_cast<std::uint8_t>(c));
  }
  // Once the transmitter is wholly empty, one more poll is made before the far side is read.
  ASSERT_TRUE(until(bus.m, [&] { return (bus.in(0x3F8 + kLsr) & 0x40) != 0; }));
  bus.m.pc.poll();
  EXPECT_EQ(pty.read(to_line.size(), 5), to_line);
}

}  // namespace
}  // namespace platform
