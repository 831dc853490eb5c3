// The clock at the end of the bottom line: a time text started from the time
// of day and advanced on the timer tick (interrupt 0x1C), never read again,
// so it keeps time the way the PC's tick does: 247 parts of a tick-second
// added a tick, 4495 of them a second (18.2 ticks a second).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/pc.h"

namespace kvlink {

namespace toolkit {
class Screen;
}

struct BottomClock {
  static constexpr std::uint16_t kTickShare = 247;
  static constexpr std::uint16_t kSecond = 4495;
  static constexpr int kWidth = 8;  // hh:mm:ss

  std::array<char, kWidth> time_text{'0', '0', ':', '0', '0', ':', '0', '0'};
  std::uint16_t accumulator = 0;
  bool display_on = false;
  int column = 0;  // 1-based; 0 before a place is given
  int row = 0;
  std::uint8_t attribute = 0x07;

  std::string_view text() const { return {time_text.data(), time_text.size()}; }
  // The time text for a time of day in seconds.
  void set_time(std::int64_t seconds_of_day);
  // One second on: seconds, minutes, hours carry; 24 hours make 00:00:00.
  void advance_second();
  // One tick's share; true when it completed a second.
  bool tick();
};

// The clock on a machine and a screen: hooks the user tick the first time,
// and gives the vector back to its previous owner with `stop_clock`.
class ClockHook {
 public:
  ClockHook(platform::Pc& pc, toolkit::Screen& screen, BottomClock& clock)
      : pc_(pc), screen_(screen), clock_(clock) {}
  ~ClockHook() { unhook(); }
  ClockHook(const ClockHook&) = delete;
  ClockHook& operator=(const ClockHook&) = delete;

  // Display off, place and attribute stored, accumulator 0, the time text
  // from the time of day; written at once when column and row are non-zero.
  void start_clock(int column, int row, std::uint8_t attribute);
  // On: the time is written at once and then on every second.
  void clock_display(bool on);
  // The place and attribute the clock writes in.
  void place(int column, int row, std::uint8_t attribute);
  void unhook();
  bool hooked() const { return hooked_; }

 private:
  static void on_tick(void* context);
  void show();

  platform::Pc& pc_;
  toolkit::Screen& screen_;
  BottomClock& clock_;
  bool hooked_ = false;
  platform::InterruptVector previous_;
};

}  // namespace kvlink
