// Time limits, stopwatches and short pauses over the BIOS tick count (about
// 18.2 ticks a second, 0 at midnight, wrapping after 0x1800B0 ticks a day)
// of the port layer's machine.
#pragma once

#include <cstdint>

namespace kvlink {

struct PortLayer;

// A plain value owned by its user; setting it again restarts it.
struct TickTimer {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Starts `timer` now for `seconds` (clamped to 0..86400).
void set_tick_timer(PortLayer& layer, TickTimer& timer, std::int32_t seconds);
// True once the time has passed, also when midnight came in between.
bool tick_timer_expired(PortLayer& layer, const TickTimer& timer);
// Time since the start, 55 ms a tick.
std::int32_t elapsed_ms(PortLayer& layer, const TickTimer& timer);
std::int32_t elapsed_seconds(PortLayer& layer, const TickTimer& timer);
// Waits that many milliseconds, the machine running meanwhile.
void delay_ms(PortLayer& layer, std::uint32_t milliseconds);

}  // namespace kvlink
