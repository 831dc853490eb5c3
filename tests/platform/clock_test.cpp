#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace platform {
namespace {

TEST(Clock, TicksCountFromMidnightAndWrapAtADay) {
  EXPECT_EQ(ticks_at(0), 0u);
  EXPECT_EQ(ticks_at(kMicrosPerDay - 1), kTicksPerDay - 1);
  EXPECT_EQ(ticks_at(kMicrosPerDay), 0u);  // midnight of the next day
  EXPECT_EQ(ticks_at(kMicrosPerSecond), 18u);  // 18.2 ticks a second
  EXPECT_EQ(ticks_at(10 * kMicrosPerSecond), 182u);
}

TEST(Clock, NextTickTimeIsWhereTheCountChanges) {
  for (Micros t : {Micros{0}, Micros{54'925}, kMicrosPerDay - 10, 3 * kMicrosPerDay + 123'456}) {
    const Micros next = next_tick_time(t);
    EXPECT_GT(next, t);
    EXPECT_NE(ticks_at(next), ticks_at(t));
    EXPECT_EQ(ticks_at(next - 1), ticks_at(t));
  }
}

TEST(Clock, TickCountAcrossMidnight) {
  SimulatedMachine m;
  m.clock.set(kMicrosPerDay - 2 * kMicrosPerSecond);
  const std::uint32_t before = m.pc.bios_ticks();
  EXPECT_GT(before, kTicksPerDay - 40);
  m.clock.advance(3 * kMicrosPerSecond);
  const std::uint32_t after = m.pc.bios_ticks();
  EXPECT_LT(after, 20u);
}

TEST(Clock, SimulatedClockRunsAThirtySecondWaitAtOnce) {
  SimulatedMachine m;
  SimulatedClock& clock = m.clock;
  Pc& pc = m.pc;
  const Micros start = clock.now();
  const std::uint32_t first = pc.bios_ticks();
  // A busy wait on the tick count, as the programs' time-outs are written.
  while (pc.bios_ticks() - first < 30 * 182 / 10) {
  }
  EXPECT_GE(clock.now() - start, 30 * kMicrosPerSecond - 60'000);
  EXPECT_LE(clock.now() - start, 31 * kMicrosPerSecond);
}

}  // namespace
}  // namespace platform
