#include "pctarpon/line/serial_kit.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

// UART registers, from the port's base address.
constexpr std::uint16_t kData = 0;  // divisor low byte with the latch bit
constexpr std::uint16_t kInterruptEnable = 1;  // divisor high byte with the latch bit
constexpr std::uint16_t kInterruptId = 2;
constexpr std::uint16_t kLineControl = 3;
constexpr std::uint16_t kModemControl = 4;
constexpr std::uint16_t kLineStatus = 5;
constexpr std::uint16_t kModemStatus = 6;

constexpr std::uint8_t kEnableReceive = 0x01;
constexpr std::uint8_t kEnableTransmit = 0x02;
constexpr std::uint8_t kEnableLineStatus = 0x04;
constexpr std::uint8_t kEnableModemStatus = 0x08;

constexpr std::uint8_t kNoInterrupt = 0x01;
constexpr std::uint8_t kInterruptKind = 0x06;
constexpr std::uint8_t kLineStatusChange = 0x06;
constexpr std::uint8_t kDataReceived = 0x04;  // also the FIFO's character time-out
constexpr std::uint8_t kTransmitterEmpty = 0x02;
constexpr std::uint8_t kUnusedIdBits = 0x30;  // always clear on a UART

constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kLineErrors = 0x1E;  // overrun, parity, framing, break
constexpr std::uint8_t kHoldingEmpty = 0x20;

constexpr std::uint8_t kDivisorLatch = 0x80;
constexpr std::uint8_t kStopBits2 = 0x04;
constexpr std::uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};  // by parity code

constexpr std::uint8_t kDtrBit = 0x01;
constexpr std::uint8_t kRtsBit = 0x02;
constexpr std::uint8_t kOut2 = 0x08;  // gates the UART's interrupt onto the IRQ line

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

constexpr long kUartClock = 115200;  // bit/s at divisor 1
constexpr long kSpeeds[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

// A UART that keeps interrupting cannot hold the handler for ever.
constexpr int kHandlerRounds = 16;
// A full transmit ring from which no byte leaves for this long (about two
// seconds) cannot drain: the line is held or the other end takes nothing.
constexpr std::uint32_t kDrainTicks = 37;

struct PortAddress {
  std::uint16_t base;
  int irq;
  std::uint8_t vector;
};
constexpr PortAddress kAddresses[kit_port_count] = {{0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}};

std::uint16_t reg(const KitPort& p, std::uint16_t offset) {
  return static_cast<std::uint16_t>(p.base + offset);
}

KitPort* open_port(Tarpon& t, int port) {
  if (port < 0 || port >= kit_port_count) return nullptr;
  KitPort& p = t.kit.ports[port];
  return p.open ? &p : nullptr;
}

// A foreground section that changes what the handler also changes.
class InterruptsOff {
 public:
  explicit InterruptsOff(platform::Pc& pc) : pc_(pc), were_on_(pc.interrupts_enabled()) {
    pc_.disable_interrupts();
  }
  ~InterruptsOff() {
    if (were_on_) pc_.enable_interrupts();
  }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  platform::Pc& pc_;
  bool were_on_;
};

void ring_put(KitRing& r, std::uint8_t byte) {
  r.buffer[r.next_in] = byte;
  r.next_in = (r.next_in + 1) % r.capacity;
  ++r.count;
}

std::uint8_t ring_take(KitRing& r) {
  const std::uint8_t byte = r.buffer[r.next_out];
  r.next_out = (r.next_out + 1) % r.capacity;
  --r.count;
  return byte;
}

void ring_clear(KitRing& r) { r.next_in = r.next_out = r.count = 0; }

void ring_lend(KitRing& r, std::uint8_t* buffer, int capacity) {
  r.buffer = buffer;
  r.capacity = capacity;
  ring_clear(r);
}

// Reading the line status clears its error bits; whoever reads it keeps them.
std::uint8_t read_line_status(KitPort& p) {
  const std::uint8_t status = p.pc->inb(reg(p, kLineStatus));
  if (status & kLineErrors) p.line_error = true;
  return status;
}

void write_interrupt_enable(KitPort& p) {
  const std::uint8_t enable =
      p.transmit_held ? static_cast<std::uint8_t>(p.interrupts_enabled & kEnableReceive)
                      : p.interrupts_enabled;
  p.pc->outb(reg(p, kInterruptEnable), enable);
}

void receive_byte(KitPort& p, std::uint8_t byte) {
  ++p.received_count;
  for (KitFilterSlot& slot : p.filters) {
    if (slot.action == filter_off || slot.byte != byte) continue;
    if (slot.action == filter_drop) return;
    slot.seen = true;
    if (slot.action == filter_remember_and_drop) return;
    break;  // remember and keep
  }
  if (p.receive.count == p.receive.capacity) {
    p.bytes_lost = true;
    return;
  }
  ring_put(p.receive, byte);
}

// The transmit holding register is empty: the next queued byte goes into it.
void send_next(KitPort& p) {
  if (p.transmit_held || p.transmit.count == 0) return;
  const std::uint8_t byte = ring_take(p.transmit);
  p.last_sent = byte;
  p.pc->outb(reg(p, kData), byte);
}

// With interrupts off: an idle transmitter gets its first byte here, the
// handler sends the rest as each one leaves.
void start_sending(KitPort& p) {
  if (p.transmit_held || p.transmit.count == 0) return;
  if (read_line_status(p) & kHoldingEmpty) send_next(p);
}

void kit_interrupt(void* context) {
  KitPort& p = *static_cast<KitPort*>(context);
  platform::Pc& pc = *p.pc;
  for (int round = 0; round < kHandlerRounds; ++round) {
    const std::uint8_t id = pc.inb(reg(p, kInterruptId));
    if (id & kNoInterrupt) break;
    switch (id & kInterruptKind) {
      case kLineStatusChange:
        read_line_status(p);
        break;
      case kDataReceived:
        while (read_line_status(p) & kDataReady) receive_byte(p, pc.inb(reg(p, kData)));
        break;
      case kTransmitterEmpty:
        send_next(p);  // reading the identification already cleared it
        break;
      default:
        pc.inb(reg(p, kModemStatus));  // a modem line changed; reading clears it
        break;
    }
  }
  pc.outb(kPicCommand, kEndOfInterrupt);
}

bool wait_for_room(Tarpon& t, KitPort& p) {
  if (p.transmit_held) return false;
  const std::uint32_t start = t.pc.bios_ticks();
  while (p.transmit.count == p.transmit.capacity) {
    const std::uint32_t now = t.pc.bios_ticks();
    const std::uint32_t waited = (now + platform::kTicksPerDay - start) % platform::kTicksPerDay;
    if (waited >= kDrainTicks || p.transmit_held) return false;
  }
  return true;
}

void set_irq_masked(platform::Pc& pc, int irq, bool masked) {
  const std::uint8_t mask = pc.inb(kPicMask);
  const auto bit = static_cast<std::uint8_t>(1u << irq);
  pc.outb(kPicMask, static_cast<std::uint8_t>(masked ? (mask | bit) : (mask & ~bit)));
}

int set_modem_control_bit(Tarpon& t, int port, std::uint8_t bit, bool on) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  const std::uint8_t mcr = t.pc.inb(reg(*p, kModemControl));
  t.pc.outb(reg(*p, kModemControl), static_cast<std::uint8_t>(on ? (mcr | bit) : (mcr & ~bit)));
  return kit_ok;
}

}  // namespace

int kit_open_port(Tarpon& t, int port, int modem_control, bool out2, std::uint8_t* receive_ring,
                  int receive_capacity, std::uint8_t* transmit_ring, int transmit_capacity) {
  // From the first attempt on, Ctrl-C and Ctrl-Break end nothing.
  if (!t.kit.console_break_off) {
    t.pc.keyboard().activate();
    t.kit.console_break_off = true;
  }
  if (port < 0 || port >= kit_port_count) return kit_bad_port;
  if (!receive_ring || !transmit_ring || receive_capacity < 1 || transmit_capacity < 1 ||
      receive_capacity > kit_max_capacity || transmit_capacity > kit_max_capacity)
    return kit_bad_capacity;
  KitPort& p = t.kit.ports[port];
  if (p.open) return kit_already_open;

  platform::Pc& pc = t.pc;
  const PortAddress& a = kAddresses[port];
  // A UART reads back a cleared interrupt enable and never sets the unused
  // identification bits; an empty bus reads all ones.
  const auto ier = static_cast<std::uint16_t>(a.base + kInterruptEnable);
  pc.outb(ier, 0);
  if (pc.inb(ier) != 0 || (pc.inb(static_cast<std::uint16_t>(a.base + kInterruptId)) & kUnusedIdBits))
    return kit_no_uart;

  p = KitPort{};
  p.pc = &pc;
  p.base = a.base;
  p.irq = a.irq;
  p.vector = a.vector;
  ring_lend(p.receive, receive_ring, receive_capacity);
  ring_lend(p.transmit, transmit_ring, transmit_capacity);

  InterruptsOff off(pc);
  p.previous_vector = pc.get_vector(a.vector);
  pc.set_vector(a.vector, {kit_interrupt, &p});
  pc.outb(reg(p, kModemControl),
          static_cast<std::uint8_t>((modem_control & (kit_dtr | kit_rts)) | (out2 ? kOut2 : 0)));
  // What was pending before the open raises nothing later.
  read_line_status(p);
  pc.inb(reg(p, kData));
  pc.inb(reg(p, kModemStatus));
  pc.inb(reg(p, kInterruptId));
  p.line_error = false;
  p.open = true;
  return kit_ok;
}

int kit_close_port(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  // The modem control register stays as it is: dropping DTR or RTS would
  // hang up the modem.
  t.pc.outb(reg(*p, kInterruptEnable), 0);
  set_irq_masked(t.pc, p->irq, true);
  t.pc.set_vector(p->vector, p->previous_vector);
  p->open = false;
  return kit_ok;
}

int kit_set_dtr(Tarpon& t, int port, bool on) { return set_modem_control_bit(t, port, kDtrBit, on); }

int kit_set_rts(Tarpon& t, int port, bool on) { return set_modem_control_bit(t, port, kRtsBit, on); }

int kit_enable_interrupts(Tarpon& t, int port, bool receive, bool transmit) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  // No hardware handshake: data flows whatever CTS, DSR and carrier say.
  std::uint8_t enable = kEnableModemStatus;
  if (receive) enable |= kEnableReceive | kEnableLineStatus;
  if (transmit) enable |= kEnableTransmit;
  InterruptsOff off(t.pc);
  for (KitFilterSlot& slot : p->filters) slot = KitFilterSlot{};
  p->interrupts_enabled = enable;
  write_interrupt_enable(*p);
  set_irq_masked(t.pc, p->irq, false);
  start_sending(*p);
  return kit_ok;
}

int kit_clear_receive_count(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  p->received_count = 0;
  p->bytes_lost = false;
  p->line_error = false;
  return kit_ok;
}

int kit_flush(Tarpon& t, int port, int which) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  if (which & kit_flush_receive) ring_clear(p->receive);
  if (which & kit_flush_transmit) ring_clear(p->transmit);
  return kit_ok;
}

int kit_set_line_format(Tarpon& t, int port, long speed, int parity, int stop_bits, int data_bits) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  bool known = false;
  for (const long s : kSpeeds) known |= s == speed;
  if (!known || parity < kit_parity_none || parity > kit_parity_space || stop_bits < 1 ||
      stop_bits > 2 || data_bits < 5 || data_bits > 8)
    return kit_bad_format;
  const auto lcr = static_cast<std::uint8_t>((data_bits - 5) | (stop_bits == 2 ? kStopBits2 : 0) |
                                             kParityBits[parity]);
  const auto divisor = static_cast<std::uint16_t>(kUartClock / speed);
  // The handler must not run while the latch bit turns the data register
  // into the divisor.
  InterruptsOff off(t.pc);
  t.pc.outb(reg(*p, kLineControl), static_cast<std::uint8_t>(lcr | kDivisorLatch));
  t.pc.outb(reg(*p, kData), static_cast<std::uint8_t>(divisor & 0xFF));
  t.pc.outb(reg(*p, kInterruptEnable), static_cast<std::uint8_t>(divisor >> 8));
  t.pc.outb(reg(*p, kLineControl), lcr);
  return kit_ok;
}

int kit_set_filter(Tarpon& t, int port, int slot, int byte, int action) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  if (slot < 0 || slot >= kit_filter_slots || action < filter_off || action > filter_clear)
    return kit_bad_slot;
  InterruptsOff off(t.pc);
  KitFilterSlot& s = p->filters[slot];
  s.seen = false;
  if (action != filter_clear) {
    s.byte = byte & 0xFF;
    s.action = action;
  }
  return kit_ok;
}

int kit_filter_seen(Tarpon& t, int port, int slot) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  if (slot < 0 || slot >= kit_filter_slots) return kit_bad_slot;
  return p->filters[slot].seen ? 1 : 0;
}

int kit_hold_transmit(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  p->transmit_held = true;
  write_interrupt_enable(*p);
  return kit_ok;
}

int kit_release_transmit(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  p->transmit_held = false;
  write_interrupt_enable(*p);
  start_sending(*p);
  return kit_ok;
}

int kit_put_byte(Tarpon& t, int port, int byte) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  if (p->transmit.count == p->transmit.capacity && !wait_for_room(t, *p)) return kit_transmit_full;
  InterruptsOff off(t.pc);
  ring_put(p->transmit, static_cast<std::uint8_t>(byte));
  start_sending(*p);
  return kit_ok;
}

int kit_put_block(Tarpon& t, int port, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    const int result = kit_put_byte(t, port, bytes[i]);
    if (result < 0) return result;
  }
  return open_port(t, port) ? kit_ok : kit_bad_port;
}

// An empty ring is where a waiting loop spins: let the machine run the
// handler there, or idle until something can happen.
int kit_take_byte(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  if (p->receive.count == 0) {
    t.pc.poll();
    if (p->receive.count == 0) return kit_receive_empty;
  }
  InterruptsOff off(t.pc);
  return ring_take(p->receive);
}

int kit_status(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  if (p->receive.count == 0) t.pc.poll();
  int status = 0;
  if (p->receive.count == 0) status |= kit_status_receive_empty;
  if (p->receive.count == p->receive.capacity) status |= kit_status_receive_full;
  if (p->transmit.count == 0) status |= kit_status_transmit_empty;
  if (p->transmit.count == p->transmit.capacity) status |= kit_status_transmit_full;
  if (p->transmit_held) status |= kit_status_transmit_held;
  if (p->bytes_lost) status |= kit_status_bytes_lost;
  if (p->line_error) status |= kit_status_line_error;
  return status;
}

int kit_cut_transmit(Tarpon& t, int port, int end_byte) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  InterruptsOff off(t.pc);
  KitRing& r = p->transmit;
  const int end = end_byte & 0xFF;
  int keep = 0;
  if (p->last_sent >= 0 && p->last_sent != end) {
    while (keep < r.count && r.buffer[(r.next_out + keep) % r.capacity] != end) ++keep;
    if (keep < r.count) ++keep;  // the end byte itself
  }
  r.count = keep;
  r.next_in = (r.next_out + keep) % r.capacity;
  return keep;
}

int kit_modem_status(Tarpon& t, int port) {
  KitPort* p = open_port(t, port);
  if (!p) return kit_bad_port;
  return t.pc.inb(reg(*p, kModemStatus));
}

}  // namespace pctarpon
