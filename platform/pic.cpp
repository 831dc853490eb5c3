/*
 * Requests gather as line levels and edges, and pending picks one by priority against the mask and
 * what is in service. The caller passes that IRQ to acknowledge before running its handler. It
 * then stays in service, holding back itself and lower priorities, until an end of interrupt is
 * written to its command port.
 */
#include "platform/pic.h"

namespace platform {

void Pic::set_line(int irq, int source, bool raised) {
  if (irq < 0 || irq >= kLines) return;
  if (raised)
    sources_[irq] |= 1u << source;
  else
    sources_[irq] &= ~(1u << source);
  // Each source owns one bit: with sources 0 and 2 up (binary 101), dropping 0 leaves 100, so the
  // line stays raised.
  if (sources_[irq] != 0)
    raised_ = static_cast<std::uint16_t>(raised_ | (1u << irq));
  else
    raised_ = static_cast<std::uint16_t>(raised_ & ~(1u << irq));
}

void Pic::request(int irq) {
  if (irq >= 0 && irq < kLines) edges_ = static_cast<std::uint16_t>(edges_ | (1u << irq));
}

std::uint8_t Pic::io_read(std::uint16_t port) const {
  switch (port) {
    case 0x21: return static_cast<std::uint8_t>(mask_ & 0xFF);
    case 0xA1: return static_cast<std::uint8_t>(mask_ >> 8);
    case 0x20: return static_cast<std::uint8_t>(in_service_ & 0xFF);
    case 0xA0: return static_cast<std::uint8_t>(in_service_ >> 8);
    default: return 0xFF;
  }
}

void Pic::io_write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x21: mask_ = static_cast<std::uint16_t>((mask_ & 0xFF00) | value); break;
    case 0xA1: mask_ = static_cast<std::uint16_t>((mask_ & 0x00FF) | (value << 8)); break;
    case 0x20:
    case 0xA0: {
      const int controller = port == 0x20 ? 0 : 1;
      // 0x20 names no IRQ; 0x60 to 0x67 name one in the low three bits, so 0x64 at 0xA0 ends IRQ
      // 12.
      if (value == 0x20) end_of_interrupt(controller, -1);
      else if ((value & 0xF8) == 0x60) end_of_interrupt(controller, value & 7);
      break;  // initialisation words and other commands are not modelled
    }
    default: break;
  }
}

void Pic::end_of_interrupt(int controller, int specific) {
  const int base = controller * 8;
  if (specific >= 0) {
    in_service_ &= static_cast<std::uint16_t>(~(1u << (base + specific)));
    return;
  }
  // A non-specific EOI ends the highest-priority IRQ in service on that chip.
  static constexpr int kMasterOrder[] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int i : kMasterOrder) {
    const int irq = base + i;
    if (in_service(irq)) {
      in_service_ &= static_cast<std::uint16_t>(~(1u << irq));
      return;
    }
  }
}

namespace {
// Priority order of the cascaded pair: 0, 1, then 8..15 through line 2, then 3..7.
constexpr int kPriority[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};
}  // namespace

int Pic::pending() const {
  if (((raised_ | edges_) & ~mask_) == 0) return -1;  // the usual case, checked at every poll point
  for (int irq : kPriority) {
    if (in_service(irq)) return -1;  // nothing of lower priority gets through
    if (irq >= 8 && in_service(2)) return -1;
    if (sources_[irq] == 0 && !requested(irq)) continue;
    if ((mask_ >> irq) & 1) continue;
    if (irq >= 8 && ((mask_ >> 2) & 1)) continue;
    return irq;
  }
  return -1;
}

void Pic::acknowledge(int irq) {
  // Only the edge is used up: a level still raised is pending again once its service ends.
  edges_ = static_cast<std::uint16_t>(edges_ & ~(1u << irq));
  in_service_ |= static_cast<std::uint16_t>(1u << irq);
  if (irq >= 8) in_service_ |= 1u << 2;
}

}  // namespace platform
