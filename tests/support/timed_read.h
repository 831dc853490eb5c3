// Reading a descriptor with a bounded wait, on the host's monotonic clock.
#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace testing_support {

inline double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Reads what `fd` has within `timeout_ms` into `into`; false at its end.
inline bool read_some(int fd, std::string& into, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace testing_support
