// The status window on an emulated PC of its own: the simulated clock, the
// video memory, keys typed at chosen times, and the toolkit over them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvlink/port/com_port.h"
#include "kvlink/status/screen_status_window.h"
#include "platform/machine.h"

namespace kvlink::testing {

using platform::Micros;
using platform::kMicrosPerSecond;

constexpr std::uint16_t kEscKey = 0x011B;
constexpr std::uint16_t kEnterKey = 0x1C0D;
inline std::uint16_t key(char c) { return static_cast<std::uint8_t>(c); }

// Keys typed at given times; `seen` runs just before each, so a test can
// look at the screen while the program waits for it.
class TimedKeys final : public platform::Device {
 public:
  TimedKeys(platform::Keyboard& keyboard, std::function<void()> seen) : keyboard_(keyboard), seen_(std::move(seen)) {}
  void add(Micros at, std::uint16_t key_word) { keys_.emplace_back(at, key_word); }

  bool service_host(Micros) override { return false; }
  bool catch_up(Micros now) override {
    bool pushed = false;
    while (!keys_.empty() && keys_.front().first <= now) {
      if (seen_) seen_();
      keyboard_.push(keys_.front().second);
      keys_.erase(keys_.begin());
      pushed = true;
    }
    return pushed;
  }
  Micros next_deadline() const override { return keys_.empty() ? platform::kNever : keys_.front().first; }
  void add_poll_fds(std::vector<pollfd>&) const override {}

 private:
  platform::Keyboard& keyboard_;
  std::function<void()> seen_;
  std::vector<std::pair<Micros, std::uint16_t>> keys_;
};

class StatusWindowTest : public ::testing::Test {
 protected:
  StatusWindowTest() { machine.pc.attach(keys); }

  // Characters of screen row `row` from `column`, `length` of them (1-based).
  std::string text(int column, int row, int length) const {
    std::string out;
    for (int c = column; c < column + length; ++c) out += static_cast<char>(machine.video.cell(c - 1, row - 1).character);
    return out;
  }
  std::uint8_t attribute(int column, int row) const { return machine.video.cell(column - 1, row - 1).attribute; }
  // Every cell from `column`, `length` of them, has `attr`.
  bool all_in(int column, int row, int length, std::uint8_t attr) const {
    for (int c = column; c < column + length; ++c)
      if (attribute(c, row) != attr) return false;
    return true;
  }
  Micros now() { return machine.clock.now(); }
  // Types `keys` one after the other, a second apart from `after` seconds on.
  void type_later(double after, const std::vector<std::uint16_t>& typed) {
    Micros at = now() + static_cast<Micros>(after * kMicrosPerSecond);
    for (std::uint16_t k : typed) {
      keys.add(at, k);
      at += kMicrosPerSecond;
    }
  }
  // The screen's row 22 as each key came (the prompt line).
  std::vector<std::string> prompt_rows;

  platform::SimulatedMachine machine;
  TimedKeys keys{machine.keyboard, [this] { prompt_rows.push_back(text(1, 22, 80)); }};
  toolkit::Toolkit toolkit{machine.pc, machine.video, nullptr};
  ColorTable colors;
  Settings settings;
  std::unique_ptr<ComPort> port;
  ScreenStatusWindow status{toolkit, colors, settings, port};
  const std::uint8_t body = colors[25].color;
  const std::uint8_t value = colors[26].color;
  const std::uint8_t frame = colors[27].color;
};

}  // namespace kvlink::testing
