// The scripted peer as a program on one end of nullmodem:
//
//   tarpon_peer receive [--check N] [--maxl N] [--attributes] [--window N] [--dir DIR]
//   tarpon_peer send [--check N] [--maxl N] [--send-at-start] FILE...
//
// It opens the port named by COM1, runs the peer until the batch ends (or
// 120 seconds pass, or those of --limit) and prints what it saw on one
// line; with --verbose, also every packet both ways with its time, on
// standard error.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/tarpon_peer.h"

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: tarpon_peer send|receive [--check N] [--maxl N] [--attributes] [--window N] "
               "[--send-at-start] [--even-parity] [--verbose] [--limit S] [--dir DIR] [FILE...]\n");
  std::exit(2);
}

int open_port() {
  const char* com1 = std::getenv("COM1");
  if (com1 == nullptr) {
    std::fprintf(stderr, "tarpon_peer: COM1 is not set\n");
    std::exit(2);
  }
  const std::string path = std::string(com1).substr(0, std::string(com1).find(','));
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "tarpon_peer: %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  tarpon_peer::Options options;
  bool verbose = false;
  int limit_seconds = 120;
  const std::string role = argv[1];
  if (role != "send" && role != "receive") usage();
  options.sending = role == "send";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--check") options.check_type = std::atoi(value().c_str());
    else if (arg == "--maxl") options.max_length = std::atoi(value().c_str());
    else if (arg == "--attributes") options.attributes = true;
    else if (arg == "--window") options.window = std::atoi(value().c_str());
    else if (arg == "--send-at-start") options.send_at_start = true;
    else if (arg == "--even-parity") options.even_parity = true;
    else if (arg == "--verbose") verbose = true;
    else if (arg == "--limit") limit_seconds = std::atoi(value().c_str());
    else if (arg == "--dir") options.directory = value();
    else if (arg.rfind("--", 0) == 0) usage();
    else options.files.push_back(arg);
  }

  const int fd = open_port();
  tarpon_peer::Peer peer(options);
  const std::int64_t end = now_ms() + std::int64_t{limit_seconds} * 1000;
  peer.start(now_ms());
  while (!peer.done() && now_ms() < end) {
    write_all(fd, peer.take_output());
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 20);
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) peer.receive(std::string_view(buffer, static_cast<std::size_t>(n)), now_ms());
    peer.tick(now_ms());
  }
  write_all(fd, peer.take_output());
  tcdrain(fd);
  if (verbose) std::fprintf(stderr, "%s", peer.wire().c_str());
  std::printf("tarpon_peer: %s\n", peer.summary().c_str());
  return peer.done() ? 0 : 1;
}
