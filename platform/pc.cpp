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
// host until the next deadline instead of letting it spin.
constexpr int kQuietPollsBeforeWait = 16;
// Host descriptors wake an idle wait when bytes or keys arrive, and device
// deadlines end it in time; this bound is only a safety net for anything the
// machine does not model.
constexpr Micros kMaxIdleWait = 10'000;
// Bound on catch-up steps in one poll point, so that a device that keeps
// changing cannot hold the program forever.
constexpr int kMaxCatchUpRounds = 4096;
// A handler that never clears its cause is not re-entered without end.
constexpr int kMaxDeliveries = 64;

}  // namespace

Pc::Pc(Clock& clock, Console& console, Keyboard& keyboard)
    : clock_(clock), console_(console), keyboard_(keyboard) {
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

void Pc::attach(Device& device) {
  if (std::find(devices_.begin(), devices_.end(), &device) == devices_.end())
    devices_.push_back(&device);
}

std::uint8_t Pc::inb(std::uint16_t port) {
  poll_point(false);
  std::uint8_t value = 0xFF;
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) {
    value = pic_.io_read(port);
  } else {
    for (const Mapping& m : io_map_)
      if (port >= m.base && port < m.base + m.count) {
        value = m.device->io_read(static_cast<std::uint16_t>(port - m.base));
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
  } else {
    for (const Mapping& m : io_map_)
      if (port >= m.base && port < m.base + m.count) {
        m.device->io_write(static_cast<std::uint16_t>(port - m.base), value);
        break;
      }
  }
  // A write may raise an interrupt at once (enabling the transmitter
  // interrupt with the holding register empty): serve it before going on.
  poll_point(true);
}

std::uint32_t Pc::bios_ticks() {
  poll_point(false);
  const std::uint32_t ticks = ticks_at(clock_.now());
  if (ticks != last_ticks_) {
    last_ticks_ = ticks;
    quiet_polls_ = 0;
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

void Pc::poll_point(bool active) {
  // A signal's orderly end (or the retake after a stop) runs here, on the
  // program's thread, where an interrupt could: not within a handler nor
  // while the program has interrupts off for a register sequence.
  if (delivering_depth_ == 0 && !servicing_host_ && interrupts_enabled_) serve_exit_signals();
  const Micros now = clock_.now();
  bool changed = active;
  // Each device keeps its own host calls cheap (a tty moves bytes in
  // batches, the keyboard reads its terminal only now and then).
  if (!servicing_host_) {
    servicing_host_ = true;
    for (Device* d : devices_) changed |= d->service_host(now);
    servicing_host_ = false;
  }
  // Devices catch up one event at a time, and each event's interrupt is
  // served before the next, so a program that polls seldom still sees every
  // transmitter-empty interrupt a fast line raises.
  for (int round = 0; round < kMaxCatchUpRounds; ++round) {
    bool step = false;
    for (Device* d : devices_) step |= d->catch_up(now);
    step |= deliver_interrupts();
    if (!step) break;
    changed = true;
  }
  if (changed) {
    quiet_polls_ = 0;
    return;
  }
  if (++quiet_polls_ >= kQuietPollsBeforeWait && delivering_depth_ == 0) {
    quiet_polls_ = 0;
    idle_wait();
  }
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

void Pc::idle_wait() {
  const Micros now = clock_.now();
  Micros deadline = next_tick_time(now);
  for (const Device* d : devices_) deadline = std::min(deadline, d->next_deadline());
  if (!clock_.simulated()) deadline = std::min(deadline, now + kMaxIdleWait);
  if (deadline <= now) return;
  std::vector<pollfd> fds;
  for (const Device* d : devices_) d->add_poll_fds(fds);
  if (exit_signal_fd() >= 0) fds.push_back({exit_signal_fd(), POLLIN, 0});
  ++idle_waits_;
  clock_.idle_until(deadline, fds);
}

}  // namespace platform
