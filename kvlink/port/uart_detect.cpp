/*
 * Tells UART types apart by writing to registers and looking at what reads back, and switches the
 * FIFOs. The probes overwrite live registers: the interrupt enable value is put back, the scratch
 * register is not. With the presence test asked for, a failure there ends the detection early.
 */
#include "kvlink/port/uart_detect.h"

#include "kvlink/port/port_layer.h"
#include "platform/pc.h"
#include "platform/uart.h"

namespace kvlink {

namespace {

namespace reg = platform::uart_reg;

std::uint16_t at(std::uint16_t base, std::uint16_t offset) {
  return static_cast<std::uint16_t>(base + offset);
}

}  // namespace

bool uart_present(PortLayer& layer, std::uint16_t base) {
  platform::Pc& pc = layer.pc;
  // An address that reads 0xFF fails here, before anything is written: 0xFF & 0x38 is 0x38.
  if (pc.inb(at(base, reg::kIir)) & 0x38) return false;
  const std::uint8_t old_enable = pc.inb(at(base, reg::kIer));
  pc.outb(at(base, reg::kIer), 0);
  const bool holds_zero = pc.inb(at(base, reg::kIer)) == 0;
  pc.outb(at(base, reg::kIer), old_enable);
  return holds_zero;
}

int detect_uart(PortLayer& layer, std::uint16_t base, bool with_presence_test) {
  platform::Pc& pc = layer.pc;
  if (with_presence_test && !uart_present(layer, base)) return uart_type::kNone;
  pc.outb(at(base, reg::kScratch), 0xF0);
  if (pc.inb(at(base, reg::kScratch)) != 0xF0) return uart_type::k8250B;
  const std::uint8_t old_id = pc.inb(at(base, reg::kIir));
  // A write to this offset reaches the FIFO control register, so old_id has to be read before it.
  pc.outb(at(base, reg::kIir), 0xC1);
  const std::uint8_t new_id = pc.inb(at(base, reg::kIir));
  // Leave the FIFOs as they were found: off, unless they were on already.
  if ((old_id & 0xC0) != 0xC0) {
    pc.outb(at(base, reg::kIir), 0x01);
    pc.outb(at(base, reg::kIir), 0x00);
  }
  // The top two bits decide: 0xC1 gives 3, 0x81 gives 2, 0x01 gives 0.
  switch (new_id >> 6) {
    case 0: return uart_type::k8250A;
    case 3: return uart_type::k16550A;
    default: return uart_type::k16550;  // a FIFO that reports itself, but not as usable
  }
}

void set_fifo(PortLayer& layer, std::uint16_t base, bool on, int trigger_level) {
  platform::Pc& pc = layer.pc;
  pc.outb(at(base, reg::kIir), 0x01);
  std::uint8_t control = 0x00;
  if (on) {
    // Levels round down: 10 gives 0x81, a trigger of 8 bytes.
    if (trigger_level < 4) control = 0x01;
    else if (trigger_level < 8) control = 0x41;
    else if (trigger_level < 14) control = 0x81;
    else control = 0xC1;
  }
  pc.outb(at(base, reg::kIir), control);
}

}  // namespace kvlink
