#include "platform/timer_tick.h"

#include "platform/pc.h"

namespace platform {

namespace {

// A machine stopped for a long time catches up with at most a day of ticks.
constexpr std::uint64_t kMaxBacklog = kTicksPerDay;

}  // namespace

void TimerTick::install_bios_vectors() {
  pc_.set_vector(kTimerVector, {bios_timer_interrupt, this});
  pc_.set_vector(kUserTickVector, {bios_user_tick, this});
}

void TimerTick::bios_timer_interrupt(void* context) {
  auto* self = static_cast<TimerTick*>(context);
  ++self->ticks_;
  // The BIOS calls the user tick, then ends the interrupt.
  const InterruptVector user = self->pc_.get_vector(kUserTickVector);
  if (user.handler) user.handler(user.context);
  self->pc_.pic().io_write(0x20, 0x20);
}

void TimerTick::bios_user_tick(void*) {}

bool TimerTick::hooked() const {
  const InterruptVector timer = pc_.get_vector(kTimerVector);
  const InterruptVector user = pc_.get_vector(kUserTickVector);
  const void* self = this;
  return timer.handler != bios_timer_interrupt || timer.context != self ||
         user.handler != bios_user_tick || user.context != self;
}

bool TimerTick::catch_up(Micros now) {
  if (next_due_ < 0) next_due_ = next_tick_time(now);
  if (!hooked()) {
    // Nobody listens: the ticks pass unseen.
    backlog_ = 0;
    if (now >= next_due_) next_due_ = next_tick_time(now);
    return false;
  }
  while (next_due_ <= now) {
    if (backlog_ < kMaxBacklog) ++backlog_;
    next_due_ = next_tick_time(next_due_);
  }
  // One request at a time: the next comes when the CPU has taken this one,
  // so the handler runs once for every tick.
  Pic& pic = pc_.pic();
  if (backlog_ == 0 || pic.requested(0)) return false;
  --backlog_;
  pic.request(0);
  return true;
}

Micros TimerTick::next_deadline() const {
  if (next_due_ < 0 || !hooked()) return kNever;
  return next_due_ + kMaxLag;
}

}  // namespace platform
