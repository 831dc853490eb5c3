// What a process took of the host, as the benchmarks report it: CPU seconds
// (user and system) and wake-ups (voluntary context switches: each time it
// slept and was woken), from its own usage or from a child's (wait4).
#pragma once

#include <sys/resource.h>

namespace bench {

struct HostUsage {
  double cpu_seconds = 0;
  long wake_ups = 0;

  static HostUsage of(const rusage& u) {
    return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6,
            u.ru_nvcsw};
  }
  static HostUsage self() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return of(u);
  }
  HostUsage operator-(const HostUsage& before) const {
    return {cpu_seconds - before.cpu_seconds, wake_ups - before.wake_ups};
  }
};

}  // namespace bench
