// A machine on the simulated clock with UARTs on in-memory lines, and a small
// interrupt-driven driver written the way the programs write theirs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/memory_line.h"
#include "platform/pc.h"
#include "platform/uart.h"

namespace platform::testing {

inline constexpr std::uint16_t kCom1 = 0x3F8;
inline constexpr std::uint16_t kCom3 = 0x3E8;
inline constexpr std::uint8_t kIrq4Vector = 0x0C;

struct Machine : SimulatedMachine {

  std::uint8_t in(std::uint16_t port) { return pc.inb(port); }
  void out(std::uint16_t port, std::uint8_t value) { pc.outb(port, value); }

  // Lets simulated time pass in one step, as a program that works without
  // touching the hardware, then polls once.
  void advance(Micros by) {
    clock.advance(by);
    pc.poll();
  }

  // Polls (and so idles) until `done` holds; false when `limit` passes
  // first. It reads the time as a program does, through the machine.
  template <typename Done>
  bool run_until(Done done, Micros limit = 10 * kMicrosPerSecond) {
    const Micros end = pc.clock().now() + limit;
    while (!done()) {
      if (pc.clock().now() > end) return false;
      pc.poll();
    }
    return true;
  }

  void unmask(int irq) {
    if (irq < 8) out(0x21, static_cast<std::uint8_t>(in(0x21) & ~(1u << irq)));
    else out(0xA1, static_cast<std::uint8_t>(in(0xA1) & ~(1u << (irq - 8))));
  }
};

// One UART on its own memory line.
struct Port {
  Port(Machine& m, std::uint16_t port_base, int irq, int source,
       UartType type = UartType::k16550A, bool paced = true,
       LineSettings initial = {115200, 8, 'N', 1}, std::int32_t line_speed = 0)
      : machine(m), base(port_base), line(initial),
        uart(std::make_unique<Uart>(m.pc.pic(), irq, source, line, type, paced, line_speed)) {
    m.pc.attach(*uart, base, 8);
  }

  std::uint8_t in(std::uint16_t reg) { return machine.in(static_cast<std::uint16_t>(base + reg)); }
  void out(std::uint16_t reg, std::uint8_t value) {
    machine.out(static_cast<std::uint16_t>(base + reg), value);
  }

  // The other end starts sending now: the UART sees the bytes at this poll.
  void deliver(const std::string& bytes) {
    line.send(bytes);
    machine.pc.poll();
  }

  void set_line(std::uint16_t divisor, std::uint8_t lcr) {
    out(uart_reg::kLcr, 0x80);
    out(uart_reg::kData, static_cast<std::uint8_t>(divisor & 0xFF));
    out(uart_reg::kIer, static_cast<std::uint8_t>(divisor >> 8));
    out(uart_reg::kLcr, lcr);
  }

  // Sends by polling the line status, as a program without interrupts does.
  void send_polled(const std::string& bytes) {
    for (char c : bytes) {
      while (!(in(uart_reg::kLsr) & 0x20)) {
      }
      out(uart_reg::kData, static_cast<std::uint8_t>(c));
    }
  }

  Machine& machine;
  std::uint16_t base;
  MemoryLine line;
  std::unique_ptr<Uart> uart;
};

// An interrupt-driven driver: the handler reads the identification register,
// lets other interrupts in, serves every pending cause and acknowledges the
// controller last. With `burst` it fills the whole transmit FIFO at a time.
struct Driver {
  explicit Driver(Port& p, bool fifo_burst = false) : port(p), burst(fifo_burst) {}

  void install(std::uint8_t vector, int irq) {
    vector_number = vector;
    previous = port.machine.pc.get_vector(vector);
    port.machine.pc.set_vector(vector, {&Driver::entry, this});
    port.out(uart_reg::kMcr, 0x0B);  // DTR, RTS, OUT2
    port.out(uart_reg::kIer, 0x0F);
    port.machine.unmask(irq);
  }
  void remove() { port.machine.pc.set_vector(vector_number, previous); }

  void queue(const std::string& bytes) {
    to_send += bytes;
    Pc& pc = port.machine.pc;
    pc.disable_interrupts();
    if (port.in(uart_reg::kLsr) & 0x20) send_next();
    pc.enable_interrupts();
  }

  static void entry(void* self) { static_cast<Driver*>(self)->handle(); }

  void handle() {
    ++interrupts;
    Pc& pc = port.machine.pc;
    std::uint8_t iir = port.in(uart_reg::kIir);
    pc.enable_interrupts();
    while (!(iir & 0x01)) {
      switch ((iir >> 1) & 3) {
        case 0: port.in(uart_reg::kMsr); ++modem_interrupts; break;
        case 1: send_next(); break;
        case 2:
          do {
            received.push_back(static_cast<char>(port.in(uart_reg::kData)));
          } while ((iir & 0xC0) == 0xC0 && (port.in(uart_reg::kLsr) & 0x01));
          break;
        default: line_errors = static_cast<std::uint8_t>(line_errors | (port.in(uart_reg::kLsr) & 0x1E)); break;
      }
      iir = port.in(uart_reg::kIir);
    }
    pc.disable_interrupts();
    port.machine.out(0x20, 0x20);
  }

  void send_next() {
    const size_t room = burst ? 16 : 1;
    for (size_t i = 0; i < room && sent < to_send.size(); ++i)
      port.out(uart_reg::kData, static_cast<std::uint8_t>(to_send[sent++]));
  }

  Port& port;
  bool burst;
  std::uint8_t vector_number = 0;
  InterruptVector previous;
  std::string to_send;
  size_t sent = 0;
  std::string received;
  int interrupts = 0;
  int modem_interrupts = 0;
  std::uint8_t line_errors = 0;
};

// The UART detection sequence the programs use: presence test, scratch
// register, then the FIFO bits of the identification register.
inline int detect_uart(Pc& pc, std::uint16_t base) {
  const auto reg = [base](int r) { return static_cast<std::uint16_t>(base + r); };
  if (pc.inb(reg(2)) & 0x38) return 0;
  const std::uint8_t old_ier = pc.inb(reg(1));
  pc.outb(reg(1), 0);
  const bool ier_ok = pc.inb(reg(1)) == 0;
  pc.outb(reg(1), old_ier);
  if (!ier_ok) return 0;
  pc.outb(reg(7), 0xF0);
  if (pc.inb(reg(7)) != 0xF0) return 2;
  const std::uint8_t before = pc.inb(reg(2));
  pc.outb(reg(2), 0xC1);
  const std::uint8_t after = pc.inb(reg(2));
  if ((before & 0xC0) != 0xC0) {
    pc.outb(reg(2), 0x01);
    pc.outb(reg(2), 0x00);
  }
  switch (after >> 6) {
    case 0: return 1;
    case 1: return 3;
    case 3: return 4;
    default: return -1;
  }
}

}  // namespace platform::testing
