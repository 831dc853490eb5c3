// The cost of a program that waits by polling: it reads the tick count and
// the keyboard without pause for a number of seconds (30 by default), then
// prints the CPU time it used as a share of one core.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "platform/machine.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  platform::Machine machine;
  platform::Pc& pc = machine.pc();
  platform::Clock& clock = machine.clock();

  const platform::Micros start = clock.now();
  const double cpu_start = cpu_seconds();
  std::uint64_t polls = 0;
  while (clock.now() - start < seconds * platform::kMicrosPerSecond) {
    pc.bios_ticks();
    if (pc.bios_key_ready()) pc.bios_read_key();
    ++polls;
  }
  const double wall = static_cast<double>(clock.now() - start) / 1e6;
  const double cpu = cpu_seconds() - cpu_start;
  std::printf("idle polling: %.1f s wall, %.3f s CPU = %.2f%% of one core; %llu polls, %llu idle waits\n",
              wall, cpu, 100.0 * cpu / wall, static_cast<unsigned long long>(polls),
              static_cast<unsigned long long>(pc.idle_waits()));
  return 0;
}
