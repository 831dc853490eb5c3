// The emulated PC both programs run on: its clock, keyboard, console,
// interrupt controller and I/O bus, with interrupts delivered at poll points.
//
// The programs are single-threaded and wait by polling. Every access to the
// emulated hardware is a poll point: the machine first services the host
// (bytes from and to host devices, keys), lets each device catch up with the
// clock, and runs a raised and unmasked interrupt's handler right there when
// interrupts are enabled. When a run of poll points finds nothing new, the
// machine waits on the host until the earliest device deadline, so a busy
// loop costs almost no CPU.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/pic.h"
#include "platform/timer_tick.h"

namespace platform {

class Console;
class Keyboard;

// An interrupt vector: what the CPU calls for an interrupt number. Two
// vectors are equal when they name the same handler and context, so a program
// can check that it gave a vector back to its previous owner.
struct InterruptVector {
  void (*handler)(void* context) = nullptr;
  void* context = nullptr;
  bool operator==(const InterruptVector&) const = default;
};

class Pc {
 public:
  // The machine uses `clock`, `console` and `keyboard`; none is owned.
  Pc(Clock& clock, Console& console, Keyboard& keyboard);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // A program that reads the clock may be waiting for any time: the machine
  // then wakes for every tick until its next idle wait.
  Clock& clock() {
    tick_goal_spoilt_ = true;
    return clock_;
  }
  Console& console() { return console_; }
  Keyboard& keyboard() { return keyboard_; }
  Pic& pic() { return pic_; }
  TimerTick& timer_tick() { return timer_tick_; }

  // --- I/O ports (the 8259 at 0x20/0x21/0xA0/0xA1, devices where attached;
  // an address with nothing attached reads as an empty bus, 0xFF).
  std::uint8_t inb(std::uint16_t port);
  void outb(std::uint16_t port, std::uint8_t value);
  // Attaches a device at `count` ports from `base`; the device must outlive
  // the machine. A device may also be attached for its schedule only (count 0).
  void attach(IoDevice& device, std::uint16_t base, std::uint16_t count);
  void attach(Device& device);
  // Only on the bus, not (yet) on the schedule: a device that is nothing
  // until a program touches it joins the schedule with attach(Device&).
  void attach_to_bus(IoDevice& device, std::uint16_t base, std::uint16_t count);

  // --- BIOS time of day (interrupt 0x1A, function 0): ticks since midnight.
  std::uint32_t bios_ticks();
  // The same read for a program that waits for the count to reach a point,
  // which it then tells with awaiting_ticks: the ticks it has to go from the
  // count it read. Until the program reads the count or the clock any other
  // way, an idle machine sleeps through the ticks before that point (a
  // device's deadline, a key or a byte still wake it), so a long time-out
  // costs a few wake-ups rather than one a tick.
  std::uint32_t bios_ticks_in_wait();
  void awaiting_ticks(std::uint32_t ticks_to_go);

  // --- BIOS keyboard (interrupt 0x16): key words, scan code in the high byte.
  bool bios_key_ready();       // function 1
  std::uint16_t bios_read_key();  // function 0: waits for a key
  // DOS console input without echo (interrupt 0x21, function 8): extended
  // keys arrive as two reads, 0 and then the scan code.
  int dos_read_char();

  // --- CPU interrupt flag and vectors.
  void disable_interrupts() { interrupts_enabled_ = false; }
  void enable_interrupts();
  bool interrupts_enabled() const { return interrupts_enabled_; }
  InterruptVector get_vector(std::uint8_t number) const { return vectors_[number]; }
  void set_vector(std::uint8_t number, InterruptVector vector);

  // An explicit poll point, for wait loops that touch no device (a loop on a
  // ring buffer that an interrupt handler fills).
  void poll();

  // The machine's time: the clock's, or within an interrupt handler the time
  // of the event the handler answers.
  Micros now() const { return time_; }

  // Counters for tests and benchmarks.
  std::uint64_t idle_waits() const { return idle_waits_; }

 private:
  void poll_point(bool active);
  bool serve_and_catch_up();
  bool catch_up_to(Micros limit);
  bool deliver_interrupts();
  void idle_wait();
  std::uint64_t inputs() const;

  Clock& clock_;
  Console& console_;
  Keyboard& keyboard_;
  Pic pic_;
  struct Mapping {
    IoDevice* device;
    std::uint16_t base;
    std::uint16_t count;
  };
  std::vector<Mapping> io_map_;
  std::vector<Device*> devices_;
  InterruptVector vectors_[256]{};
  TimerTick timer_tick_{*this};  // IRQ 0, interrupts 8 and 0x1C
  bool interrupts_enabled_ = true;
  bool servicing_host_ = false;
  int delivering_depth_ = 0;
  int quiet_polls_ = 0;
  int handler_quiet_polls_ = 0;
  // What the last catch-up saw ahead: the earliest event of the devices that
  // tell them (lowered by every register access), and the earliest time at
  // which catching up the others can change anything. Host news, a vector
  // set or a device attached make them unknown.
  static constexpr Micros kNotKnown = INT64_MIN;
  void forget_schedule();
  Micros next_event_ = kNotKnown;
  Micros others_next_ = kNotKnown;
  std::uint64_t inputs_at_wait_ = 0;  // the devices' inputs at the last idle wait
  std::uint64_t work_polls_ = 0;
  Micros time_ = 0;
  std::vector<pollfd> fds_;      // of the idle wait, kept to save allocations
  std::vector<size_t> fd_owners_;  // how many of them each device added
  std::uint32_t last_ticks_ = 0xFFFFFFFF;
  std::uint32_t read_ticks();
  // The earliest tick a waiting program told since the last idle wait, and
  // whether it also read the time some other way meanwhile.
  Micros tick_goal_ = kNever;
  bool tick_goal_spoilt_ = false;
  int pending_scan_ = -1;  // second read of an extended key (DOS function 8)
  std::uint64_t idle_waits_ = 0;
};

}  // namespace platform
