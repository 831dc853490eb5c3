#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::uint32_t ticks_at(Micros time) {
  const Micros of_day = time % kMicrosPerDay;
  return static_cast<std::uint32_t>(of_day * Micros{kTicksPerDay} / kMicrosPerDay);
}

Micros tick_start_time(std::uint32_t ticks) {
  // Smallest time of day whose tick count is `ticks`.
  const Micros scaled = Micros{ticks} * kMicrosPerDay;
  return static_cast<Micros>((scaled + kTicksPerDay - 1) / kTicksPerDay);
}

Micros next_tick_time(Micros time) {
  const Micros day = time - time % kMicrosPerDay;
  const std::uint32_t ticks = ticks_at(time);
  if (ticks + 1 >= kTicksPerDay) return day + kMicrosPerDay;
  return day + tick_start_time(ticks + 1);
}

namespace {

Micros monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Micros>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

Micros local_time_of_day() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  return (static_cast<Micros>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) *
             kMicrosPerSecond +
         ts.tv_nsec / 1000;
}

}  // namespace

HostClock::HostClock() : offset_(local_time_of_day() - monotonic_now()) {}

Micros HostClock::now() { return monotonic_now() + offset_; }

void HostClock::idle_until(Micros deadline, std::span<pollfd> fds) {
  // At most a second at a time (the caller looks again), and a full second
  // is one second and no nanoseconds: ppoll refuses 10^9 of them.
  const Micros wait = std::clamp<Micros>(deadline - now(), 0, kMicrosPerSecond);
  const timespec timeout{static_cast<time_t>(wait / kMicrosPerSecond),
                         static_cast<long>(wait % kMicrosPerSecond * 1000)};
  while (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno == EINTR) {
  }
}

void SimulatedClock::idle_until(Micros deadline, std::span<pollfd> fds) {
  if (!fds.empty()) {
    while (::poll(fds.data(), fds.size(), 0) < 0 && errno == EINTR) {
    }
    for (const pollfd& p : fds)
      if (p.revents != 0) return;  // something real is ready: time stands still
  }
  if (deadline != kNever && deadline > now_) now_ = deadline;
}

}  // namespace platform
