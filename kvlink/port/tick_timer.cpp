#include "kvlink/port/tick_timer.h"

#include <algorithm>

#include "kvlink/port/port_layer.h"
#include "platform/pc.h"

namespace kvlink {

namespace {

constexpr std::int32_t kMaxSeconds = 86400;
// 18.20646 ticks a second, as a fraction so that whole seconds give exact
// whole tick counts (5 s → 91, 86400 s → 1573038).
constexpr std::int64_t kTicksPerSecondTimes100000 = 1'820'646;
// Two ticks short of a full day: a count that has passed midnight is moved
// up by this much before it is compared with the end.
constexpr std::uint32_t kMidnightAdjust = 0x1800AE;
constexpr std::int32_t kMsPerTick = 55;

}  // namespace

void set_tick_timer(PortLayer& layer, TickTimer& timer, std::int32_t seconds) {
  seconds = std::clamp(seconds, 0, kMaxSeconds);
  timer.start = layer.pc.bios_ticks_in_wait();
  timer.end = timer.start +
              static_cast<std::uint32_t>(seconds * kTicksPerSecondTimes100000 / 100'000);
}

bool tick_timer_expired(PortLayer& layer, const TickTimer& timer) {
  const std::uint32_t now = layer.pc.bios_ticks_in_wait();
  if (now > timer.end) return true;
  // Not over yet: the machine may sleep until the tick that ends it.
  if (now >= timer.start) {
    layer.pc.awaiting_ticks(timer.end + 1 - now);
    return false;
  }
  if (now + kMidnightAdjust > timer.end) return true;
  layer.pc.awaiting_ticks(timer.end + 1 - kMidnightAdjust - now);
  return false;
}

std::int32_t elapsed_ms(PortLayer& layer, const TickTimer& timer) {
  const auto ticks = static_cast<std::int32_t>(layer.pc.bios_ticks() - timer.start);
  return ticks * kMsPerTick;
}

std::int32_t elapsed_seconds(PortLayer& layer, const TickTimer& timer) {
  return elapsed_ms(layer, timer) / 1000;
}

// The platform's clock is exact, so the pause runs on it rather than on a
// loop counted against the tick at start-up; the machine keeps serving its
// devices and interrupts while it waits.
void delay_ms(PortLayer& layer, std::uint32_t milliseconds) {
  platform::Pc& pc = layer.pc;
  const platform::Micros end = pc.clock().now() + platform::Micros{milliseconds} * 1000;
  while (pc.clock().now() < end) pc.poll();
}

}  // namespace kvlink
