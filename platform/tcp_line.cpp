/*
 * Carries a serial line over a non-blocking socket. Everything outgoing, whether data, telnet
 * answers or a break, passes through pending_, and flush sends as much as the socket takes. What
 * remains is tried again from receive, transmit and catch_up. When the other end closes or an
 * error occurs, lost closes the socket and up() turns false: receive then gives nothing, transmit
 * swallows its bytes and the modem lines drop.
 */
#include "platform/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/exit_hooks.h"

namespace platform {

namespace {

// How long the end of the program waits for bytes the connection had not
// taken yet.
constexpr int kGiveBackMillis = 2000;

// Monotonic, so that setting the system clock cannot stretch or cut a deadline.
Micros monotonic_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * kMicrosPerSecond + t.tv_nsec / 1000;
}

// Connects `fd` to `address` by `deadline`. 0, or the error number;
// EINTR when a signal came that the program must serve.
int connect_by(int fd, const addrinfo& address, Micros deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    const Micros left = deadline - monotonic_now();
    if (left <= 0) return ETIMEDOUT;
    // The exit signal's descriptor is watched too, so that a slow connection does not hold up the
    // end of the program; it is left out of the count when there is none.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {exit_signal_fd(), POLLIN, 0}};
    // Rounded up to whole milliseconds: with 300 microseconds left, poll waits 1 ms instead of
    // spinning with a time-out of 0.
    const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>((left + 999) / 1000));
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0 && fds[1].revents) return EINTR;
    if (n > 0 && fds[0].revents) break;
  }
  int error = 0;
  socklen_t length = sizeof error;
  // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::connect(const std::string& host, const std::string& port,
                                          Protocol protocol, Tell tell, std::string& error) {
  // An IPv6 address contains colons itself, so brackets set it apart from the port in messages.
  const std::string where = host.find(':') != std::string::npos ? "[" + host + "]:" + port
                                                                  : host + ":" + port;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    error = "cannot find " + host + ": " + ::gai_strerror(status);
    return nullptr;
  }
  // One deadline for all addresses together, counted from after the name lookup.
  const Micros deadline = monotonic_now() + kConnectLimit;
  int last_error = ENOENT;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      last_error = errno;
      continue;
    }
    last_error = connect_by(s, *a, deadline);
    if (last_error == 0) fd = s;
    else ::close(s);
    // A refusal moves on to the next address. EINTR ends the search because the program is to
    // stop, ETIMEDOUT because the addresses share the deadline.
    if (last_error == EINTR || last_error == ETIMEDOUT) break;
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot connect to " + where + ": " +
            (last_error == ETIMEDOUT ? "no answer within " + std::to_string(kConnectLimit / kMicrosPerSecond) + " s"
                                     : std::string(std::strerror(last_error)));
    return nullptr;
  }
  // A serial line carries each byte at once: no waiting to fill a segment.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::unique_ptr<TcpLine> line(new TcpLine(fd, protocol, std::move(tell)));
  // The negotiation is queued before the caller has the line, so it precedes all data.
  if (line->telnet_) {
    line->pending_ = line->telnet_->start();
    line->flush();
  }
  return line;
}

TcpLine::TcpLine(int fd, Protocol protocol, Tell tell) : fd_(fd), tell_(std::move(tell)) {
  if (protocol == Protocol::telnet) telnet_.emplace();
}

TcpLine::~TcpLine() {
  give_back();
  give_back_now();
}

// Ends when everything is sent, the connection is lost or two seconds have passed. The socket
// stays open here; give_back_now closes it.
void TcpLine::give_back() {
  // What the program sent last still leaves, as from a UART after its end.
  const Micros deadline = monotonic_now() + kGiveBackMillis * 1000;
  while (up() && !flush() && monotonic_now() < deadline) {
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
}

// Drops what is still pending, as it must not wait. Setting fd_ to -1 keeps a second call from
// closing a descriptor that may since have been reused.
void TcpLine::give_back_now() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// tell_ runs once per connection, and last, when the object already shows the line as down.
void TcpLine::lost(const std::string& why) {
  if (down_) return;
  down_ = true;
  pending_.clear();
  ::close(fd_);
  fd_ = -1;
  if (tell_) tell_(why);
}

// True means that nothing is waiting, which is also so after a loss, since lost empties pending_;
// up() tells the two apart. MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead
// of a SIGPIPE that could end the process.
bool TcpLine::flush() {
  while (up() && !pending_.empty()) {
    const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else if (n < 0 && errno == EPIPE) {
      // A write after the other end has gone: the same end as a read of none.
      lost("the other end closed the connection");
    } else {
      lost(std::string("connection lost: ") + std::strerror(errno));
    }
  }
  return true;
}

// Takes at most 256 bytes a call. On telnet, 0 can also mean that only commands came in.
size_t TcpLine::receive(std::uint8_t* buffer, size_t size) {
  if (!up() || size == 0) return 0;
  flush();  // answers to the remote go out first
  std::uint8_t raw[256];
  const ssize_t n = ::recv(fd_, raw, std::min(size, sizeof raw), 0);
  if (n == 0) {
    lost("the other end closed the connection");
    return 0;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      lost(std::string("connection lost: ") + std::strerror(errno));
    return 0;
  }
  if (!telnet_) {
    std::memcpy(buffer, raw, static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  std::string data;
  std::string replies;
  telnet_->receive(raw, static_cast<size_t>(n), data, replies);
  if (!replies.empty()) {
    pending_ += replies;
    flush();
  }
  std::memcpy(buffer, data.data(), data.size());  // never more than came in
  return data.size();
}

size_t TcpLine::transmit(const std::uint8_t* bytes, size_t count) {
  if (!up()) return count;  // onto a dead line, as on a device nobody listens to
  // Bytes are accepted all or none: a new block is taken only once the old one has gone, which
  // keeps pending_ from growing while the connection is stalled.
  if (!flush()) return 0;   // the connection takes nothing more now
  if (telnet_) telnet_->encode(bytes, count, pending_);
  else pending_.assign(reinterpret_cast<const char*>(bytes), count);
  flush();
  // Counts the caller's bytes, not those sent. On telnet 41 FF 42 becomes four bytes, yet 3 is
  // returned, and any unsent rest waits in pending_.
  return count;
}

void TcpLine::set_modem_control(bool dtr, bool rts) {
  modem_control_ = static_cast<std::uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
}

std::uint8_t TcpLine::modem_status() {
  return up() ? static_cast<std::uint8_t>(modem::kCts | modem::kDsr | modem::kDcd) : 0;
}

// A raw connection has no way to express a break, so it is dropped there.
void TcpLine::send_break() {
  if (!telnet_ || !up()) return;
  pending_ += TelnetCodec::break_command();
  flush();
}

// Asks for a retry 1000 microseconds after the time last given to catch_up, on the caller's clock.
Micros TcpLine::next_deadline() const { return up() && !pending_.empty() ? now_ + 1000 : kNever; }

void TcpLine::catch_up(Micros now) {
  now_ = now;
  if (!pending_.empty()) flush();
}

}  // namespace platform
