#include "platform/keyboard.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/exit_hooks.h"

namespace platform {

namespace {

constexpr size_t kBufferKeys = 64;

// The terminal's own mode and the raw mode, kept as plain state: giving the
// mode back may happen inside a signal handler.
class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(int fd) : fd_(fd) {}
  ~TerminalKeys() override {
    exit_hook_.reset();
    give_back(this);
    ::close(fd_);
  }

  void activate() override {
    if (tcgetattr(fd_, &saved_mode_) != 0) return;
    raw_mode_ = saved_mode_;
    raw_mode_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw_mode_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw_mode_.c_cc[VMIN] = 0;
    raw_mode_.c_cc[VTIME] = 0;
    exit_hook_ = ExitHookRegistration({give_back, give_back, retake, this});
    if (tcsetattr(fd_, TCSANOW, &raw_mode_) == 0) mode_taken_ = 1;
  }

  size_t read(std::uint8_t* buffer, size_t size) override {
    const ssize_t n = ::read(fd_, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  int fd() const override { return fd_; }

 private:
  // Async-signal-safe: the end, the fatal signals and the stop all use it.
  static void give_back(void* context) {
    auto& keys = *static_cast<TerminalKeys*>(context);
    if (keys.mode_taken_) {
      tcsetattr(keys.fd_, TCSANOW, &keys.saved_mode_);
      keys.mode_taken_ = 0;
    }
  }

  // After a stop the mode may have been changed meanwhile (a shell's own):
  // it is saved afresh, as when the keyboard was first used.
  static void retake(void* context) {
    auto& keys = *static_cast<TerminalKeys*>(context);
    if (!keys.mode_taken_) {
      tcgetattr(keys.fd_, &keys.saved_mode_);
      tcsetattr(keys.fd_, TCSANOW, &keys.raw_mode_);
      keys.mode_taken_ = 1;
    }
  }

  int fd_;
  termios saved_mode_{};
  termios raw_mode_{};
  volatile sig_atomic_t mode_taken_ = 0;
  ExitHookRegistration exit_hook_;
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

bool Keyboard::full() const { return buffer_.size() >= kBufferKeys; }

void Keyboard::push(std::uint16_t key_word) {
  ++keys_;
  if (buffer_.size() < kBufferKeys) buffer_.push_back(key_word);
}

bool Keyboard::service_host(Micros now) {
  if (!active_) return false;
  // A read of the terminal is a system call: it is made when an idle wait
  // saw keys, else once in a while (far below what a typist notices).
  if (!keys_waiting_ && now - last_read_ < kReadInterval && now >= last_read_) return false;
  keys_waiting_ = false;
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

void Keyboard::poll_results(std::span<const pollfd> fds, Micros now) {
  for (const pollfd& p : fds) {
    if (p.revents != 0) keys_waiting_ = true;
    else last_read_ = std::max(last_read_, now);  // none, as of now
  }
}

void Keyboard::add_poll_fds(std::vector<pollfd>& fds) const {
  if (active_ && source_ && source_->fd() >= 0) fds.push_back({source_->fd(), POLLIN, 0});
}

}  // namespace platform
