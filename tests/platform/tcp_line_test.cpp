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

TEST(TcpLine, RawCarriesEveryByteBothWaysAndCarrierIsTheConnection) {
  Server server;
  std::vector<std::string> told;
  std::string error;
  auto line = TcpLine::connect("127.0.0.1", server.port, TcpLine::Protocol::raw,
                               [&](const std::string& t) { told.push_back(t); }, error);
  ASSERT_TRUE(line) << error;
  server.accept_one();
  EXPECT_EQ(line->modem_status(), kConnected);
  EXPECT_EQ(line->line().bits_per_second, 0) << "no speed of its own";
  transmit(*line, every_byte() + every_byte());
  EXPECT_EQ(server.read(512), every_byte() + every_byte());
  server.send(every_byte());
  EXPECT_EQ(receive(*line, 256), every_byte());

  close(server.client);
  server.client = -1;
  EXPECT_EQ(receive(*line, 1), "");
  EXPECT_EQ(line->modem_status(), 0) << "carrier drops with the connection";
  EXPECT_EQ(line->receive_fd(), -1);
  EXPECT_EQ(told, std::vector<std::string>{"the other end closed the connection"});
  transmit(*line, "into the void");  // taken, and lost, as on a dead line
}

// A program that only writes learns of the other end's going from a write:
// the kernel takes the first one and the peer answers it with a reset, so a
// later one fails. That is the same end as a read of nothing.
TEST(TcpLine, AWriteAfterTheOtherEndHasGoneSaysItClosed) {
  Server server;
  std::vector<std::string> told;
  std::string error;
  auto line = TcpLine::connect("127.0.0.1", server.port, TcpLine::Protocol::raw,
                               [&](const std::string& t) { told.push_back(t); }, error);
  ASSERT_TRUE(line) << error;
  server.accept_one();
  close(server.client);
  server.client = -1;
  for (int i = 0; i < 100 && line->modem_status() != 0; ++i) {
    transmit(*line, "still here?");
    usleep(10'000);
  }
  EXPECT_EQ(line->modem_status(), 0) << "carrier drops with the connection";
  EXPECT_EQ(told, std::vector<std::string>{"the other end closed the connection"});
}

TEST(TcpLine, TelnetNegotiatesBinaryAndDoublesEveryFF) {
  Server server;
  std::string error;
  auto line = TcpLine::connect("127.0.0.1", server.port, TcpLine::Protocol::telnet, nullptr, error);
  ASSERT_TRUE(line) << error;
  server.accept_one();
  EXPECT_EQ(server.read(12), std::string("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03", 12));
  // A server that agrees, and wants to echo: that is refused.
  server.send(std::string("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03\xff\xfb\x01", 15));
  EXPECT_EQ(receive(*line, 1, 200), "");
  EXPECT_EQ(server.read(3), "\xff\xfe\x01");

  const std::string ffs(300, '\xff');
  transmit(*line, ffs + std::string("\r\0\r\0", 4));
  EXPECT_EQ(server.read(600 + 4), std::string(600, '\xff') + std::string("\r\0\r\0", 4));
  server.send(std::string(600, '\xff') + std::string("\r\0", 2));
  EXPECT_EQ(receive(*line, 302), ffs + std::string("\r\0", 2));
}

TEST(TcpLine, TelnetWithoutBinaryKeepsCarriageReturnsWhole) {
  Server server;
  std::string error;
  auto line = TcpLine::connect("127.0.0.1", server.port, TcpLine::Protocol::telnet, nullptr, error);
  ASSERT_TRUE(line) << error;
  server.accept_one();
  server.read(12);
  server.send(std::string("\xff\xfe\x00\xff\xfc\x00", 6));  // no binary either way
  EXPECT_EQ(receive(*line, 1, 200), "");
  transmit(*line, "a\rb\r\n");
  EXPECT_EQ(server.read(7), std::string("a\r\0b\r\0\n", 7));
  server.send(std::string("x\r\0y\r\nz", 7));
  EXPECT_EQ(receive(*line, 6), "x\ry\r\nz");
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
