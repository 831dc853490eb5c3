// What drawing the text screen costs on a terminal: bytes written for a
// full redraw, for one changed cell, and for a burst of 2,000 characters of
// host text that scrolls the screen, against the characters shown; and that
// a program that changes nothing draws nothing. The terminal is a recorder
// with the description of TERM-TYPE from terminfo (xterm-256color by
// default), on the simulated clock.
//
//   screen_bench [TERM-TYPE]
#include <cstdio>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/video.h"

namespace {

class Recorder final : public platform::TerminalPort {
 public:
  bool write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  bool size(int& columns, int& rows) override {
    columns = 80;
    rows = 25;
    return true;
  }
  int fd() const override { return -1; }
  std::uint64_t bytes_ = 0;
};

// A screen as a program leaves it: text in a few attributes, a framed window.
void fill(platform::Video& v) {
  const char* line = "The quick brown fox jumps over the lazy dog; 0123456789 !?";
  for (int row = 0; row < 24; ++row) v.write_text(0, row, line, 0x07);
  v.write_text(0, 24, std::string(72, ' ') + "12:00:00", 0x1F);
  for (int row = 10; row <= 22; ++row) v.write_text(1, row, std::string(78, ' '), 0x1B);
  v.write_text(1, 10, "\xd5" + std::string(76, '\xcd') + "\xb8", 0x1A);
  v.write_text(1, 22, "\xd4" + std::string(76, '\xcd') + "\xbe", 0x1A);
}

}  // namespace

int main(int argc, char** argv) {
  const char* type = argc > 1 ? argv[1] : "xterm-256color";
  platform::TerminalCaps caps;
  std::string error;
  if (!platform::TerminalCaps::load(type, caps, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  platform::SimulatedClock clock;
  platform::Console console;
  platform::Keyboard keyboard;
  platform::Pc pc(clock, console, keyboard);
  platform::Video video;
  auto recorder = std::make_unique<Recorder>();
  Recorder& terminal = *recorder;
  platform::Display display(video, clock, std::move(recorder), caps);
  pc.attach(display);
  auto settle = [&] {
    const platform::Micros end = clock.now() + 100'000;
    while (clock.now() < end) pc.poll();
  };
  auto measure = [&](auto change) {
    settle();
    const std::uint64_t bytes = terminal.bytes_;
    const std::uint64_t drawings = display.drawings();
    change();
    settle();
    return std::pair{terminal.bytes_ - bytes, display.drawings() - drawings};
  };

  display.take_over();
  fill(video);
  settle();
  const auto [full, full_drawings] = measure([&] { display.redraw(); });
  const auto [one, one_drawings] = measure([&] { video.set_cell(40, 5, {'#', 0x4F}); });
  // Host text: lines of 60 characters ending in CR LF, 2,000 characters in
  // all, written by teletype at the bottom of the screen so that it scrolls.
  video.set_cursor(0, 24);
  const auto [burst, burst_drawings] = measure([&] {
    for (int i = 0; i < 2000; ++i) {
      const int in_line = i % 62;
      video.teletype(static_cast<std::uint8_t>(in_line == 60 ? '\r' : in_line == 61 ? '\n' : 'a' + i % 26));
    }
  });
  const auto [idle, idle_drawings] = measure([&] {
    const platform::Micros end = clock.now() + 10 * platform::kMicrosPerSecond;
    while (clock.now() < end) pc.poll();
  });

  std::printf("screen drawing cost on %s (80 x 25, %d colours)\n\n", type, caps.colours);
  std::printf("| case | bytes written | drawings | bytes per character shown |\n");
  std::printf("|---|---|---|---|\n");
  std::printf("| full redraw | %llu | %llu | %.2f |\n", static_cast<unsigned long long>(full),
              static_cast<unsigned long long>(full_drawings), static_cast<double>(full) / 2000);
  std::printf("| one changed cell | %llu | %llu | %.2f |\n", static_cast<unsigned long long>(one),
              static_cast<unsigned long long>(one_drawings), static_cast<double>(one));
  std::printf("| 2,000 characters of host text, scrolling | %llu | %llu | %.2f |\n",
              static_cast<unsigned long long>(burst), static_cast<unsigned long long>(burst_drawings),
              static_cast<double>(burst) / 2000);
  std::printf("| nothing changed for 10 s | %llu | %llu | - |\n",
              static_cast<unsigned long long>(idle), static_cast<unsigned long long>(idle_drawings));
  return idle == 0 ? 0 : 1;
}
