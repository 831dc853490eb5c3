// The PC's sense of time: the BIOS tick count since midnight, read from a
// clock that is either the host's own or a simulated one for tests.
#pragma once

#include <cstdint>
#include <span>

struct pollfd;

namespace platform {

using Micros = std::int64_t;  // microseconds

constexpr Micros kNever = INT64_MAX;
constexpr Micros kMicrosPerSecond = 1'000'000;
constexpr Micros kMicrosPerDay = 86'400 * kMicrosPerSecond;
constexpr std::uint32_t kTicksPerDay = 0x1800B0;  // the BIOS count wraps here

// BIOS tick count at a time of day (any non-negative time; whole days are dropped).
std::uint32_t ticks_at(Micros time);
// The earliest time after `time` at which the tick count changes.
Micros next_tick_time(Micros time);
// The time of day at which a tick count begins (the inverse of ticks_at within a day).
Micros tick_start_time(std::uint32_t ticks);

// A clock counts microseconds from the local midnight of the day the program
// started; it does not wrap, so a run across midnight keeps counting up.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Micros now() = 0;
  // Waits until `deadline` or until one of `fds` is ready, whichever comes
  // first. The descriptors' revents are filled in.
  virtual void idle_until(Micros deadline, std::span<pollfd> fds) = 0;
  // True when the clock only moves while the program is idle.
  virtual bool simulated() const = 0;
};

// The host's wall clock: monotonic time anchored to the local time of day.
class HostClock final : public Clock {
 public:
  HostClock();
  Micros now() override;
  void idle_until(Micros deadline, std::span<pollfd> fds) override;
  bool simulated() const override { return false; }

 private:
  Micros offset_;  // time of day at monotonic zero
};

// A clock for tests: time stands still while the program works and jumps to
// the next deadline whenever the program waits, so long time-outs take no
// real time and every run gives the same result.
class SimulatedClock final : public Clock {
 public:
  explicit SimulatedClock(Micros start = 12 * 3600 * kMicrosPerSecond) : now_(start) {}
  Micros now() override { return now_; }
  void idle_until(Micros deadline, std::span<pollfd> fds) override;
  bool simulated() const override { return true; }
  void advance(Micros by) { now_ += by; }
  void set(Micros time) { now_ = time; }

 private:
  Micros now_;
};

}  // namespace platform
