/*
 * Checks tick timers, elapsed time and delays against a simulated clock, so that midnight can be
 * reached at once. Tests either put the clock at a chosen tick and ask for one answer, or set a
 * timer and poll it until it expires. The timer calls read time through the port layer, which
 * shares the machine whose clock the tests move.
 */
#include "kvlink/port/tick_timer.h"

#include <gtest/gtest.h>

#include "kvlink/port/port_layer.h"
#include "platform/clock.h"
#include "tests/platform/uart_fixture.h"

namespace kvlink {
namespace {

using platform::kMicrosPerSecond;
using platform::kTicksPerDay;
using platform::tick_start_time;
using platform::ticks_at;

class TickTimerTest : public ::testing::Test {
 protected:
  void at_tick(std::uint32_t ticks) { m.clock.set(tick_start_time(ticks)); }
  std::uint32_t ticks() { return ticks_at(m.clock.now()); }
  // Ticks from `start` to now, across midnight too.
  std::uint32_t ticks_since(std::uint32_t start) {
    // Adding a day first keeps the unsigned subtraction from wrapping: from 1573021 to 75 is 75 +
    // 1573040 - 1573021 = 94 ticks.
    return (ticks() + kTicksPerDay - start) % kTicksPerDay;
  }
  // Runs the machine until the timer expires; the ticks that took.
  std::uint32_t ticks_to_expiry(const TickTimer& timer) {
    const std::uint32_t start = ticks();
    // The body is empty, so the polling call itself has to move the simulated clock on; otherwise
    // this never ends.
    while (!tick_timer_expired(layer, timer)) {
    }
    return ticks_since(start);
  }

  platform::testing::Machine m;
  // Declared after the machine because it is built on the machine's pc, and so is destroyed before
  // it.
  PortLayer layer{m.pc};
};

TEST_F(TickTimerTest, FiveSecondsExpireAfterAbout91Ticks) {
  TickTimer timer;
  set_tick_timer(layer, timer, 5);
  EXPECT_EQ(timer.end - timer.start, 91u);
  const std::uint32_t taken = ticks_to_expiry(timer);
  EXPECT_GE(taken, 91u);
  EXPECT_LE(taken, 92u);
}

TEST_F(TickTimerTest, FiveSecondsFrom235959ExpireAcrossMidnight) {
  m.clock.set(86399 * kMicrosPerSecond);
  TickTimer timer;
  set_tick_timer(layer, timer, 5);
  const std::uint32_t taken = ticks_to_expiry(timer);
  EXPECT_GE(taken, 91u);  // not at midnight itself, 19 ticks in
  EXPECT_LE(taken, 95u);
}

TEST_F(TickTimerTest, SecondsAreClampedToADay) {
  struct Case {
    std::int32_t seconds;
    std::uint32_t ticks;
  };
  // Anything over 86400 seconds counts as 86400, and negative values as 0. One second gives 18
  // ticks, the fraction dropped.
  for (const Case c : {Case{100000, 1573038}, Case{86400, 1573038}, Case{1, 18}, Case{0, 0},
                       Case{-5, 0}}) {
    SCOPED_TRACE(c.seconds);
    TickTimer timer;
    set_tick_timer(layer, timer, c.seconds);
    EXPECT_EQ(timer.start, ticks());
    EXPECT_EQ(timer.end - timer.start, c.ticks);
  }
}

TEST_F(TickTimerTest, ExpiryWithTheMidnightRule) {
  struct Case {
    std::uint32_t start, end, now;
    bool expired;
  };
  // Reaching the end is not enough, the count must pass it: 191 is still running, 192 has expired.
  // Past midnight the expected values fit adding 1573038 to the count: 88 gives 1573126, equal to
  // the end, and 89 is one beyond.
  const Case cases[] = {
      {100, 191, 100, false},
      {100, 191, 191, false},
      {100, 191, 192, true},
      {100, 191, 99, true},  // before the start: midnight has passed, a day has gone
      // Set 5 ticks before midnight, ending past it.
      {1573035, 1573126, 1573039, false},
      {1573035, 1573126, 0, false},
      {1573035, 1573126, 88, false},
      {1573035, 1573126, 89, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    at_tick(c.now);
    EXPECT_EQ(tick_timer_expired(layer, TickTimer{c.start, c.end}), c.expired);
  }
}

TEST_F(TickTimerTest, ElapsedCountsFiftyFiveMillisecondsATick) {
  struct Case {
    std::uint32_t ticks;
    std::int32_t ms, seconds;
  };
  // Seconds are whole ones taken from the milliseconds: 19 ticks are 19 * 55 = 1045 ms, hence 1.
  for (const Case c : {Case{0, 0, 0}, Case{3, 165, 0}, Case{19, 1045, 1}, Case{182, 10010, 10}}) {
    SCOPED_TRACE(c.ticks);
    at_tick(1000);
    TickTimer timer;
    set_tick_timer(layer, timer, 30);
    at_tick(1000 + c.ticks);
    EXPECT_EQ(elapsed_ms(layer, timer), c.ms);
    EXPECT_EQ(elapsed_seconds(layer, timer), c.seconds);
  }
}

TEST_F(TickTimerTest, DelayWaitsAtLeastItsTimeAndAboutNoMore) {
  for (const std::uint32_t ms : {1u, 55u, 1200u, 2000u}) {
    SCOPED_TRACE(ms);
    const platform::Micros start = m.clock.now();
    delay_ms(layer, ms);
    const platform::Micros taken = m.clock.now() - start;
    EXPECT_GE(taken, ms * 1000);
    EXPECT_LE(taken, ms * 1000 + 56'000);  // the simulated clock jumps a tick at a time
  }
}

}  // namespace
}  // namespace kvlink
