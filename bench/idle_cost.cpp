// The cost of a program that waits by polling, for a number of seconds (30
// by default), three ways at once:
//   no port     in process: the tick count and the keyboard read without pause
//   silent pty  the same with COM1 on a pseudo-terminal that stays silent,
//               its UART set up as the programs set theirs (FIFO, interrupts)
//   pctarpon    `pctarpon -r` on a silent pseudo-terminal, as a user waits
// Each prints the CPU it used as a share of one core and its wake-ups a
// second (and, in process, the machine's idle waits a second).
//
//   idle_cost [SECONDS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_usage.h"
#include "platform/machine.h"
#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using bench::HostUsage;

constexpr std::uint16_t kCom1 = 0x3F8;

void report(const char* name, double wall, const HostUsage& used, long idle_waits) {
  std::printf("%-11s %5.1f s  CPU %.3f s = %6.3f%% of one core  %7.1f wake-ups/s", name, wall,
              used.cpu_seconds, 100.0 * used.cpu_seconds / wall, static_cast<double>(used.wake_ups) / wall);
  if (idle_waits >= 0) std::printf("  %7.1f idle waits/s", static_cast<double>(idle_waits) / wall);
  std::printf("\n");
  std::fflush(stdout);
}

using testing_support::PseudoTerminal;

int received_bytes = 0;

// An interrupt handler as the programs' drivers have one: it reads what came.
void on_com1(void* context) {
  auto& pc = *static_cast<platform::Pc*>(context);
  for (std::uint8_t id = pc.inb(kCom1 + 2); !(id & 1); id = pc.inb(kCom1 + 2)) {
    if ((id & 0x06) == 0x04) received_bytes += pc.inb(kCom1);
    else if ((id & 0x06) == 0x06) pc.inb(kCom1 + 5);
    else if ((id & 0x06) == 0x00) pc.inb(kCom1 + 6);
  }
  pc.outb(0x20, 0x20);
}

void in_process(const char* name, double seconds, bool with_port) {
  const PseudoTerminal pty(PseudoTerminal::Watch::no);  // silent
  platform::MachineOptions options;
  options.without_terminal();
  if (with_port) options.with_com_settings({{"COM1", pty.path}});
  platform::Machine machine(options);
  platform::Pc& pc = machine.pc();
  if (with_port) {
    pc.outb(kCom1 + 3, 0x80);  // 9600 8N1
    pc.outb(kCom1 + 0, 12);
    pc.outb(kCom1 + 1, 0);
    pc.outb(kCom1 + 3, 0x03);
    pc.outb(kCom1 + 2, 0x87);  // FIFO on, trigger at 8
    pc.set_vector(0x0C, {on_com1, &pc});
    pc.outb(kCom1 + 4, 0x0B);
    pc.outb(kCom1 + 1, 0x0F);
    pc.outb(0x21, static_cast<std::uint8_t>(pc.inb(0x21) & ~0x10));
  }
  const platform::Micros start = machine.clock().now();
  const HostUsage before = HostUsage::self();
  const std::uint64_t waits_before = pc.idle_waits();
  while (machine.clock().now() - start < static_cast<platform::Micros>(seconds * 1e6)) {
    pc.bios_ticks();
    if (pc.bios_key_ready()) pc.bios_read_key();
  }
  const double wall = static_cast<double>(machine.clock().now() - start) / 1e6;
  report(name, wall, HostUsage::self() - before, static_cast<long>(pc.idle_waits() - waits_before));
}

void pctarpon(double seconds) {
  const PseudoTerminal pty(PseudoTerminal::Watch::no);  // silent
  testing_support::ChildProcess run({PCTARPON_BINARY, "-r"},
                                    {.env = testing_support::environment_with({"COM1=" + pty.path})});
  // Its first NAK goes out at once; what it costs from then on is the wait.
  pty.read(1, 10);
  usleep(static_cast<useconds_t>(seconds * 1e6));
  run.signal(SIGKILL);
  run.wait();
  report("pctarpon", seconds, HostUsage::of(run.usage), -1);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  std::printf("waiting %.0f s, three ways at once\n", seconds);
  std::fflush(stdout);
  if (fork() == 0) {
    in_process("no port", seconds, false);
    return 0;
  }
  if (fork() == 0) {
    in_process("silent pty", seconds, true);
    return 0;
  }
  pctarpon(seconds);
  while (wait(nullptr) > 0) {
  }
  return 0;
}
