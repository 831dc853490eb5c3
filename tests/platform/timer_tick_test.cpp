// The timer tick on the simulated clock: IRQ 0, interrupt 8 and the user
// tick, interrupt 0x1C.
#include "platform/timer_tick.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

namespace platform {
namespace {

// A device whose only job is to wake the machine at a given time, so that
// a run ends exactly there.
class Alarm final : public Device {
 public:
  Micros at = kNever;
  bool service_host(Micros) override { return false; }
  bool catch_up(Micros) override { return false; }
  Micros next_deadline() const override { return at; }
  void add_poll_fds(std::vector<pollfd>&) const override {}
};

struct Machine {
  Machine() { pc.attach(alarm); }
  // Polls until the clock reaches `end`. The alarm's deadline keeps an idle wait from running past
  // that moment to some later tick.
  void run_for(Micros time) {
    const Micros end = clock.now() + time;
    alarm.at = end;
    while (clock.now() < end) pc.poll();
  }
  // Declaration order matters: pc is built from the three members above it.
  SimulatedClock clock;
  Console console;
  Keyboard keyboard;
  Pc pc{clock, console, keyboard};
  Alarm alarm;
};

// A program's tick handler: counts, then passes the tick on.
struct Hook {
  static void entry(void* context) {
    auto* h = static_cast<Hook*>(context);
    ++h->runs;
    // A default-constructed `previous` has no handler, and the chain then ends here.
    if (h->previous.handler) h->previous.handler(h->previous.context);
  }
  // The vector keeps a pointer to this Hook, so the Hook must stay in place for as long as ticks
  // can reach it.
  void install(Pc& pc) {
    previous = pc.get_vector(0x1C);
    pc.set_vector(0x1C, {entry, this});
  }
  // Writes the saved vector back whatever is installed now, so hooks have to be removed in the
  // reverse order of installing.
  void remove(Pc& pc) { pc.set_vector(0x1C, previous); }
  InterruptVector previous;
  int runs = 0;
};

TEST(TimerTick, AHookedUserTickRuns182TimesIn10Seconds) {
  Machine m;
  Hook hook;
  hook.install(m.pc);
  m.run_for(10 * kMicrosPerSecond);
  // The PC timer ticks about 18.2 times a second, which makes 182 in 10 seconds.
  EXPECT_NEAR(hook.runs, 182, 1);
}

TEST(TimerTick, TheTickIsPassedOnAndTheVectorGivenBackRestoresThePreviousOwner) {
  Machine m;
  const InterruptVector bios = m.pc.get_vector(0x1C);
  Hook first, second;
  first.install(m.pc);
  second.install(m.pc);
  m.run_for(kMicrosPerSecond);
  EXPECT_NEAR(second.runs, 18, 1);
  EXPECT_EQ(first.runs, second.runs) << "the second owner passes each tick on";
  second.remove(m.pc);
  // Both hooks share entry(), so the context pointer is what tells the owners apart.
  EXPECT_EQ(m.pc.get_vector(0x1C), (InterruptVector{Hook::entry, &first}));
  const int second_runs = second.runs;
  m.run_for(kMicrosPerSecond);
  EXPECT_EQ(second.runs, second_runs) << "the owner that gave the vector back runs no more";
  EXPECT_NEAR(first.runs, 36, 1);
  first.remove(m.pc);
  EXPECT_EQ(m.pc.get_vector(0x1C), bios);
  const int first_runs = first.runs;
  m.run_for(kMicrosPerSecond);
  EXPECT_EQ(first.runs, first_runs);
}

TEST(TimerTick, AHookedTickWakesAnIdleMachineOnlyAboutOnceASecond) {
  Machine m;
  Hook hook;
  hook.install(m.pc);
  m.run_for(kMicrosPerSecond);  // settle
  const Micros deadline = m.pc.timer_tick().next_deadline();
  // The margin of 60 ms is a little more than one tick period, about 55 ms.
  EXPECT_GE(deadline - m.clock.now(), TimerTick::kMaxLag - 60'000);
  EXPECT_LE(deadline - m.clock.now(), TimerTick::kMaxLag + 60'000);
}

TEST(TimerTick, TicksDueWhileTheMachineSleptAreDeliveredTogetherOnWaking) {
  Machine m;
  Hook hook;
  hook.install(m.pc);
  m.pc.poll();
  m.clock.advance(550'000);  // ten ticks pass without a poll point
  m.pc.poll();
  EXPECT_NEAR(hook.runs, 10, 1);
}

TEST(TimerTick, TicksWaitWhileInterruptsAreDisabled) {
  Machine m;
  Hook hook;
  hook.install(m.pc);
  m.pc.disable_interrupts();
  m.run_for(kMicrosPerSecond);
  EXPECT_EQ(hook.runs, 0);
  m.pc.enable_interrupts();
  // No poll comes in between: enabling interrupts delivers the held ticks itself.
  EXPECT_NEAR(hook.runs, 18, 1) << "each held tick runs once";
}

TEST(TimerTick, AProgramMayHookInterrupt8AndPassItOn) {
  Machine m;
  Hook timer, user;
  // install() takes 0x1C only, so interrupt 8 is hooked by hand. Its previous handler must be
  // saved first: entry() calls it, and that call is what leads on to the user tick.
  timer.previous = m.pc.get_vector(8);
  m.pc.set_vector(8, {Hook::entry, &timer});
  user.install(m.pc);
  m.run_for(kMicrosPerSecond);
  EXPECT_NEAR(timer.runs, 18, 1);
  EXPECT_EQ(user.runs, timer.runs) << "the BIOS's interrupt 8 calls the user tick";
}

TEST(TimerTick, UnhookedTicksCostNothing) {
  Machine m;
  m.run_for(kMicrosPerSecond);
  // Nobody holds the user tick, so the timer asks for no wake-up and its count stays at 0 although
  // a second has passed.
  EXPECT_EQ(m.pc.timer_tick().next_deadline(), kNever);
  EXPECT_EQ(m.pc.timer_tick().ticks(), 0u);
}

}  // namespace
}  // namespace platform
