// The two cascaded 8259 interrupt controllers of the PC: command ports 0x20
// and 0xA0, mask ports 0x21 and 0xA1. Device lines are level-sensitive and
// may be shared by several devices (COM1 and COM3 both sit on IRQ 4); the
// timer's IRQ 0 is an edge, one request for each tick.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

class Pic {
 public:
  static constexpr int kLines = 16;

  // A device drives an IRQ line; `source` tells sharing devices apart (0..31).
  void set_line(int irq, int source, bool raised);
  bool line_raised(int irq) const { return sources_[irq] != 0; }
  // An edge on `irq`: one request, held until the CPU takes it.
  void request(int irq);
  bool requested(int irq) const { return (edges_ >> irq) & 1; }

  std::uint8_t io_read(std::uint16_t port) const;
  void io_write(std::uint16_t port, std::uint8_t value);

  // The highest-priority IRQ that is raised, unmasked and may interrupt what
  // is in service; -1 when none.
  int pending() const;
  // Acknowledges an IRQ (the CPU took it): it is now in service.
  void acknowledge(int irq);
  bool in_service(int irq) const { return (in_service_ >> irq) & 1; }

  static int vector_of(int irq) { return irq < 8 ? 0x08 + irq : 0x70 + (irq - 8); }

 private:
  void end_of_interrupt(int controller, int specific);

  std::array<std::uint32_t, kLines> sources_{};
  std::uint16_t raised_ = 0;  // lines with any source raised
  std::uint16_t edges_ = 0;   // edge requests not yet taken
  std::uint16_t mask_ = 0xFFFF & ~(1u << 2);  // the cascade line is open
  std::uint16_t in_service_ = 0;
};

}  // namespace platform
