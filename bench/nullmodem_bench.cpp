// nullmodem's throughput and CPU cost, measured on its own: this program
// opens both ends of a standalone nullmodem and keeps both directions busy.
//
//   nullmodem_bench [SECONDS]   (default 5 for each paced run)
//
// Reported: the unthrottled rate each way and its CPU; and at 115200 bit/s
// each way, the rate reached as a share of the line's and the CPU seconds
// nullmodem spends a wall second, with a bulk sender and with one that
// writes a byte at a time at the line's pace (as a paced UART does).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_usage.h"
#include "tests/support/nullmodem_cable.h"

namespace {

using testing_support::now_seconds;

// A standalone nullmodem with both of its ends open here.
struct Cable {
  explicit Cable(const char* speed) : run({"--speed", speed}) {
    for (int i = 0; i < 2; ++i) {
      ends[i] = open(run.ends[i].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (ends[i] < 0) {
        std::perror(run.ends[i].c_str());
        std::exit(1);
      }
    }
    started = now_seconds();
  }
  testing_support::Cable run;
  int ends[2] = {-1, -1};
  double started = 0;
};

// Stops the cable; returns its CPU seconds (user + system).
double stop(Cable& c) {
  close(c.ends[0]);
  close(c.ends[1]);
  c.run.stop();
  return bench::HostUsage::of(c.run.usage()).cpu_seconds;
}

struct Moved {
  std::uint64_t received[2] = {0, 0};  // bytes that arrived at end 0 and end 1
  double seconds = 0;
};

// Writes to both ends and reads both for `seconds`, or until `limit` bytes
// have arrived each way. With `pace`, each end writes one byte a `pace`
// seconds on an absolute schedule; otherwise as much as it takes.
Moved pump(const Cable& c, double seconds, std::uint64_t limit, double pace) {
  static char block[65536];
  Moved m;
  std::uint64_t sent[2] = {0, 0};
  const double begin = now_seconds();
  while (true) {
    const double t = now_seconds();
    if (t - begin >= seconds || (m.received[0] >= limit && m.received[1] >= limit)) break;
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) {
      const bool more = sent[i] < limit &&
                        (pace == 0 || static_cast<double>(sent[i]) * pace <= t - begin);
      fds[i] = {c.ends[i], static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
    }
    int wait_ms = 100;
    if (pace != 0) wait_ms = 0;
    poll(fds, 2, wait_ms);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & POLLOUT) {
        const size_t want = pace == 0 ? static_cast<size_t>(std::min<std::uint64_t>(sizeof block, limit - sent[i])) : 1;
        const ssize_t n = write(c.ends[i], block, want);
        if (n > 0) sent[i] += static_cast<std::uint64_t>(n);
      }
      if (fds[i].revents & POLLIN) {
        const ssize_t n = read(c.ends[i], block, sizeof block);
        if (n > 0) m.received[i] += static_cast<std::uint64_t>(n);
      }
    }
    if (pace != 0) {
      // Sleep to the next byte's time, as a paced transmitter would.
      const double next = begin + static_cast<double>(std::min(sent[0], sent[1])) * pace;
      const double wait = next - now_seconds();
      if (wait > 0) {
        const timespec ts{0, static_cast<long>(std::min(wait, 0.001) * 1e9)};
        nanosleep(&ts, nullptr);
      }
    }
  }
  m.seconds = now_seconds() - begin;
  return m;
}

void unthrottled() {
  constexpr std::uint64_t kBytes = 256ull << 20;
  Cable c("0");
  const Moved m = pump(c, 60, kBytes, 0);
  const double wall = now_seconds() - c.started;
  const double cpu = stop(c);
  std::printf("--speed 0: %.1f MB/s A->B, %.1f MB/s B->A (%.0f MB each way in %.2f s); "
              "nullmodem CPU %.2f s a wall second, %.1f ms a MB\n",
              static_cast<double>(m.received[1]) / m.seconds / 1e6,
              static_cast<double>(m.received[0]) / m.seconds / 1e6, kBytes / 1e6, m.seconds,
              cpu / wall, cpu * 1e3 / (static_cast<double>(m.received[0] + m.received[1]) / 1e6));
}

void paced(double seconds, bool byte_at_a_time) {
  constexpr double kLineBytesPerSecond = 115200.0 / 10;
  Cable c("115200");
  const Moved m = pump(c, seconds, UINT64_MAX / 2, byte_at_a_time ? 1 / kLineBytesPerSecond : 0);
  const double wall = now_seconds() - c.started;
  const double cpu = stop(c);
  std::printf("--speed 115200, %s sender: %.4f A->B, %.4f B->A of the line's rate over %.1f s; "
              "nullmodem CPU %.4f s a wall second (%.2f%% of a core)\n",
              byte_at_a_time ? "byte-at-a-time" : "bulk",
              static_cast<double>(m.received[1]) / m.seconds / kLineBytesPerSecond,
              static_cast<double>(m.received[0]) / m.seconds / kLineBytesPerSecond, m.seconds,
              cpu / wall, 100 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  unthrottled();
  paced(seconds, false);
  paced(seconds, true);
}
