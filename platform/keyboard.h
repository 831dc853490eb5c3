// The PC keyboard and its BIOS buffer, fed from the controlling terminal.
//
// The terminal (/dev/tty, never standard input) is put into raw input mode
// the first time a program polls the keyboard or switches the console break
// off: no line editing, no echo, and no signals from keys, so Ctrl-C arrives
// as the character 3. Its mode is given back on every way out. Without a
// controlling terminal no key is ever waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/device.h"
#include "platform/key_decoder.h"

namespace platform {

// Where keystrokes come from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Takes the source over (raw mode); called once, on first use.
  virtual void activate() = 0;
  // Reads waiting bytes without blocking; 0 when none.
  virtual size_t read(std::uint8_t* buffer, size_t size) = 0;
  virtual int fd() const = 0;  // for idle waits; -1 when none
};

// The controlling terminal; null when the process has none.
std::unique_ptr<KeySource> open_terminal_keys();

class Keyboard final : public Device {
 public:
  static constexpr Micros kEscTimeout = 50'000;  // a lone Esc is Esc after this
  // A program that never waits has its terminal read this often; one that
  // waits has it read when the wait sees a key.
  static constexpr Micros kReadInterval = 10'000;

  explicit Keyboard(std::unique_ptr<KeySource> source = nullptr);

  // Puts the terminal into raw input mode if that has not happened yet.
  void activate();
  bool key_ready() const { return !buffer_.empty(); }
  std::uint16_t peek() const { return buffer_.empty() ? 0 : buffer_.front(); }
  std::uint16_t take();
  // Puts a key word into the buffer, as typed (tests; a program's put-back).
  void push(std::uint16_t key_word);
  // Whether the buffer has room for one more key.
  bool full() const;
  // The other ways Alt-keys may come from this terminal (see AltKeys).
  void set_alt_keys(const AltKeys& alt) { decoder_.set_alt_keys(alt); }

  bool service_host(Micros now) override;
  bool catch_up(Micros now) override;
  Micros next_catch_up() const override { return next_deadline(); }
  Micros next_deadline() const override;
  void add_poll_fds(std::vector<pollfd>& fds) const override;
  void poll_results(std::span<const pollfd> fds, Micros now) override;
  std::uint64_t inputs() const override { return keys_; }

 private:
  std::unique_ptr<KeySource> source_;
  bool active_ = false;
  KeyDecoder decoder_;
  Micros sequence_started_ = 0;
  Micros last_read_ = -kReadInterval;
  bool keys_waiting_ = false;  // an idle wait saw the terminal readable
  std::deque<std::uint16_t> buffer_;
  std::uint64_t keys_ = 0;  // keys put into the buffer so far
};

}  // namespace platform
