/*
 * Checks the timers and console input that run on the PC's tick count, about 18.2 ticks a second.
 * Tests place the simulated clock at a chosen tick or second, call a wait or a read, and measure
 * how far the clock moved. Keys are queued beforehand as BIOS words, with the scan code in the
 * high byte and the character in the low byte.
 */
#include "pctarpon/line/timers.h"

#include <gtest/gtest.h>

#include "run_context.h"

namespace pctarpon {
namespace {

using platform::kMicrosPerDay;
using platform::kMicrosPerSecond;
using platform::tick_start_time;

// One tick in microseconds, rounded up.
constexpr platform::Micros kOneTick = 54'926;

// The first instant whose seconds of day (ticks × 10 ÷ 182) is `seconds`.
platform::Micros start_of_second(std::int32_t seconds) {
  // Adding 9 rounds the division up: second 101 needs 1838.2 ticks, so it begins at tick 1839,
  // while tick 1838 still counts as second 100.
  return tick_start_time(static_cast<std::uint32_t>((seconds * 182 + 9) / 10));
}

TEST(Timers, SecondsOfDayCountEighteenPointTwoTicks) {
  RunContext r;
  r.clock.set(start_of_second(100));
  EXPECT_EQ(clock_seconds(r.t), 100);
  EXPECT_EQ(read_clock_ticks(r.t), 1820u);
  r.clock.set(start_of_second(101) - 1);
  EXPECT_EQ(clock_seconds(r.t), 100);
}

// Second 1 is less than the start, 86399, so a day is added: 1 + 86400 - 86399 = 2 seconds
// elapsed.
TEST(Timers, TimerAcrossMidnightCountsFromTheStart) {
  RunContext r;
  r.clock.set(start_of_second(86399));
  set_timer_start(r.t);
  EXPECT_EQ(r.t.timer.timer_start, 86399);
  r.clock.set(kMicrosPerDay + start_of_second(1));
  EXPECT_EQ(clock_seconds(r.t), 1);
  EXPECT_EQ(timer_expired(r.t, 2), 1);
  EXPECT_EQ(timer_expired(r.t, 3), 0);
}

TEST(Timers, ZeroSecondsExpireAtOnce) {
  RunContext r;
  set_timer_start(r.t);
  EXPECT_EQ(timer_expired(r.t, 0), 1);
  EXPECT_EQ(timer_expired(r.t, 1), 0);
}

// Sleep counts changes of the second, not elapsed time. Starting at 500.0 or 500.9 it ends when
// second 503 begins, after about 3 or 2.1 seconds.
TEST(Timers, SleepEndsAtTheNthChangeOfTheSecond) {
  for (const platform::Micros into_second : {platform::Micros{0}, kMicrosPerSecond * 9 / 10}) {
    RunContext r;
    const platform::Micros start = start_of_second(500) + into_second;
    r.clock.set(start);
    sleep_seconds(r.t, 3);
    const platform::Micros slept = r.clock.now() - start;
    EXPECT_GT(slept, 2 * kMicrosPerSecond);
    EXPECT_LE(slept, 3 * kMicrosPerSecond + kOneTick);  // seconds fall on tick boundaries
    EXPECT_EQ(clock_seconds(r.t), 503);
  }
}

// Two ticks after 0xFFFF is 0x10001, so a wait that compared only the low 16 bits would go wrong
// here.
TEST(Timers, TickWaitCountsAcrossTheHighWord) {
  RunContext r;
  r.clock.set(tick_start_time(0xFFFF));
  const platform::Micros start = r.clock.now();
  console_tick_wait(r.t, 2);
  EXPECT_EQ(read_clock_ticks(r.t), 0x10001u);
  EXPECT_GT(r.clock.now(), start);
}

TEST(Timers, ReadKeyWithNoLimitGivesUpAfterOneTick) {
  RunContext r;
  const std::uint32_t before = read_clock_ticks(r.t);
  EXPECT_EQ(console_read_key(r.t, 0), -1);
  EXPECT_EQ(read_clock_ticks(r.t) - before, 1u);

  r.keyboard.push(0x1E61);  // 'a'
  EXPECT_EQ(console_read_key(r.t, 0), 'a');
  EXPECT_EQ(read_clock_ticks(r.t) - before, 1u);  // at once
}

// 2 × 18 + 1 = 37 ticks.
TEST(Timers, ReadKeyLimitIsEighteenTicksASecondAndOne) {
  RunContext r;
  const std::uint32_t before = read_clock_ticks(r.t);
  EXPECT_EQ(console_read_key(r.t, 2), -1);
  EXPECT_EQ(read_clock_ticks(r.t) - before, 37u);
}

// F1 has a zero low byte, so the first read gives 0 and the second its scan code, 0x3B = 59. The
// pending half counts as a waiting key and comes before 'a'.
TEST(Timers, ExtendedKeyArrivesAsTwoReadsAndIsStillWaitingBetween) {
  RunContext r;
  r.keyboard.push(0x3B00);  // F1
  r.keyboard.push(0x1E61);
  EXPECT_EQ(console_key_ready(r.t), 1);
  EXPECT_EQ(console_read_key(r.t, 5), 0);
  EXPECT_EQ(console_key_ready(r.t), 1);
  EXPECT_EQ(console_read_key(r.t, 5), 59);
  EXPECT_EQ(console_read_key(r.t, 5), 'a');
  EXPECT_EQ(console_key_ready(r.t), 0);
}

// The all-zero word must be discarded even by the readiness check, which then has to look at the
// key behind it.
TEST(Timers, CtrlBreakNeverReachesTheCaller) {
  RunContext r;
  r.keyboard.push(0x0000);  // Ctrl-Break
  EXPECT_EQ(console_key_ready(r.t), 0);
  r.keyboard.push(0x0000);
  r.keyboard.push(0x0231);  // '1'
  EXPECT_EQ(console_key_ready(r.t), 1);
  EXPECT_EQ(console_read_key(r.t, 0), '1');
}

// A line feed is not expanded, and only console_put_line adds an ending. An empty string ends a
// list, so "never" is not printed, even when the list starts with one.
TEST(Timers, ConsoleOutputIsExactBytes) {
  RunContext r;
  console_put_char(r.t, '\n');
  console_put_string(r.t, "ab");
  console_put_line(r.t, "cd");
  const char* const lines[] = {"x\n", "y", "", "never"};
  console_put_strings(r.t, lines);
  const char* const none[] = {"", "never"};
  console_put_strings(r.t, none);
  EXPECT_EQ(r.out, "\nabcd\r\nx\ny");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace pctarpon
