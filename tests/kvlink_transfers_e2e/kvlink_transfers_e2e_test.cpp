// kvlink's transfers as a user runs them: kvlink on a real terminal (a tmux
// server of the test's own, 80x25), our B+ host bphost on the other end of
// nullmodem, each in a directory of its own; what arrives is compared byte
// for byte, what the host saw is read from its summary, and the keys are
// typed at kvlink's prompts. Every wait is bounded.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/sample_files.h"
#include "tests/support/tmux_screen.h"
#include "tests/support/transfer_session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cable;
using testing_support::now_seconds;
using testing_support::Program;
using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::shell_quote;
using testing_support::TmuxScreen;
using testing_support::write_file;

constexpr char kEsc = 0x1B;
constexpr char kBackspace = 0x7F;

// The CRC-16 of the protocol (0x1021, from 0xFFFF, no inversion), bit by bit.
std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned char c : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (c << 8));
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// bphost's summary file: the words of its first line of a type (and, for
// steps, of step n).
std::map<std::string, std::string> summary_line(const fs::path& file, const std::string& type, int step = 0) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first != type) continue;
    std::map<std::string, std::string> out;
    for (std::string word; words >> word;) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (step == 0 || out["n"] == std::to_string(step)) return out;
  }
  return {};
}

// A text of the summary with its %HH escapes undone.
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int open_raw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// The test in the middle of the line: two cables, and the bytes carried
// between their inner ends, those from kvlink's side kept.
class Tap {
 public:
  Tap() : to_kvlink_({"--speed", "0", "--timeout", "200"}), to_host_({"--speed", "0", "--timeout", "200"}) {
    a_ = open_raw(to_kvlink_.ends[1]);
    b_ = open_raw(to_host_.ends[0]);
    thread_ = std::thread([this] { carry(); });
  }
  ~Tap() {
    stop_ = true;
    thread_.join();
    ::close(a_);
    ::close(b_);
  }
  std::string kvlink_end() const { return to_kvlink_.ends[0]; }
  std::string host_end() const { return to_host_.ends[1]; }
  std::string from_kvlink() {
    std::lock_guard<std::mutex> lock(mutex_);
    return from_kvlink_;
  }

 private:
  void carry() {
    char buffer[4096];
    while (!stop_) {
      pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const ssize_t n = ::read(a_, buffer, sizeof buffer);
        if (n > 0) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            from_kvlink_.append(buffer, static_cast<size_t>(n));
          }
          write_all(b_, buffer, static_cast<size_t>(n));
        }
      }
      if (p[1].revents & POLLIN) {
        const ssize_t n = ::read(b_, buffer, sizeof buffer);
        if (n > 0) write_all(a_, buffer, static_cast<size_t>(n));
      }
    }
  }
  static void write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, bytes, n);
      if (w > 0) {
        bytes += w;
        n -= static_cast<size_t>(w);
      } else {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 20);
      }
    }
  }

  Cable to_kvlink_, to_host_;
  int a_ = -1, b_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string from_kvlink_;
  std::thread thread_;
};

// A directory of the test's own: host/ and remote/.
fs::path make_test_dir() {
  char pattern[] = "/tmp/kvlink-transfers-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const fs::path dir = pattern;
  for (const char* sub : {"host", "remote"}) fs::create_directory(dir / sub);
  return dir;
}

class KvlinkTransfers : public ::testing::Test {
 protected:
  ~KvlinkTransfers() override {
    screen.stop();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // kvlink in the terminal, in remote/, on `line` (COM1's value), with
  // `arguments`; a shell around it shows its exit status.
  void start_kvlink(const std::string& line, const std::string& arguments) {
    const std::string command = "cd " + shell_quote((dir / "remote").string()) + " && env COM1=" +
                                shell_quote(line) + " " + shell_quote(KVLINK_BINARY) + " " + arguments +
                                "; echo EXIT=$?; sleep 60";
    ASSERT_TRUE(screen.start(command, 80, 25));
    ASSERT_TRUE(screen.wait_for_text("Home=Menu", 15)) << screen.screen_text();
  }
  // bphost serving host/ on `line` with `arguments`; its summary in summary.txt.
  std::unique_ptr<Program> start_host(const std::string& line, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--line", "COM1", "--dir", ".", "--summary", summary.string()});
    return std::make_unique<Program>((dir / "host").string(), line, arguments, false, BPHOST_BINARY);
  }
  // A session on a cable of its own, run to its end.
  int session(const std::string& kvlink_arguments, const std::vector<std::string>& host_arguments,
              double seconds = 60, bool paced = false) {
    cable = std::make_unique<Cable>(paced ? std::vector<std::string>{"--timeout", "200"}
                                          : std::vector<std::string>{"--speed", "0", "--timeout", "200"});
    start_kvlink(cable->ends[0] + (paced ? "" : ",unpaced"), kvlink_arguments);
    host = start_host(cable->ends[1], host_arguments);
    return host->wait(seconds);
  }
  std::map<std::string, std::string> step(int n) { return summary_line(summary, "step", n); }
  int exit_status() {
    const std::string text = screen.screen_text();
    const size_t at = text.find("EXIT=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
  }
  // Types `keys` once `text` shows on the screen.
  void when_shown_type(const std::string& text, const std::string& keys, double seconds = 30) {
    ASSERT_TRUE(screen.wait_for_text(text, seconds)) << screen.screen_text();
    screen.type(keys);
  }

  fs::path dir = make_test_dir();
  fs::path summary = dir / "summary.txt";
  TmuxScreen screen;  // a server of the test's own
  std::unique_ptr<Cable> cable;
  std::unique_ptr<Program> host;
};

TEST_F(KvlinkTransfers, OneMegabyteDownThenUpUnthrottledArrivesByteIdentical) {
  const std::string data = random_bytes(1 << 20, 1);
  write_file(dir / "host" / "big.bin", data);
  cable = std::make_unique<Cable>(std::vector<std::string>{"--speed", "0", "--timeout", "200"});
  start_kvlink(cable->ends[0] + ",unpaced", "/N");
  // Two sessions of the host, one a direction, each timed from its first
  // byte to its menu text.
  double seconds[2] = {};
  for (int i = 0; i < 2; ++i) {
    host = start_host(cable->ends[1], i == 0 ? std::vector<std::string>{"--download", "big.bin"}
                                            : std::vector<std::string>{"--upload", "BIG.BIN=back.bin"});
    EXPECT_EQ(host->wait(120), 0) << host->output();
    seconds[i] = host->elapsed;
    EXPECT_EQ(step(1)["result"], "done");
    EXPECT_EQ(summary_line(summary, "session")["result"], "clean");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // kvlink's window closes
  }
  EXPECT_TRUE(read_file(dir / "remote" / "BIG.BIN") == data) << "the download is not byte-identical";
  EXPECT_TRUE(read_file(dir / "host" / "back.bin") == data) << "the upload is not byte-identical";
  std::cout << "[ figures  ] 1 MB unthrottled: download " << seconds[0] << " s, upload " << seconds[1]
            << " s (the host's whole session each)\n";
}

TEST_F(KvlinkTransfers, AResumeSendsThePartialFilesSizeAndCrcExactlyAndTheRestIsAppended) {
  const std::string data = random_bytes(50000, 2);
  write_file(dir / "host" / "part.bin", data);
  const std::string partial = data.substr(0, 3000);
  write_file(dir / "remote" / "PART.BIN", partial);
  Tap tap;
  start_kvlink(tap.kvlink_end() + ",unpaced", "/N");
  host = start_host(tap.host_end(), {"--download", "part.bin"});
  when_shown_type("Choose by letter", "r");
  EXPECT_EQ(host->wait(60), 0) << host->output();
  EXPECT_TRUE(read_file(dir / "remote" / "PART.BIN") == data);
  EXPECT_EQ(step(1)["resume"], "matched");
  EXPECT_EQ(step(1)["offset"], "3000");
  // DLE 'B', the sequence digit after the host's request (reset 0, the
  // host's + 1, ours 2, the request 3), the body, ETX, the CRC high first.
  const std::string checked = "4Tr3000 " + std::to_string(crc16(partial)) + " \x03";
  const std::uint16_t check = crc16(checked);
  std::string expected = "\x10" "B" + checked;
  for (const unsigned char c : {static_cast<unsigned char>(check >> 8), static_cast<unsigned char>(check & 0xFF)}) {
    // The default escape set: ETX, ENQ, DLE, DC1, DC3, NAK.
    if (c == 0x03 || c == 0x05 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x15) {
      expected += "\x10";
      expected += static_cast<char>(c + 0x40);
    } else {
      expected += static_cast<char>(c);
    }
  }
  EXPECT_NE(tap.from_kvlink().find(expected), std::string::npos) << "the resume request is not on the line as it must be";
}

struct Choice {
  const char* what;
  std::string keys;
  const char* result;  // of the host's step
  const char* arrives;  // the file in remote/ that holds the download, or none
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.what; }

class FileExistsChoice : public KvlinkTransfers, public ::testing::WithParamInterface<Choice> {};

TEST_P(FileExistsChoice, TypedAtThePrompt) {
  const Choice& c = GetParam();
  const std::string data = random_bytes(20000, 3);
  const std::string old = data.substr(0, 1500);
  write_file(dir / "host" / "file.bin", data);
  write_file(dir / "remote" / "FILE.BIN", old);
  cable = std::make_unique<Cable>(std::vector<std::string>{"--speed", "0", "--timeout", "200"});
  start_kvlink(cable->ends[0] + ",unpaced", "/N");
  host = start_host(cable->ends[1], {"--download", "file.bin"});
  when_shown_type("Choose by letter", c.keys.substr(0, 1));
  if (c.keys.size() > 1) when_shown_type("Pathname:", c.keys.substr(1));
  host->wait(60);
  EXPECT_EQ(step(1)["result"], c.result) << host->output();
  if (c.arrives != nullptr) {
    EXPECT_TRUE(read_file(dir / "remote" / c.arrives) == data) << c.arrives;
  }
  if (std::string(c.what) != "Overwrite" && std::string(c.what) != "Resume") {
    EXPECT_EQ(read_file(dir / "remote" / "FILE.BIN"), old) << "the existing file untouched";
  }
  if (std::string(c.what) == "Abort") {
    EXPECT_EQ(unescaped(step(1)["remote_failure"]), "CCannot continue");
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, FileExistsChoice,
                         ::testing::Values(Choice{"Resume", "r", "done", "FILE.BIN"},
                                           Choice{"Overwrite", "o", "done", "FILE.BIN"},
                                           Choice{"Rename", std::string("n") + std::string(8, kBackspace) + "other.bin\r",
                                                  "done", "other.bin"},
                                           Choice{"Abort", "a", "failed", nullptr}),
                         [](const ::testing::TestParamInfo<Choice>& p) { return std::string(p.param.what); });

class PartialFile : public KvlinkTransfers, public ::testing::WithParamInterface<bool> {};

TEST_P(PartialFile, KeptOrErasedAfterTheHostsFailurePacket) {
  const bool keep = GetParam();
  write_file(dir / "host" / "file.bin", random_bytes(20000, 4));
  cable = std::make_unique<Cable>(std::vector<std::string>{"--speed", "0", "--timeout", "200"});
  start_kvlink(cable->ends[0] + ",unpaced", "/N");
  host = start_host(cable->ends[1], {"--download", "file.bin", "--fault", "fail@1:3"});
  when_shown_type("Do you wish to retain the partial FILE.BIN?", keep ? "y" : "n");
  EXPECT_EQ(host->wait(60), 0) << host->output();
  EXPECT_TRUE(screen.wait_for_text(keep ? "File retained." : "File erased.", 5)) << screen.screen_text();
  if (keep) {
    EXPECT_EQ(read_file(dir / "remote" / "FILE.BIN"), random_bytes(20000, 4).substr(0, 2048));
  } else {
    EXPECT_FALSE(fs::exists(dir / "remote" / "FILE.BIN"));
  }
}

INSTANTIATE_TEST_SUITE_P(Answer, PartialFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Kept" : "Erased"; });

TEST_F(KvlinkTransfers, AFailurePacketEachWay) {
  write_file(dir / "remote" / "UP.BIN", random_bytes(20000, 5));
  // The first upload names a file kvlink does not have: its failure packet;
  // the host's own ends the second.
  EXPECT_EQ(session("/N", {"--upload", "NOSUCH.BIN", "--upload", "UP.BIN", "--fault", "fail@2:2"}), 1)
      << host->output();
  EXPECT_EQ(step(1)["result"], "failed");
  EXPECT_EQ(unescaped(step(1)["remote_failure"]), "MFile not found");
  EXPECT_EQ(step(2)["result"], "planned") << "ended by the host's failure packet, as planned";
  EXPECT_EQ(read_file(dir / "remote" / "UP.BIN"), random_bytes(20000, 5));
  EXPECT_EQ(exit_status(), -1) << "kvlink goes on in its terminal";
}

TEST_F(KvlinkTransfers, EscDuringATransferSendsAbortedByUser) {
  write_file(dir / "host" / "slow.bin", random_bytes(100000, 6));
  cable = std::make_unique<Cable>(std::vector<std::string>{"--timeout", "200"});  // 9600 bit/s
  start_kvlink(cable->ends[0], "/N");
  host = start_host(cable->ends[1], {"--download", "slow.bin"});
  ASSERT_TRUE(screen.wait_for_text("Host->Remote(DL)", 20)) << screen.screen_text();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  screen.type(std::string(1, kEsc));
  when_shown_type("Do you wish to retain the partial SLOW.BIN?", "n");
  host->wait(60);
  EXPECT_EQ(unescaped(step(1)["remote_failure"]), "AAborted by user") << host->output();
  EXPECT_FALSE(fs::exists(dir / "remote" / "SLOW.BIN"));
}

TEST_F(KvlinkTransfers, WithXKvlinkEndsAfterATransferWithExitStatus0) {
  write_file(dir / "host" / "small.txt", "a small file\n");
  EXPECT_EQ(session("/N /X", {"--download", "small.txt"}), 0) << host->output();
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return exit_status() >= 0; }, 10)) << screen.screen_text();
  EXPECT_EQ(exit_status(), 0);
  EXPECT_EQ(read_file(dir / "remote" / "SMALL.TXT"), "a small file\n");
}

TEST_F(KvlinkTransfers, AHostileNameIsRefused) {
  write_file(dir / "host" / "evil.txt", "planted\n");
  EXPECT_EQ(session("/N", {"--download", "evil.txt=..\\PLANTED.TXT"}), 1) << host->output();
  EXPECT_EQ(unescaped(step(1)["remote_failure"]), "CCannot create file");
  EXPECT_FALSE(fs::exists(dir / "PLANTED.TXT"));
  EXPECT_FALSE(fs::exists(dir / "planted.txt"));
}

// Launched by picocom as its receive command, the line on kvlink's standard
// input and output, the screen and keys on picocom's terminal.
TEST_F(KvlinkTransfers, LaunchedByPicocomWithComOnStdio) {
  const std::string data = random_bytes(30000, 7);
  write_file(dir / "host" / "pico.bin", data);
  cable = std::make_unique<Cable>(std::vector<std::string>{"--speed", "0", "--timeout", "200"});
  const std::string receive = "env COM1=stdio,unpaced " + std::string(KVLINK_BINARY) + " /N /X";
  ASSERT_TRUE(screen.start("cd " + shell_quote((dir / "remote").string()) + " && picocom -b 115200 --receive-cmd " +
                               shell_quote(receive) + " " + cable->ends[0],
                           80, 25));
  ASSERT_TRUE(screen.wait_for_text("Terminal ready", 10)) << screen.screen_text();
  screen.command("send-keys C-a C-r");
  if (screen.wait_for_text("*** file:", 3)) screen.type("\r");
  ASSERT_TRUE(screen.wait_for_text("Home=Menu", 15)) << screen.screen_text();
  host = start_host(cable->ends[1], {"--download", "pico.bin"});
  EXPECT_EQ(host->wait(60), 0) << host->output();
  EXPECT_TRUE(screen.wait_for_text("*** exit status: 0", 15)) << screen.screen_text();
  EXPECT_TRUE(read_file(dir / "remote" / "PICO.BIN") == data);
  screen.command("send-keys C-a C-x");
}

// Over telnet to a serial server (the tests' own) in front of the host's line.
TEST_F(KvlinkTransfers, OverTelnetToTheHostsSerialServer) {
  const std::string data = random_bytes(100000, 8);
  write_file(dir / "host" / "net.bin", data);
  cable = std::make_unique<Cable>(std::vector<std::string>{"--speed", "0", "--timeout", "200"});
  Program bridge(dir.string(), "", {"--telnet", cable->ends[1]}, false, TCP_BRIDGE_BINARY);
  ASSERT_TRUE(bridge.wait_for("\n", 10)) << bridge.output();
  const std::string port = bridge.output().substr(0, bridge.output().find('\n'));
  host = start_host(cable->ends[0], {"--start-delay", "3", "--download", "net.bin"});
  start_kvlink("telnet:127.0.0.1:" + port + ",unpaced", "/N");
  EXPECT_EQ(host->wait(60), 0) << host->output();
  EXPECT_TRUE(read_file(dir / "remote" / "NET.BIN") == data) << "not byte-identical over telnet";
}

}  // namespace
