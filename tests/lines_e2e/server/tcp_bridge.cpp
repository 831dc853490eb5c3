// A serial server for tests, written apart from the platform: it listens on
// the loopback address, and joins each connection it accepts to a serial
// device, as a terminal server joins its network port to its serial port.
//
//   tcp_bridge [--telnet] [--refuse-binary] [--drop-after N] DEVICE
//
// It prints the port it listens on, a line on standard output, and serves
// one connection after another until SIGTERM. With --telnet it speaks the
// protocol as a server does: it asks for binary both ways and offers
// suppressed go-ahead and its echo; it undoubles IAC IAC from the client and
// doubles 0xFF towards it; while a direction is not binary it strips the NUL
// after a CR coming in and sends a bare CR as CR NUL. --refuse-binary makes
// it refuse binary both ways. --drop-after N closes a connection once N
// bytes have come from the client. On standard error it says, for each
// connection, what the client agreed to and how many bytes went each way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                        SE = 240;
constexpr unsigned char BINARY = 0, ECHO_OPTION = 1, SGA = 3;

volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Telnet {
  bool refuse_binary = false;
  // What the client has agreed to.
  bool client_sends_binary = false;   // it said WILL BINARY
  bool client_takes_binary = false;   // it said DO BINARY
  bool client_refused_echo = false;   // it said DONT ECHO
  bool client_sga = false;
  long doubled = 0;  // IAC IAC pairs from the client
  // Parser state.
  int state = 0;  // 0 data, 1 IAC, 2 option verb, 3 SB, 4 SB IAC
  unsigned char verb = 0;
  bool cr = false;

  std::string opening() const {
    const std::string yes_or_no_do(1, static_cast<char>(refuse_binary ? DONT : DO));
    const std::string yes_or_no_will(1, static_cast<char>(refuse_binary ? WONT : WILL));
    std::string s;
    s += std::string{static_cast<char>(IAC)} + yes_or_no_do + static_cast<char>(BINARY);
    s += std::string{static_cast<char>(IAC)} + yes_or_no_will + static_cast<char>(BINARY);
    s += std::string{static_cast<char>(IAC), static_cast<char>(WILL), static_cast<char>(SGA)};
    s += std::string{static_cast<char>(IAC), static_cast<char>(DO), static_cast<char>(SGA)};
    s += std::string{static_cast<char>(IAC), static_cast<char>(WILL), static_cast<char>(ECHO_OPTION)};
    return s;
  }

  // Bytes from the client: data for the device, answers for the client.
  void from_client(const char* bytes, size_t n, std::string& data, std::string& answers) {
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      switch (state) {
        case 0:
          if (b == IAC) {
            state = 1;
          } else if (b == 0 && cr && !client_sends_binary) {
            cr = false;
          } else {
            cr = b == '\r';
            data.push_back(static_cast<char>(b));
          }
          break;
        case 1:
          if (b == IAC) {
            ++doubled;
            cr = false;
            data.push_back(static_cast<char>(IAC));
            state = 0;
          } else if (b >= WILL) {
            verb = b;
            state = 2;
          } else {
            state = b == SB ? 3 : 0;
          }
          break;
        case 2:
          state = 0;
          if (verb == WILL && b == BINARY) {
            if (refuse_binary) answers += std::string{static_cast<char>(IAC), static_cast<char>(DONT), 0};
            else client_sends_binary = true;
          } else if (verb == DO && b == BINARY) {
            if (refuse_binary) answers += std::string{static_cast<char>(IAC), static_cast<char>(WONT), 0};
            else client_takes_binary = true;
          } else if (verb == DONT && b == ECHO_OPTION) {
            client_refused_echo = true;
          } else if ((verb == DO || verb == WILL) && b == SGA) {
            client_sga = true;
          }
          break;
        case 3: if (b == IAC) state = 4; break;
        default: state = b == SE ? 0 : 3; break;
      }
    }
  }

  std::string to_client(const char* bytes, size_t n) const {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(bytes[i]);
      if (static_cast<unsigned char>(bytes[i]) == IAC) out.push_back(static_cast<char>(IAC));
      else if (bytes[i] == '\r' && !client_takes_binary) out.push_back('\0');
    }
    return out;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool telnet = false;
  bool refuse_binary = false;
  long drop_after = -1;
  const char* device = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--telnet") telnet = true;
    else if (a == "--refuse-binary") refuse_binary = true;
    else if (a == "--drop-after" && i + 1 < argc) drop_after = std::atol(argv[++i]);
    else device = argv[i];
  }
  if (!device) {
    std::fprintf(stderr, "usage: tcp_bridge [--telnet] [--refuse-binary] [--drop-after N] DEVICE\n");
    return 2;
  }
  signal(SIGTERM, on_term);
  signal(SIGPIPE, SIG_IGN);
  const int dev = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (dev < 0) {
    std::perror(device);
    return 1;
  }
  termios t{};
  tcgetattr(dev, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL;
  tcsetattr(dev, TCSANOW, &t);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);

  while (!stop) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    Telnet codec;
    codec.refuse_binary = refuse_binary;
    if (telnet && !send_all(client, codec.opening())) {
      close(client);
      continue;
    }
    long from_client = 0, to_client = 0;
    bool open_connection = true;
    while (open_connection && !stop) {
      pollfd fds[2] = {{client, POLLIN, 0}, {dev, POLLIN, 0}};
      if (poll(fds, 2, 200) <= 0) continue;
      char buffer[4096];
      if (fds[0].revents) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::string data(buffer, static_cast<size_t>(n)), answers;
        if (telnet) {
          data.clear();
          codec.from_client(buffer, static_cast<size_t>(n), data, answers);
        }
        if (!answers.empty()) send_all(client, answers);
        if (drop_after >= 0 && from_client + static_cast<long>(data.size()) >= drop_after) {
          data.resize(static_cast<size_t>(drop_after - from_client));
          open_connection = false;
        }
        from_client += static_cast<long>(data.size());
        write_all(dev, data);
      }
      if (fds[1].revents && open_connection) {
        const ssize_t n = read(dev, buffer, sizeof buffer);
        if (n > 0) {
          const std::string out = telnet ? codec.to_client(buffer, static_cast<size_t>(n))
                                         : std::string(buffer, static_cast<size_t>(n));
          to_client += n;
          if (!send_all(client, out)) break;
        }
      }
    }
    close(client);
    std::fprintf(stderr,
                 "connection: from client %ld, to client %ld, binary %d/%d, sga %d, echo refused %d, "
                 "doubled %ld%s\n",
                 from_client, to_client, codec.client_sends_binary, codec.client_takes_binary,
                 codec.client_sga, codec.client_refused_echo, codec.doubled,
                 open_connection ? "" : ", dropped");
  }
  return 0;
}
