// The CPU cost of the UART model carrying 115200 bit/s each way over a
// pseudo-terminal, with an interrupt-driven driver written as the programs
// write theirs and a main loop that busy-waits on the hardware as they do.
// The other end is a separate process that sends at the line rate and takes
// everything; only this process's CPU time is counted.
//
//     uart_bench [SECONDS]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_usage.h"
#include "platform/machine.h"
#include "tests/support/pseudo_terminal.h"

using namespace platform;

namespace {

constexpr double kBytesPerSecond = 11520;  // 115200 bit/s, 10 bits a byte
constexpr std::uint16_t kBase = 0x3F8;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The far end: sends at the line rate, takes all, reports what it took.
[[noreturn]] void far_end(int master, double seconds, int report) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0, received = 0, wrong = 0;
  unsigned char buffer[4096];
  while (seconds_since(start) < seconds + 0.5) {
    const auto due = static_cast<std::uint64_t>(std::min(seconds, seconds_since(start)) * kBytesPerSecond);
    while (sent < due) {
      size_t n = 0;
      for (; n < sizeof buffer && sent + n < due; ++n) buffer[n] = static_cast<unsigned char>((sent + n) % 251);
      const ssize_t w = ::write(master, buffer, n);
      if (w <= 0) break;
      sent += static_cast<std::uint64_t>(w);
    }
    ssize_t r;
    while ((r = ::read(master, buffer, sizeof buffer)) > 0)
      for (ssize_t i = 0; i < r; ++i, ++received)
        if (buffer[i] != received % 253) ++wrong;
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  const std::uint64_t result[3] = {sent, received, wrong};
  if (::write(report, result, sizeof result) != sizeof result) _exit(1);
  _exit(0);
}

struct Program {
  Pc& pc;
  std::uint64_t sent = 0, received = 0, wrong = 0;

  static void entry(void* self) { static_cast<Program*>(self)->handle(); }
  void handle() {
    std::uint8_t iir = pc.inb(kBase + 2);
    pc.enable_interrupts();
    while (!(iir & 1)) {
      switch ((iir >> 1) & 3) {
        case 0: pc.inb(kBase + 6); break;
        case 1: pc.outb(kBase, static_cast<std::uint8_t>(sent++ % 253)); break;
        case 2:
          do {
            if (pc.inb(kBase) != received++ % 251) ++wrong;
          } while ((iir & 0xC0) == 0xC0 && (pc.inb(kBase + 5) & 1));
          break;
        default: pc.inb(kBase + 5); break;
      }
      iir = pc.inb(kBase + 2);
    }
    pc.disable_interrupts();
    pc.outb(0x20, 0x20);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const testing_support::PseudoTerminal pty(testing_support::PseudoTerminal::Watch::no);
  const int master = pty.master;
  const std::string& slave = pty.path;
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) far_end(master, seconds, report[1]);

  Machine machine(MachineOptions().without_terminal().with_com_settings({{"COM1", slave}}));
  Pc& pc = machine.pc();
  Program program{pc};

  // 115200 8N1, FIFOs at trigger level 14, every interrupt on, IRQ 4 open.
  pc.outb(kBase + 3, 0x80);
  pc.outb(kBase + 0, 1);
  pc.outb(kBase + 1, 0);
  pc.outb(kBase + 3, 0x03);
  pc.outb(kBase + 2, 0xC7);
  pc.set_vector(0x0C, {&Program::entry, &program});
  pc.outb(kBase + 4, 0x0B);
  pc.outb(0x21, static_cast<std::uint8_t>(pc.inb(0x21) & ~0x10));
  pc.outb(kBase + 1, 0x0F);

  const bench::HostUsage before = bench::HostUsage::self();
  const auto start = std::chrono::steady_clock::now();
  // A Part's busy wait on the tick count.
  const std::uint32_t end = pc.bios_ticks() + static_cast<std::uint32_t>(seconds * 18.2065);
  while (pc.bios_ticks() < end) {
  }
  const double wall = seconds_since(start);
  const bench::HostUsage used = bench::HostUsage::self() - before;
  const double cpu = used.cpu_seconds;
  pc.outb(kBase + 1, 0);

  std::uint64_t far[3] = {};
  if (::read(report[0], far, sizeof far) != sizeof far) std::fprintf(stderr, "no report from the far end\n");
  waitpid(child, nullptr, 0);
  const double line = kBytesPerSecond * wall;
  std::printf("UART model, 115200 bit/s each way over a pseudo-terminal, %.1f s\n", wall);
  std::printf("  sent      %8llu bytes  %6.1f%% of the line rate  (%llu wrong at the far end)\n",
              static_cast<unsigned long long>(program.sent), 100.0 * static_cast<double>(program.sent) / line,
              static_cast<unsigned long long>(far[2]));
  std::printf("  received  %8llu bytes  %6.1f%% of the line rate  (%llu wrong)\n",
              static_cast<unsigned long long>(program.received),
              100.0 * static_cast<double>(program.received) / line,
              static_cast<unsigned long long>(program.wrong));
  std::printf("  CPU       %.3f s per second (%.2f%% of one core), %.0f wake-ups/s, %llu idle waits\n",
              cpu / wall, 100.0 * cpu / wall, static_cast<double>(used.wake_ups) / wall,
              static_cast<unsigned long long>(pc.idle_waits()));
  return 0;
}
