#include "platform/pc.h"

#include <poll.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/exit_hooks.h"
#include "platform/keyboard.h"

namespace platform {

namespace {

// A poll point that finds nothing new is "quiet". After this many quiet
// poll points in a row the program is waiting, and the machine waits on the
// host until the next deadline instead of letting it spin. Within an
// interrupt handler that spins, time moves on instead.
constexpr int kQuietPollsBeforeWait = 16;
// A handler's own register accesses find nothing new most of the time; one
// that spins is told by many more of them.
constexpr int kQuietPollsBeforeTimeMoves = 256;
// At most this many more quiet poll points for the work the input since the
// last wait brought.
constexpr std::uint64_t kMaxWorkPolls = 4096;
// Bound on catch-up steps in one poll point, so that a device that keeps
// changing cannot hold the program forever (what is left is taken at the
// next poll point).
constexpr int kMaxCatchUpRounds = 16384;
// A handler that never clears its cause is not re-entered without end.
constexpr int kMaxDeliveries = 64;

}  // namespace

Pc::Pc(Clock& clock, Console& console, Keyboard& keyboard)
    : clock_(clock), console_(console), keyboard_(keyboard), time_(clock.now()) {
  devices_.push_back(&keyboard_);
  // The BIOS answers the timer and leaves its line open, as at boot.
  timer_tick_.install_bios_vectors();
  devices_.push_back(&timer_tick_);
  pic_.io_write(0x21, static_cast<std::uint8_t>(pic_.io_read(0x21) & ~1u));
}

Pc::~Pc() = default;

void Pc::attach(IoDevice& device, std::uint16_t base, std::uint16_t count) {
  if (count > 0) io_map_.push_back({&device, base, count});
  attach(static_cast<Device&>(device));
}

void Pc::attach_to_bus(IoDevice& device, std::uint16_t base, std::uint16_t count) {
  io_map_.push_back({&device, base, count});
}

void Pc::attach(Device& device) {
  if (std::find(devices_.begin(), devices_.end(), &device) == devices_.end())
    devices_.push_back(&device);
  forget_schedule();
}

std::uint8_t Pc::inb(std::uint16_t port) {
  poll_point(false);
  std::uint8_t value = 0xFF;
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) {
    value = pic_.io_read(port);
  } else {
    for (const Mapping& m : io_map_)
      if (port >= m.base && port < m.base + m.count) {
        m.device->catch_up(time_);  // the access happens at the machine's time
        value = m.device->io_read(static_cast<std::uint16_t>(port - m.base));
        next_event_ = std::min(next_event_, m.device->next_event());
        break;
      }
  }
  // A read by itself is no progress: a loop that only reads a status
  // register is waiting, and the poll point before it counted as quiet.
  return value;
}

void Pc::outb(std::uint16_t port, std::uint8_t value) {
  poll_point(false);
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) {
    pic_.io_write(port, value);
    forget_schedule();  // what is in service holds a transmitter back
  } else {
    for (const Mapping& m : io_map_)
      if (port >= m.base && port < m.base + m.count) {
        m.device->catch_up(time_);
        m.device->io_write(static_cast<std::uint16_t>(port - m.base), value);
        next_event_ = std::min(next_event_, m.device->next_event());
        break;
      }
  }
  // A write may raise an interrupt at once (enabling the transmitter
  // interrupt with the holding register empty): serve it before going on.
  poll_point(true);
}

std::uint32_t Pc::bios_ticks() {
  tick_goal_spoilt_ = true;
  return read_ticks();
}

std::uint32_t Pc::bios_ticks_in_wait() { return read_ticks(); }

void Pc::awaiting_ticks(std::uint32_t ticks_to_go) {
  // The start of the tick that far on, past midnight when it comes after.
  const Micros day = time_ - time_ % kMicrosPerDay;
  const std::uint64_t tick = std::uint64_t{ticks_at(time_)} + ticks_to_go;
  const Micros at = day + static_cast<Micros>(tick / kTicksPerDay) * kMicrosPerDay +
                    tick_start_time(static_cast<std::uint32_t>(tick % kTicksPerDay));
  tick_goal_ = std::min(tick_goal_, at);
}

std::uint32_t Pc::read_ticks() {
  poll_point(false);
  const std::uint32_t ticks = ticks_at(time_);
  if (ticks != last_ticks_) {
    last_ticks_ = ticks;
    quiet_polls_ = 0;
    tick_goal_ = kNever;
  }
  return ticks;
}

bool Pc::bios_key_ready() {
  keyboard_.activate();
  poll_point(false);
  return keyboard_.key_ready();
}

std::uint16_t Pc::bios_read_key() {
  keyboard_.activate();
  while (!keyboard_.key_ready()) poll_point(false);
  return keyboard_.take();
}

int Pc::dos_read_char() {
  if (pending_scan_ >= 0) {
    const int scan = pending_scan_;
    pending_scan_ = -1;
    return scan;
  }
  const std::uint16_t k = bios_read_key();
  const int ascii = k & 0xFF;
  if (ascii == 0) pending_scan_ = k >> 8;  // an extended key: its scan code comes next
  return ascii;
}

void Pc::enable_interrupts() {
  interrupts_enabled_ = true;
  poll_point(true);  // what was held while interrupts were off is served now
}

void Pc::poll() { poll_point(false); }

void Pc::set_vector(std::uint8_t number, InterruptVector vector) {
  vectors_[number] = vector;
  forget_schedule();  // a device may act on who owns a vector (the timer tick)
}

void Pc::forget_schedule() {
  next_event_ = kNotKnown;
  others_next_ = kNotKnown;
}

void Pc::poll_point(bool active) {
  if (delivering_depth_ > 0) {
    // Within an interrupt handler: the handler runs at its event's time and
    // sees what other devices do by then; the host is not served. A handler
    // that spins, waiting for something, lets time move on to the next event.
    // At the time already caught up to, only an event the handler's own
    // accesses made due can be new (a cheap test: this runs at every access).
    bool changed = catch_up_to(time_);
    if (!changed && ++handler_quiet_polls_ >= kQuietPollsBeforeTimeMoves) {
      handler_quiet_polls_ = 0;
      Micros next = clock_.now();
      for (const Device* d : devices_) next = std::min(next, d->next_event());
      time_ = std::max(time_, next);
      changed = catch_up_to(time_);
    }
    if (changed || active) handler_quiet_polls_ = 0;
    return;
  }
  // A signal's orderly end (or the retake after a stop) runs here, on the
  // program's thread, where an interrupt could: not within a handler nor
  // while the program has interrupts off for a register sequence.
  if (!servicing_host_ && interrupts_enabled_) serve_exit_signals();
  if (serve_and_catch_up() || active) {
    quiet_polls_ = 0;
    tick_goal_ = kNever;  // a program that goes on waiting tells it again
    return;
  }
  // Input given to the program since the last wait (bytes in its ring,
  // keys) is work whose handling touches poll points without changing
  // anything: a program busy with it is not waiting yet.
  ++quiet_polls_;
  if (quiet_polls_ == kQuietPollsBeforeWait)
    work_polls_ = std::min(inputs() - inputs_at_wait_, kMaxWorkPolls);
  if (quiet_polls_ >= kQuietPollsBeforeWait + static_cast<int>(work_polls_)) {
    quiet_polls_ = 0;
    idle_wait();
  }
}

// The host served and every device brought up to the clock.
bool Pc::serve_and_catch_up() {
  const Micros now = clock_.now();
  if (now < time_) time_ = now;  // a simulated clock set back by a test
  // First what happened by now with what the devices already hold; then
  // the host, which takes what finished meanwhile and brings what arrived.
  // Each device keeps its own host calls cheap (a tty moves bytes in
  // batches, the keyboard reads its terminal only when it has something).
  bool changed = catch_up_to(now);
  if (!servicing_host_) {
    servicing_host_ = true;
    bool news = false;
    for (Device* d : devices_) news |= d->service_host(now);
    servicing_host_ = false;
    if (news) {  // bytes or keys, or a modem line: what they make due at once
      forget_schedule();
      catch_up_to(now);
      changed = true;
    }
  }
  time_ = now;
  return changed;
}

// The events of all devices that are due by `limit`, in the order they
// happen: each at its own time, with the interrupts it raises served before
// the next, so that a machine that wakes seldom runs the program's handlers
// as a machine that never slept would, only later.
bool Pc::catch_up_to(Micros limit) {
  // Nothing due by the limit: only an interrupt a register access raised.
  if (limit < next_event_ && limit < others_next_) return deliver_interrupts();
  bool changed = false;
  for (int round = 0; round < kMaxCatchUpRounds; ++round) {
    Device* first = nullptr;
    Micros at = kNever;
    Micros later = kNever;
    for (Device* d : devices_) {
      const Micros e = d->next_event();
      if (e <= limit && e < at) {
        at = e;
        first = d;
      } else if (e > limit) {
        later = std::min(later, e);
      }
    }
    next_event_ = later;
    if (first) {
      // An event held back (a byte that waited for room) is taken now, not
      // before what was taken already.
      time_ = std::max(time_, at);
      first->catch_up(time_);
      deliver_interrupts();
      changed = true;
      continue;
    }
    // The devices that do not tell their times come up to the limit.
    time_ = std::max(time_, limit);
    bool step = false;
    Micros others = kNever;
    for (Device* d : devices_) {
      if (d->tells_events()) continue;
      if (d->next_catch_up() <= limit) step |= d->catch_up(time_);
      others = std::min(others, d->next_catch_up());
    }
    others_next_ = others;
    step |= deliver_interrupts();
    if (!step) break;
    changed = true;
  }
  return changed;
}

bool Pc::deliver_interrupts() {
  bool delivered = false;
  for (int n = 0; n < kMaxDeliveries && interrupts_enabled_; ++n) {
    const int irq = pic_.pending();
    if (irq < 0) break;
    const InterruptVector v = vectors_[Pic::vector_of(irq)];
    pic_.acknowledge(irq);
    delivered = true;
    // The CPU enters a handler with interrupts off; IRET restores the flag.
    interrupts_enabled_ = false;
    ++delivering_depth_;
    handler_quiet_polls_ = 0;
    if (v.handler) {
      v.handler(v.context);
    } else {
      // No handler installed: the BIOS default sends the end of interrupt.
      if (irq >= 8) pic_.io_write(0xA0, 0x20);
      pic_.io_write(0x20, 0x20);
    }
    --delivering_depth_;
    interrupts_enabled_ = true;
  }
  return delivered;
}

std::uint64_t Pc::inputs() const {
  std::uint64_t n = 0;
  for (const Device* d : devices_) n += d->inputs();
  return n;
}

void Pc::idle_wait() {
  const Micros now = time_;
  // The tick count changes by itself, and a program may be waiting for it
  // (or for the clock) to change; one that told which tick it waits for is
  // woken for that one.
  Micros deadline = next_tick_time(now);
  if (!tick_goal_spoilt_ && tick_goal_ != kNever) deadline = std::max(deadline, tick_goal_);
  tick_goal_ = kNever;
  tick_goal_spoilt_ = false;
  for (const Device* d : devices_) deadline = std::min(deadline, d->next_deadline());
  if (deadline <= now) return;
  fds_.clear();
  fd_owners_.clear();
  for (const Device* d : devices_) {
    const size_t before = fds_.size();
    d->add_poll_fds(fds_);
    fd_owners_.push_back(fds_.size() - before);
  }
  if (exit_signal_fd() >= 0) fds_.push_back({exit_signal_fd(), POLLIN, 0});
  ++idle_waits_;
  inputs_at_wait_ = inputs();
  clock_.idle_until(deadline, fds_);
  const Micros woke = clock_.now();
  size_t at = 0;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (fd_owners_[i] > 0)
      devices_[i]->poll_results(std::span<const pollfd>(fds_).subspan(at, fd_owners_[i]), woke);
    at += fd_owners_[i];
  }
}

}  // namespace platform
