// A program for one end of the cable in tests: it opens the port named by
// COM1 as the programs do (O_NOCTTY, nothing else set up) and sends, checks,
// echoes or describes what it finds.
//
//   peer transfer [--send N] [--send-seed S] [--expect N] [--expect-seed S]
//                 [--idle-ms T] [--baud B]
//       sends N bytes of pattern S while receiving; prints
//       "start_ns T" (just before sending), "received R differing D multibit M"
//       and "done_ns T" (when the last byte came); exits 0 iff the expected
//       bytes all came unchanged. It stops waiting after T ms without a byte.
//   peer ping N      sends N single bytes, each after the last came back;
//                    prints "rtt_us X" for each
//   peer echo N      sends back N bytes
//   peer describe    prints the port, its options, its mode and the process's setting,
//                    and "note" on standard error
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "peer: %s: %s\n", what, std::strerror(errno));
  std::exit(3);
}

// The bytes of a test stream: every value, in an order fixed by the seed.
class Pattern {
 public:
  explicit Pattern(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint8_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint8_t>(state_ >> 56);
  }

 private:
  std::uint64_t state_;
};

int open_port() {
  const char* com1 = std::getenv("COM1");
  if (com1 == nullptr) {
    std::fprintf(stderr, "peer: COM1 is not set\n");
    std::exit(3);
  }
  const std::string path = std::string(com1).substr(0, std::string(com1).find(','));
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail(path.c_str());
  return fd;
}

speed_t speed_code(long bps) {
  switch (bps) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: std::fprintf(stderr, "peer: no code for %ld bit/s\n", bps); std::exit(3);
  }
}

long speed_value(speed_t code) {
  for (long bps : {2400L, 4800L, 9600L, 19200L, 38400L, 115200L})
    if (speed_code(bps) == code) return bps;
  return -1;
}

int transfer(int argc, char** argv) {
  long send = 0, expect = 0, idle_ms = 2000, baud = 0;
  std::uint64_t send_seed = 1, expect_seed = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (name == "--send") send = value;
    else if (name == "--send-seed") send_seed = static_cast<std::uint64_t>(value);
    else if (name == "--expect") expect = value;
    else if (name == "--expect-seed") expect_seed = static_cast<std::uint64_t>(value);
    else if (name == "--idle-ms") idle_ms = value;
    else if (name == "--baud") baud = value;
  }
  const int fd = open_port();
  if (baud != 0) {
    termios mode{};
    tcgetattr(fd, &mode);
    cfsetspeed(&mode, speed_code(baud));
    if (tcsetattr(fd, TCSANOW, &mode) != 0) fail("tcsetattr");
  }
  Pattern out(send_seed), in(expect_seed);
  std::uint8_t pending[4096];
  size_t pending_size = 0, pending_sent = 0;
  long sent = 0, received = 0, differing = 0, multibit = 0;
  const std::int64_t start = now_ns();
  std::int64_t last_byte = start;  // when the last byte came
  std::int64_t last_activity = start;  // the idle time counts from here
  std::printf("start_ns %lld\n", static_cast<long long>(start));
  while (sent < send || received < expect) {
    if (pending_sent == pending_size && sent < send) {
      pending_size = static_cast<size_t>(std::min<long>(send - sent, sizeof pending));
      for (size_t i = 0; i < pending_size; ++i) pending[i] = out.next();
      pending_sent = 0;
    }
    const std::int64_t idle_left = last_activity + idle_ms * 1'000'000 - now_ns();
    if (sent == send && idle_left <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (pending_sent < pending_size ? POLLOUT : 0)), 0};
    poll(&p, 1, static_cast<int>(std::max<std::int64_t>(idle_left, 0) / 1'000'000 + 1));
    if (p.revents & POLLOUT) {
      const ssize_t n = write(fd, pending + pending_sent, pending_size - pending_sent);
      if (n > 0) {
        pending_sent += static_cast<size_t>(n);
        sent += n;
        last_activity = now_ns();
      }
    }
    if (p.revents & POLLIN) {
      std::uint8_t buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        const unsigned diff = static_cast<unsigned>(buffer[i] ^ in.next());
        differing += diff != 0;
        multibit += std::popcount(diff) > 1;
      }
      if (n > 0) {
        received += n;
        last_byte = last_activity = now_ns();
      }
    }
  }
  std::printf("received %ld differing %ld multibit %ld\n", received, differing, multibit);
  std::printf("done_ns %lld\n", static_cast<long long>(last_byte));
  return received == expect && differing == 0 ? 0 : 1;
}

std::uint8_t read_byte(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) {
      std::fprintf(stderr, "peer: nothing came\n");
      std::exit(3);
    }
    std::uint8_t byte;
    if (read(fd, &byte, 1) == 1) return byte;
  }
}

void write_byte(int fd, std::uint8_t byte) {
  if (write(fd, &byte, 1) != 1) fail("write");
}

int ping(int count) {
  const int fd = open_port();
  for (int i = 0; i < count; ++i) {
    const std::int64_t sent = now_ns();
    write_byte(fd, static_cast<std::uint8_t>(i));
    if (read_byte(fd) != static_cast<std::uint8_t>(i)) return 1;
    std::printf("rtt_us %lld\n", static_cast<long long>((now_ns() - sent) / 1000));
  }
  return 0;
}

int echo(int count) {
  const int fd = open_port();
  for (int i = 0; i < count; ++i) write_byte(fd, read_byte(fd));
  return 0;
}

int describe() {
  std::printf("port=%s\n", std::getenv("COM1"));
  const char* options = std::getenv("COM1_OPTIONS");
  std::printf("options=%s\n", options ? options : "none");
  const int fd = open_port();
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) fail("tcgetattr");
  const bool raw = !(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) &&
                   !(mode.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP)) &&
                   !(mode.c_oflag & OPOST) && (mode.c_cflag & CSIZE) == CS8 &&
                   !(mode.c_cflag & (PARENB | CSTOPB));
  std::printf("raw=%d\n", raw ? 1 : 0);
  std::printf("speed=%ld\n", speed_value(cfgetospeed(&mode)));
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  std::printf("controlling_tty=%s\n", tty >= 0 ? "yes" : "none");
  struct stat in{}, null{};
  fstat(STDIN_FILENO, &in);
  stat("/dev/null", &null);
  std::printf("stdin=%s\n", in.st_rdev == null.st_rdev && S_ISCHR(in.st_mode) ? "null" : "other");
  std::fprintf(stderr, "note\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "transfer") return transfer(argc, argv);
  if (mode == "ping") return ping(count);
  if (mode == "echo") return echo(count);
  if (mode == "describe") return describe();
  std::fprintf(stderr, "peer: unknown mode '%s'\n", mode.c_str());
  return 3;
}
