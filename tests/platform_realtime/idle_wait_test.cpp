// A program waiting on a silent line sleeps: the machine's idle wait is on
// the line's descriptor and the next change of the tick count, not on a
// polling period. The program here waits as the programs do, on the tick
// count and its receive interrupt, for two seconds of the host's time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"

namespace platform {
namespace {

constexpr std::uint16_t kCom1 = 0x3F8;

int received = 0;

void on_com1(void* context) {
  auto& pc = *static_cast<Pc*>(context);
  for (std::uint8_t id = pc.inb(kCom1 + 2); !(id & 1); id = pc.inb(kCom1 + 2)) {
    if ((id & 0x06) == 0x04) {
      pc.inb(kCom1);
      ++received;
    } else if ((id & 0x06) == 0x06) {
      pc.inb(kCom1 + 5);
    } else {
      pc.inb(kCom1 + 6);
    }
  }
  pc.outb(0x20, 0x20);
}

long voluntary_switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

TEST(IdleWait, AProgramWaitingOnASilentPseudoTerminalWakesOnlyForTheTickCount) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  Machine machine(MachineOptions().without_terminal().with_com_settings({{"COM1", ptsname(master)}}));
  Pc& pc = machine.pc();
  pc.outb(kCom1 + 3, 0x80);  // 9600 8N1, FIFO at 8, every interrupt on
  pc.outb(kCom1 + 0, 12);
  pc.outb(kCom1 + 1, 0);
  pc.outb(kCom1 + 3, 0x03);
  pc.outb(kCom1 + 2, 0x87);
  pc.set_vector(0x0C, {on_com1, &pc});
  pc.outb(kCom1 + 4, 0x0B);
  pc.outb(kCom1 + 1, 0x0F);
  pc.outb(0x21, static_cast<std::uint8_t>(pc.inb(0x21) & ~0x10));

  const std::uint64_t waits_before = pc.idle_waits();
  const long switches_before = voluntary_switches();
  const std::uint32_t start = pc.bios_ticks();
  while (pc.bios_ticks() - start < 37) {  // two seconds
  }
  const std::uint64_t waits = pc.idle_waits() - waits_before;
  const long switches = voluntary_switches() - switches_before;
  // The tick count changes 18.2 times a second, and the program reads it.
  EXPECT_LE(waits, 2 * 20u);
  EXPECT_GE(waits, 30u) << "it does wait, once for each tick";
  EXPECT_LE(switches, 2 * 25) << "and the process sleeps as seldom";
  EXPECT_EQ(received, 0);
  close(master);
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A program that tells the tick it waits for sleeps through the ticks before
// it on the host's clock too, a second at a time at most, and wakes on time.
TEST(IdleWait, AProgramThatTellsItsTickSleepsASecondAtATime) {
  Machine machine(MachineOptions().without_terminal());
  Pc& pc = machine.pc();
  const std::uint64_t waits_before = pc.idle_waits();
  const double cpu_before = cpu_seconds();
  const std::uint32_t start = pc.bios_ticks_in_wait();
  const std::uint32_t wait_ticks = 3 * 182 / 10;
  std::uint32_t passed = 0;
  for (;;) {
    passed = pc.bios_ticks_in_wait() - start;
    if (passed >= wait_ticks) break;
    pc.awaiting_ticks(wait_ticks - passed);
  }
  EXPECT_EQ(passed, wait_ticks) << "it wakes at its tick";
  EXPECT_LE(pc.idle_waits() - waits_before, 8u) << "a second at a time at most, not a tick";
  EXPECT_LE(cpu_seconds() - cpu_before, 0.1) << "and it sleeps meanwhile";
}

}  // namespace
}  // namespace platform
