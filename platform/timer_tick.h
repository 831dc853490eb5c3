// The PC's timer tick: channel 0 of the timer raises IRQ 0 at 18.2065 a
// second, in step with the BIOS tick count; the BIOS answers it at
// interrupt 8 and calls the user tick, interrupt 0x1C, which a program hooks
// with Pc::set_vector and passes on to its previous owner by calling the
// vector it found there. Interrupt 8 may be hooked the same way.
//
// Ticks run at poll points, on the host clock and the simulated one alike.
// While nobody has hooked either vector the ticks have no effect and cost
// nothing. A hooked tick does not by itself keep the machine awake: ticks
// that fell due while the machine slept are delivered together, in order,
// when it wakes, and it wakes for them at least once a second.
#pragma once

#include <cstdint>

#include "platform/device.h"

namespace platform {

class Pc;

class TimerTick final : public Device {
 public:
  // Ticks wait for an idle machine to wake at most this long.
  static constexpr Micros kMaxLag = kMicrosPerSecond;
  static constexpr std::uint8_t kTimerVector = 0x08;
  static constexpr std::uint8_t kUserTickVector = 0x1C;

  explicit TimerTick(Pc& pc) : pc_(pc) {}
  // Puts the BIOS's own handlers into vectors 8 and 0x1C.
  void install_bios_vectors();
  std::uint64_t ticks() const { return ticks_; }  // delivered so far

  bool service_host(Micros) override { return false; }
  bool catch_up(Micros now) override;
  // A tick counted and not yet requested is requested at the next poll point.
  Micros next_catch_up() const override { return backlog_ > 0 || next_due_ < 0 ? 0 : next_due_; }
  Micros next_deadline() const override;
  void add_poll_fds(std::vector<pollfd>&) const override {}

 private:
  static void bios_timer_interrupt(void* context);
  static void bios_user_tick(void* context);
  bool hooked() const;

  Pc& pc_;
  Micros next_due_ = -1;  // the next tick not yet counted; -1 before the first look
  std::uint64_t backlog_ = 0;  // counted, not yet requested
  std::uint64_t ticks_ = 0;
};

}  // namespace platform
