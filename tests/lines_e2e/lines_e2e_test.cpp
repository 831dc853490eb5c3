// The real programs on the lines a Linux user gives them: the port of a
// terminal program on standard input and output, devices that two programs
// must not open at once, a cable faster than the programs' speed table, and
// TCP connections to serial servers (one of the tests' own, and ser2net).
// Every wait is bounded; every server stops when its test ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "file_bytes.h"
#include "lock_file.h"
#include "pseudo_terminal.h"
#include "run_command.h"
#include "sample_files.h"
#include "temporary_directory.h"
#include "tmux_screen.h"
#include "transfer_session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cable;
using testing_support::now_seconds;
using testing_support::Program;
using testing_support::TempDir;
using testing_support::TmuxScreen;
using testing_support::pid_text;
using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::read_some;
using testing_support::write_file;

const std::string kNak0 = "\x01# N3\r";

// Every test keeps its lock files in a directory of its own.
class Lines : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SERIAL_LOCK_DIR", locks_.path.c_str(), 1); }
  void TearDown() override { unsetenv("SERIAL_LOCK_DIR"); }
  std::string lock_file(const std::string& device) const {
    return (locks_.path / ("LCK.." + fs::canonical(device).filename().string())).string();
  }
  TempDir locks_{"lines-e2e"};
};

using Pty = testing_support::PseudoTerminal;

using Spawned = testing_support::ChildProcess;

// A program whose output streams the test reads apart, with COMn settings
// in its environment; standard input from /dev/null.
Spawned spawned(const std::vector<std::string>& argv, const std::vector<std::string>& settings,
                const std::string& dir = ".") {
  return Spawned(argv, {.env = testing_support::environment_with(settings), .dir = dir});
}

Spawned pctarpon(const std::vector<std::string>& args, const std::vector<std::string>& settings,
                 const std::string& dir = ".") {
  std::vector<std::string> argv = {PCTARPON_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawned(argv, settings, dir);
}

// --- Locks.

TEST_F(Lines, ASecondProgramIsRefusedWhileTheFirstHasTheDeviceWhichOpensAgainAfter) {
  Pty pty;
  Spawned first = pctarpon({"-r"}, {"COM1=" + pty.path});
  ASSERT_EQ(pty.read(kNak0.size(), 5), kNak0) << "the first has the line";
  EXPECT_EQ(read_file(lock_file(pty.path)), pid_text(first.pid));

  Spawned second = pctarpon({"-r"}, {"COM1=" + pty.path});
  EXPECT_EQ(second.wait(15), 0);
  EXPECT_EQ(second.out, "\r\n?Can't open line\r\n");
  EXPECT_EQ(second.err, "COM1=" + pty.path + ": " + pty.path + " is in use by pctarpon (process " +
                            std::to_string(first.pid) + "), which holds a lock on it\r\n");
  EXPECT_EQ(pty.read(1, 0.5), "") << "the second sent nothing";

  first.signal(SIGTERM);
  first.wait(10);
  EXPECT_FALSE(fs::exists(lock_file(pty.path)));
  Spawned third = pctarpon({"-r"}, {"COM1=" + pty.path});
  EXPECT_EQ(pty.read(kNak0.size(), 5), kNak0);
  third.signal(SIGTERM);
  third.wait(10);
  EXPECT_EQ(third.err, "");
}

TEST_F(Lines, ALockFileOfAProcessThatIsGoneIsTakenOver) {
  Pty pty;
  write_file(lock_file(pty.path), pid_text(testing_support::dead_pid()));
  Spawned run = pctarpon({"-r"}, {"COM1=" + pty.path});
  EXPECT_EQ(pty.read(kNak0.size(), 5), kNak0);
  EXPECT_EQ(read_file(lock_file(pty.path)), pid_text(run.pid));
  run.signal(SIGTERM);
  run.wait(10);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(lock_file(pty.path)));
}

// The test stands in for the terminal program that starts the transfer
// program on the device it holds: its lock file and its flock are accepted,
// and stay its own.
TEST_F(Lines, ALockHeldByTheParentProcessIsAccepted) {
  Pty pty;
  write_file(lock_file(pty.path), pid_text(getpid()));
  const int held = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  Spawned run = pctarpon({"-r"}, {"COM1=" + pty.path});
  EXPECT_EQ(pty.read(kNak0.size(), 5), kNak0);
  run.signal(SIGTERM);
  run.wait(10);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(lock_file(pty.path)), pid_text(getpid()));
  close(held);
}

// --- speed=.

TEST_F(Lines, AFastCableUnderTheSpeedTablesTopSpeed) {
  TempDir dirs{"lines-e2e"};
  const std::string from = dirs.sub("from");
  const std::string to = dirs.sub("to");
  const std::string data = random_bytes(100 * 1024, 7);
  write_file(from + "/big.bin", data);
  Cable cable({"--timeout", "200"});  // each direction at the rate its sender set
  ASSERT_FALSE(cable.ends[1].empty());
  Program receiver(to, cable.ends[1] + ",speed=115200", {"-b", "9600", "-r"});
  Program sender(from, cable.ends[0] + ",speed=115200", {"-b", "9600", "-s", "big.bin"});
  EXPECT_EQ(sender.wait(150), 0) << sender.output();
  EXPECT_EQ(receiver.wait(30), 0) << receiver.output();
  EXPECT_TRUE(read_file(to + "/BIG.BIN") == data) << "not byte-identical";
  const std::string report = cable.stop();
  EXPECT_NE(report.find("A->B"), std::string::npos);
}

// --- Standard input and output from a terminal program.

std::string stty_of(const std::string& device) { return testing_support::run_command("stty -g -F " + device); }

TEST_F(Lines, PicocomRunsTheSenderOnItsPortAndShowsItsLog) {
  TempDir dirs{"lines-e2e"};
  const std::string from = dirs.sub("from");
  const std::string to = dirs.sub("to");
  const std::string data = random_bytes(3000, 11);
  write_file(from + "/data.bin", data);
  Cable cable({"--timeout", "120"});
  ASSERT_FALSE(cable.ends[1].empty());
  Program receiver(to, cable.ends[1], {"-b", "9600", "-r"});

  // A tmux server of the test's own, 80x25, with picocom in its one pane.
  TmuxScreen tmux;
  const std::string send = std::string("env COM1=stdio ") + PCTARPON_BINARY + " -b 9600 -s";
  const std::string receive = std::string("env COM1=stdio ") + PCTARPON_BINARY + " -b 9600 -r";
  ASSERT_TRUE(tmux.start("cd '" + from + "' && exec picocom -b 9600 --send-cmd '" + send +
                         "' --receive-cmd '" + receive + "' " + cable.ends[0]));
  ASSERT_TRUE(tmux.wait_for_text("Terminal ready", 10)) << tmux.screen_text();
  std::string pane_tty = tmux.query("#{pane_tty}");
  pane_tty.pop_back();
  const std::string terminal_before = stty_of(pane_tty);
  const std::string port_before = stty_of(cable.ends[0]);
  ASSERT_FALSE(terminal_before.empty());

  tmux.send_keys("C-a C-s");
  ASSERT_TRUE(tmux.wait_for_text("*** file:", 10)) << tmux.screen_text();
  tmux.send_keys("data.bin Enter");
  EXPECT_EQ(receiver.wait(60), 0) << receiver.output();
  ASSERT_TRUE(tmux.wait_for_text("*** exit status: 0", 15)) << tmux.screen_text();
  EXPECT_TRUE(read_file(to + "/DATA.BIN") == data) << "not byte-identical";
  const std::string screen = tmux.screen_text();
  EXPECT_NE(screen.find("data.bin => DATA.BIN, Size: 3000"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Z [OK]B"), std::string::npos) << screen;
  EXPECT_EQ(stty_of(pane_tty), terminal_before) << "the terminal as it was";
  EXPECT_EQ(stty_of(cable.ends[0]), port_before) << "the port as picocom had it";

  // picocom goes on with its port: what the other end sends shows up.
  const int other = ::open(cable.ends[1].c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(write(other, "still there\r\n", 13), 13);
  close(other);
  EXPECT_TRUE(tmux.wait_for_text("still there", 10)) << tmux.screen_text();
  tmux.send_keys("C-a C-x");
}

// Standard input and output that are no terminal (pipes): bytes only, the
// log on standard error.
TEST_F(Lines, OnPipesTheLineIsBytesAndTheLogGoesToStandardError) {
  int to_program[2];
  ASSERT_EQ(pipe2(to_program, O_CLOEXEC), 0);
  Spawned run({PCTARPON_BINARY, "-r", "-b", "9600"},
              {.env = testing_support::environment_with({"COM1=stdio,unpaced"}), .input = to_program[0]});
  close(to_program[0]);
  std::string line;
  const double end = now_seconds() + 5;
  while (line.size() < kNak0.size() && now_seconds() < end) read_some(run.out_fd, line, 50);
  EXPECT_EQ(line, kNak0) << "the NAK goes out on standard output";
  run.signal(SIGTERM);
  run.wait();
  const std::string& rest = run.out;
  EXPECT_EQ(rest.find("Tarpon"), std::string::npos) << "no log on the line: " << rest;
  close(to_program[1]);
}

TEST_F(Lines, StdioThatIsTheUsersOwnTerminalIsRefused) {
  // The program's controlling terminal on its standard input: a user who
  // typed COM1=stdio at a shell, not a terminal program's port.
  const Pty terminal;
  Spawned run({PCTARPON_BINARY, "-r", "-q"},
              {.env = testing_support::environment_with({"COM1=stdio"}), .terminal = &terminal});
  run.wait(10);
  EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(run.err, "COM1=stdio: standard input is this program's own terminal, not a line (stdio is "
                     "for a program that a terminal program starts on its port)\r\n");
}

// --- TCP.

// Our test server (tcp_bridge) in front of one end of the cable.
struct Bridge {
  Bridge(const std::vector<std::string>& options, const std::string& device)
      : run(spawned(
            [&] {
              std::vector<std::string> argv = {TCP_BRIDGE_BINARY};
              argv.insert(argv.end(), options.begin(), options.end());
              argv.push_back(device);
              return argv;
            }(),
            {})) {
    const double end = now_seconds() + 10;
    while (run.out.find('\n') == std::string::npos && now_seconds() < end) read_some(run.out_fd, run.out, 50);
    port = run.out.substr(0, run.out.find('\n'));
  }
  std::string stop() {
    run.signal(SIGTERM);
    run.wait(10);
    return run.err;
  }
  Spawned run;
  std::string port;
};

std::string free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  close(s);
  return std::to_string(ntohs(a.sin_port));
}

bool accepting(const std::string& port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// ser2net in front of one end of the cable, as a real serial server.
struct Ser2net {
  Ser2net(const std::string& dir, bool telnet, const std::string& device)
      : port(free_port()),
        run(spawned({"/usr/sbin/ser2net", "-n", "-u", "-P", dir + "/ser2net.pid", "-Y",
             "connection: &line", "-Y",
             std::string("  accepter: ") + (telnet ? "telnet(rfc2217=false)," : "") + "tcp,127.0.0.1," + port,
             "-Y", "  connector: serialdev," + device + ",115200n81,local", "-Y", "  options:", "-Y",
             "    kickolduser: true"},
                    {})) {
    const double end = now_seconds() + 10;
    while (!accepting(port) && now_seconds() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Ser2net() {
    run.signal(SIGTERM);
    run.wait(10);
  }
  std::string port;
  Spawned run;
};

struct Server {
  const char* name;
  const char* scheme;  // of the COM port
  std::vector<std::string> bridge_options;  // our bridge; none: ser2net
  bool ser2net;
};

class OverTcp : public Lines, public ::testing::WithParamInterface<Server> {};

// A batch each way between a program on a TCP port and one on the device
// behind the server, with a file of only 0xFF bytes and one of CR NUL pairs.
TEST_P(OverTcp, ABatchArrivesByteIdenticalBothWays) {
  const Server& server = GetParam();
  TempDir dirs{"lines-e2e"};
  const std::string names[] = {"ff.bin", "crnul.bin", "mixed.bin"};
  const std::string contents[] = {std::string(4096, '\xff'), [] {
                                    std::string s;
                                    for (int i = 0; i < 1024; ++i) s += std::string("\r\0", 2);
                                    return s;
                                  }(),
                                  random_bytes(20000, 3)};
  const std::string tcp_side = dirs.sub("tcp");
  const std::string device_side = dirs.sub("device");
  for (int i = 0; i < 3; ++i) {
    write_file(tcp_side + "/" + names[i], contents[i]);
    write_file(device_side + "/" + names[i], contents[i]);
  }
  Cable cable({"--speed", "0", "--timeout", "200"});
  ASSERT_FALSE(cable.ends[1].empty());
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<Ser2net> ser2net;
  std::string port;
  if (server.ser2net) {
    ser2net = std::make_unique<Ser2net>(dirs.path.string(), std::string(server.scheme) == "telnet", cable.ends[0]);
    port = ser2net->port;
  } else {
    bridge = std::make_unique<Bridge>(server.bridge_options, cable.ends[0]);
    port = bridge->port;
  }
  ASSERT_FALSE(port.empty());
  const std::string com = std::string(server.scheme) + ":127.0.0.1:" + port + ",unpaced";
  const std::string device = cable.ends[1] + ",unpaced";

  for (bool from_tcp : {true, false}) {
    SCOPED_TRACE(from_tcp ? "sent over TCP" : "received over TCP");
    const std::string to = dirs.sub(from_tcp ? "into-device" : "into-tcp");
    Program receiver(to, from_tcp ? device : com, {"-b", "9600", "-r"});
    if (!from_tcp) std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connected first
    Program sender(from_tcp ? tcp_side : device_side, from_tcp ? com : device,
                   {"-b", "9600", "-s", names[0], names[1], names[2]});
    EXPECT_EQ(sender.wait(90), 0) << sender.output();
    EXPECT_EQ(receiver.wait(30), 0) << receiver.output();
    EXPECT_EQ(receiver.output().find("COM1="), std::string::npos) << receiver.output();
    EXPECT_EQ(sender.output().find("COM1="), std::string::npos) << sender.output();
    for (int i = 0; i < 3; ++i) {
      std::string upper = names[i];
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_TRUE(read_file(to + "/" + upper) == contents[i]) << names[i] << " not byte-identical";
    }
  }
  if (bridge) {
    const std::string report = bridge->stop();
    if (server.bridge_options.empty()) {
      EXPECT_NE(report.find("binary 0/0, sga 0, echo refused 0, doubled 0"), std::string::npos) << report;
    } else if (server.bridge_options.size() == 1) {
      EXPECT_NE(report.find("binary 1/1, sga 1, echo refused 1"), std::string::npos) << report;
    } else {
      EXPECT_NE(report.find("binary 0/0, sga 1, echo refused 1"), std::string::npos) << report;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OverTcp,
    ::testing::Values(Server{"Raw", "tcp", {}, false}, Server{"Telnet", "telnet", {"--telnet"}, false},
                      Server{"TelnetWithoutBinary", "telnet", {"--telnet", "--refuse-binary"}, false},
                      Server{"Ser2netRaw", "tcp", {}, true}, Server{"Ser2netTelnet", "telnet", {}, true}),
    [](const ::testing::TestParamInfo<Server>& p) { return std::string(p.param.name); });

// The connection drops in the middle of a file: with the carrier required
// (-c) the program on the TCP port sees the carrier go and ends the
// transfer the way it ends one on a dead line, at once.
TEST_F(Lines, ADroppedConnectionEndsTheTransferAsALostCarrier) {
  TempDir dirs{"lines-e2e"};
  const std::string from = dirs.sub("from");
  const std::string to = dirs.sub("to");
  write_file(from + "/big.bin", random_bytes(60000, 5));
  Cable cable({"--speed", "0", "--timeout", "200"});
  ASSERT_FALSE(cable.ends[1].empty());
  Bridge bridge({"--telnet", "--drop-after", "15000"}, cable.ends[0]);
  Program receiver(to, cable.ends[1] + ",unpaced", {"-b", "9600", "-r"});
  const std::string com = "telnet:127.0.0.1:" + bridge.port;
  Program sender(from, com + ",unpaced", {"-b", "9600", "-c", "-s", "big.bin"});
  const double started = now_seconds();
  EXPECT_EQ(sender.wait(60), 0) << sender.output();
  const double took = now_seconds() - started;
  // Closed with bytes unread, the connection is reset rather than ended.
  const std::string said = "COM1=" + com + ",unpaced: ";
  EXPECT_TRUE(sender.output().find(said + "the other end closed the connection\r\n") != std::string::npos ||
              sender.output().find(said + "connection lost: Connection reset by peer\r\n") != std::string::npos)
      << sender.output();
  EXPECT_NE(sender.output().find("PC-TARPON> - Timed out."), std::string::npos) << sender.output();
  EXPECT_LT(took, 30.0) << "a hang, not a transfer's end";
  EXPECT_NE(bridge.stop().find("dropped"), std::string::npos);
}

TEST_F(Lines, ARefusedConnectionCannotOpenTheLine) {
  const std::string port = free_port();
  for (const char* scheme : {"tcp", "telnet"}) {
    const std::string com = std::string(scheme) + ":127.0.0.1:" + port;
    Spawned run = pctarpon({"-r"}, {"COM1=" + com});
    EXPECT_EQ(run.wait(15), 0);
    EXPECT_EQ(run.out, "\r\n?Can't open line\r\n");
    EXPECT_EQ(run.err, "COM1=" + com + ": cannot connect to 127.0.0.1:" + port + ": Connection refused\r\n");
  }
}

}  // namespace
