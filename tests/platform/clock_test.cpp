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

// A program waiting 30 s for the tick count, telling the machine which tick
// it waits for, or not: the wait ends at the same tick either way, and a
// told wait costs the machine a few wake-ups instead of one a tick. A read
// of the count or the clock that tells nothing makes the machine wake at
// every tick again; so does a wait begun just before midnight, which ends
// in the next day.
TEST(Clock, AProgramThatTellsTheTickItWaitsForIsWokenForThatTick) {
  struct Case {
    const char* name;
    Micros start;
    bool tells;
    bool also_reads_clock;
    std::uint64_t min_waits;
    std::uint64_t max_waits;
  };
  const std::uint32_t wait_ticks = 30 * 182 / 10;
  const Case cases[] = {
      {"told", 12 * 3600 * kMicrosPerSecond, true, false, 1, 4},
      {"not told", 12 * 3600 * kMicrosPerSecond, false, false, wait_ticks - 2, wait_ticks + 2},
      {"told, but the clock is read too", 12 * 3600 * kMicrosPerSecond, true, true, wait_ticks - 2,
       wait_ticks + 2},
      {"told, across midnight", kMicrosPerDay - 10 * kMicrosPerSecond, true, false, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMachine m;
    m.clock.set(c.start);
    Pc& pc = m.pc;
    const std::uint32_t first = pc.bios_ticks_in_wait();
    const std::uint64_t waits_before = pc.idle_waits();
    std::uint32_t passed = 0;
    for (;;) {
      const std::uint32_t now = c.tells ? pc.bios_ticks_in_wait() : pc.bios_ticks();
      passed = (now + kTicksPerDay - first) % kTicksPerDay;
      if (passed >= wait_ticks) break;
      if (c.tells) pc.awaiting_ticks(wait_ticks - passed);
      if (c.also_reads_clock) pc.clock();
    }
    EXPECT_EQ(passed, wait_ticks) << "the wait ends at its tick, not after";
    // The first tick of the wait is what was left of the one it began in.
    const double seconds = static_cast<double>(m.clock.now() - c.start) / kMicrosPerSecond;
    EXPECT_LE(seconds, wait_ticks * 86400.0 / kTicksPerDay + 1e-6);
    EXPECT_GT(seconds, (wait_ticks - 1) * 86400.0 / kTicksPerDay);
    const std::uint64_t waits = pc.idle_waits() - waits_before;
    EXPECT_GE(waits, c.min_waits);
    EXPECT_LE(waits, c.max_waits);
  }
}

}  // namespace
}  // namespace platform
