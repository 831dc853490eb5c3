// The line on a real TCP connection over the loopback address, with the
// test as the server: what arrives on the server is what the program sent,
// in the connection's form.
#include "platform/tcp_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// A listening socket on 127.0.0.1 and the one connection it accepts.
struct Server {
  Server() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = std::to_string(ntohs(a.sin_port));
  }
  ~Server() {
    if (client >= 0) close(client);
    close(listener);
  }
  void accept_one() {
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    client = accept(listener, nullptr, nullptr);
    ASSERT_GE(client, 0);
  }
  // The other end goes away.
  void hang_up() {
    close(client);
    client = -1;
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // `n` bytes, waiting at most a few seconds.
  std::string read(size_t n) const {
    std::string got;
    while (got.size() < n) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      char buffer[512];
      const ssize_t k = recv(client, buffer, std::min(sizeof buffer, n - got.size()), 0);
      if (k <= 0) break;
      got.append(buffer, static_cast<size_t>(k));
    }
    return got;
  }

  int listener = -1;
  int client = -1;
  std::string port;
};

// What the line gives within `ms`, until `n` bytes are in or the line is down.
std::string receive(TcpLine& line, size_t n, int ms = 5000) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && std::chrono::steady_clock::now() < end && line.modem_status() != 0) {
    std::uint8_t buffer[64];
    const size_t k = line.receive(buffer, sizeof buffer);
    got.append(reinterpret_cast<char*>(buffer), k);
    if (k == 0 && line.receive_fd() >= 0) {
      pollfd p{line.receive_fd(), POLLIN, 0};
      poll(&p, 1, 50);
    }
  }
  return got;
}

void transmit(TcpLine& line, const std::string& bytes) {
  EXPECT_EQ(line.transmit(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), bytes.size());
}

std::string every_byte() {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  return all;
}

constexpr std::uint8_t kConnected = modem::kCts | modem::kDsr | modem::kDcd;

// A connection to the test's server, taken by it, with what the line tells
// the user kept.
struct Connection {
  explicit Connection(TcpLine::Protocol protocol = TcpLine::Protocol::raw) {
    std::string error;
    line = TcpLine::connect("127.0.0.1", server.port, protocol,
                            [this](const std::string& t) { told.push_back(t); }, error);
    EXPECT_TRUE(line) << error;
    if (line) server.accept_one();
  }
  Server server;
  std::vector<std::string> told;
  std::unique_ptr<TcpLine> line;
};

TEST(TcpLine, RawCarriesEveryByteBothWaysAndCarrierIsTheConnection) {
  Connection c;
  ASSERT_TRUE(c.line);
  EXPECT_EQ(c.line->modem_status(), kConnected);
  EXPECT_EQ(c.line->line().bits_per_second, 0) << "no speed of its own";
  transmit(*c.line, every_byte() + every_byte());
  EXPECT_EQ(c.server.read(512), every_byte() + every_byte());
  c.server.send(every_byte());
  EXPECT_EQ(receive(*c.line, 256), every_byte());

  c.server.hang_up();
  EXPECT_EQ(receive(*c.line, 1), "");
  EXPECT_EQ(c.line->modem_status(), 0) << "carrier drops with the connection";
  EXPECT_EQ(c.line->receive_fd(), -1);
  EXPECT_EQ(c.told, std::vector<std::string>{"the other end closed the connection"});
  transmit(*c.line, "into the void");  // taken, and lost, as on a dead line
}

// A program that only writes learns of the other end's going from a write:
// the kernel takes the first one and the peer answers it with a reset, so a
// later one fails. That is the same end as a read of nothing.
TEST(TcpLine, AWriteAfterTheOtherEndHasGoneSaysItClosed) {
  Connection c;
  ASSERT_TRUE(c.line);
  c.server.hang_up();
  for (int i = 0; i < 100 && c.line->modem_status() != 0; ++i) {
    transmit(*c.line, "still here?");
    usleep(10'000);
  }
  EXPECT_EQ(c.line->modem_status(), 0) << "carrier drops with the connection";
  EXPECT_EQ(c.told, std::vector<std::string>{"the other end closed the connection"});
}

TEST(TcpLine, TelnetNegotiatesBinaryAndDoublesEveryFF) {
  Connection c(TcpLine::Protocol::telnet);
  ASSERT_TRUE(c.line);
  EXPECT_EQ(c.server.read(12), std::string("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03", 12));
  // A server that agrees, and wants to echo: that is refused.
  c.server.send(std::string("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03\xff\xfb\x01", 15));
  EXPECT_EQ(receive(*c.line, 1, 200), "");
  EXPECT_EQ(c.server.read(3), "\xff\xfe\x01");

  const std::string ffs(300, '\xff');
  transmit(*c.line, ffs + std::string("\r\0\r\0", 4));
  EXPECT_EQ(c.server.read(600 + 4), std::string(600, '\xff') + std::string("\r\0\r\0", 4));
  c.server.send(std::string(600, '\xff') + std::string("\r\0", 2));
  EXPECT_EQ(receive(*c.line, 302), ffs + std::string("\r\0", 2));
}

TEST(TcpLine, TelnetWithoutBinaryKeepsCarriageReturnsWhole) {
  Connection c(TcpLine::Protocol::telnet);
  ASSERT_TRUE(c.line);
  c.server.read(12);
  c.server.send(std::string("\xff\xfe\x00\xff\xfc\x00", 6));  // no binary either way
  EXPECT_EQ(receive(*c.line, 1, 200), "");
  transmit(*c.line, "a\rb\r\n");
  EXPECT_EQ(c.server.read(7), std::string("a\r\0b\r\0\n", 7));
  c.server.send(std::string("x\r\0y\r\nz", 7));
  EXPECT_EQ(receive(*c.line, 6), "x\ry\r\nz");
}

TEST(TcpLine, ARefusedConnectionSaysWhere) {
  std::string port;
  {
    Server gone;  // a port that nothing listens on once it is closed
    port = gone.port;
  }
  std::string error;
  EXPECT_FALSE(TcpLine::connect("127.0.0.1", port, TcpLine::Protocol::raw, nullptr, error));
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + port + ": Connection refused");
  EXPECT_FALSE(TcpLine::connect("::1", port, TcpLine::Protocol::telnet, nullptr, error));
  EXPECT_EQ(error.rfind("cannot connect to [::1]:" + port + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace platform
