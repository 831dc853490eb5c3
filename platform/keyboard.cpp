#include "platform/keyboard.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exit_hooks.h"

namespace platform {

namespace {

constexpr size_t kBufferKeys = 64;

// The terminal's own mode, kept for the restore hooks (which may run in a
// signal handler, so they use only this plain state).
int terminal_fd = -1;
termios saved_mode{};
termios raw_mode{};
volatile sig_atomic_t mode_taken = 0;

void restore_terminal() {
  if (mode_taken && terminal_fd >= 0) {
    tcsetattr(terminal_fd, TCSANOW, &saved_mode);
    mode_taken = 0;
  }
}

void retake_terminal() {
  if (!mode_taken && terminal_fd >= 0) {
    tcgetattr(terminal_fd, &saved_mode);
    tcsetattr(terminal_fd, TCSANOW, &raw_mode);
    mode_taken = 1;
  }
}

class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(int fd) : fd_(fd) {}
  ~TerminalKeys() override {
    restore_terminal();
    terminal_fd = -1;
    ::close(fd_);
  }

  void activate() override {
    if (tcgetattr(fd_, &saved_mode) != 0) return;
    raw_mode = saved_mode;
    raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw_mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw_mode.c_cc[VMIN] = 0;
    raw_mode.c_cc[VTIME] = 0;
    terminal_fd = fd_;
    add_exit_hook({restore_terminal, retake_terminal});
    if (tcsetattr(fd_, TCSANOW, &raw_mode) == 0) mode_taken = 1;
  }

  size_t read(std::uint8_t* buffer, size_t size) override {
    const ssize_t n = ::read(fd_, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  int fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<KeySource> open_terminal_keys() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<TerminalKeys>(fd);
}

Keyboard::Keyboard(std::unique_ptr<KeySource> source) : source_(std::move(source)) {}

void Keyboard::activate() {
  if (active_ || !source_) return;
  active_ = true;
  source_->activate();
}

std::uint16_t Keyboard::take() {
  if (buffer_.empty()) return 0;
  const std::uint16_t k = buffer_.front();
  buffer_.pop_front();
  return k;
}

void Keyboard::push(std::uint16_t key_word) {
  if (buffer_.size() < kBufferKeys) buffer_.push_back(key_word);
}

bool Keyboard::service_host(Micros now) {
  if (!active_) return false;
  // A read of the terminal is a system call: a millisecond between looks is
  // far below what a typist notices.
  if (now - last_read_ < kReadInterval && now >= last_read_) return false;
  last_read_ = now;
  std::uint8_t bytes[64];
  const size_t n = source_->read(bytes, sizeof bytes);
  if (n == 0) return false;
  std::vector<std::uint16_t> keys;
  for (size_t i = 0; i < n; ++i) {
    const bool was_pending = decoder_.pending();
    decoder_.feed(bytes[i], keys);
    if (!was_pending && decoder_.pending()) sequence_started_ = now;
  }
  for (std::uint16_t k : keys) push(k);
  return true;
}

bool Keyboard::catch_up(Micros now) {
  if (!decoder_.pending() || now < sequence_started_ + kEscTimeout) return false;
  std::vector<std::uint16_t> keys;
  decoder_.flush(keys);
  for (std::uint16_t k : keys) push(k);
  return true;
}

Micros Keyboard::next_deadline() const {
  return decoder_.pending() ? sequence_started_ + kEscTimeout : kNever;
}

void Keyboard::add_poll_fds(std::vector<pollfd>& fds) const {
  if (active_ && source_ && source_->fd() >= 0) fds.push_back({source_->fd(), POLLIN, 0});
}

}  // namespace platform
