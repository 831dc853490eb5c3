#include "kvlink/port/com_port.h"

#include <new>
#include <optional>

#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/port/port_table.h"
#include "kvlink/port/tick_timer.h"
#include "kvlink/port/uart_detect.h"
#include "platform/uart.h"

namespace kvlink {

namespace {

namespace reg = platform::uart_reg;
using platform::Pc;

constexpr std::int32_t kMinSpeed = 110;
constexpr std::int32_t kMaxSpeed = 115200;
constexpr std::int32_t kDivisorClock = 115200;  // bit/s at divisor 1

constexpr std::uint8_t kDivisorLatch = 0x80;
constexpr std::uint8_t kBreakBit = 0x40;
constexpr std::uint8_t kOut2 = 0x08;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kHoldingEmpty = 0x20;
constexpr std::uint8_t kTransmitterEmpty = 0x40;
constexpr std::uint8_t kLineErrors = 0x0E;  // overrun, parity, framing
constexpr std::uint8_t kCarrierDetect = 0x80;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint16_t kControllerCommand = 0x20;
// A break waits on the transmitter with interrupts off; a line that takes
// nothing must not hold the program there for ever. A full FIFO at 110 bit/s
// empties well within this.
constexpr std::int32_t kTransmitterWaitSeconds = 3;

// --- Port slots. Each slot's interrupt entry is the one entry function with
// the slot as its context, where it finds its port record.

void port_interrupt(PortRecord& r);

void slot_entry(void* context) {
  const PortSlot& slot = *static_cast<const PortSlot*>(context);
  if (slot.record != nullptr) {
    port_interrupt(*slot.record);
  } else {
    slot.layer->pc.outb(kControllerCommand, kEndOfInterrupt);
  }
}

Pc& pc_of(const PortRecord& r) { return r.layer->pc; }

// --- Registers.

std::uint8_t read_reg(const PortRecord& r, std::uint16_t offset) {
  return pc_of(r).inb(static_cast<std::uint16_t>(r.base_address + offset));
}

void write_reg(const PortRecord& r, std::uint16_t offset, std::uint8_t value) {
  pc_of(r).outb(static_cast<std::uint16_t>(r.base_address + offset), value);
}

std::uint8_t read_line_status(PortRecord& r) {
  const std::uint8_t status = read_reg(r, reg::kLsr);
  r.line_status = status & kLineErrors;
  return status;
}

std::uint16_t mask_port(const PortRecord& r) { return r.irq_line < 8 ? 0x21 : 0xA1; }

std::uint8_t irq_bit(const PortRecord& r) {
  return static_cast<std::uint8_t>(1u << (r.irq_line & 7));
}

void mask_irq(const PortRecord& r) {
  Pc& pc = pc_of(r);
  pc.outb(mask_port(r), static_cast<std::uint8_t>(pc.inb(mask_port(r)) | irq_bit(r)));
}

std::optional<std::uint8_t> line_control_value(std::uint8_t parity, std::uint8_t data_bits,
                                               std::uint8_t stop_bits) {
  static constexpr std::uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
  if (parity > parity::kSpace || data_bits < 5 || data_bits > 8 ||
      (stop_bits != 1 && stop_bits != 2))
    return std::nullopt;
  return static_cast<std::uint8_t>(kParityBits[parity] | (data_bits - 5) |
                                   (stop_bits == 2 ? 0x04 : 0x00));
}

bool buffer_size_ok(std::uint16_t size) { return size >= kMinBufferSize && size <= kMaxBufferSize; }

bool allocate(Ring& ring, std::uint16_t size) {
  ring.buffer.reset(new (std::nothrow) std::uint8_t[size]);
  ring.size = size;
  return ring.buffer != nullptr;
}

// --- The interrupt side.

// A flow control character goes out ahead of whatever waits in the output
// ring: at once when the transmitter is idle, else as the very next byte.
// Written over a busy holding register (or into a full FIFO) it would be
// lost, and a lost XON leaves the other side held for good.
void send_flow_character(PortRecord& r, std::uint8_t character) {
  if (!r.transmitter_idle) {
    r.pending_flow_character = character;
    return;
  }
  // Busy before the write: the write is a poll point, where the interrupt
  // of a transmitter that is already done may run and mark it idle again.
  r.transmitter_idle = false;
  write_reg(r, reg::kData, character);
}

void transmit_next(PortRecord& r) {
  if (r.pending_flow_character != 0) {  // owed even while the other side holds us
    const std::uint8_t character = r.pending_flow_character;
    r.pending_flow_character = 0;
    r.transmitter_idle = false;
    write_reg(r, reg::kData, character);
    return;
  }
  if (r.xon_xoff_on && r.remote_xoff) return;  // sending resumes when XON arrives
  if (r.output.count == 0) return;
  const std::uint8_t byte = r.output.take();
  r.transmitter_idle = false;
  write_reg(r, reg::kData, byte);
}

void receive_byte(PortRecord& r, std::uint8_t byte) {
  if (r.xon_xoff_on) {
    const std::uint8_t plain = r.xon_xoff_whole_byte ? byte : byte & 0x7F;
    if (plain == r.xoff_character) {
      r.remote_xoff = true;
      r.xoff_hold_timed = false;
      return;
    }
    if (plain == r.xon_character) {
      r.remote_xoff = false;
      // Only an idle transmitter is restarted: a busy one carries on by its
      // own interrupt, and writing over its holding register would lose a byte.
      if (r.transmitter_idle) transmit_next(r);
      return;
    }
    if (r.input.count >= r.xoff_at && !r.local_xoff) {
      r.local_xoff = true;
      send_flow_character(r, r.xoff_character);
    }
  }
  if (r.hw_flow_lines != 0 && r.input.count >= r.hw_stop_at) {
    r.modem_control = static_cast<std::uint8_t>(r.modem_control & ~r.hw_flow_lines);
    r.hardware_hold = true;
    write_reg(r, reg::kMcr, r.modem_control);
  }
  if (r.input.count < r.input.size) r.input.put(byte);  // a full ring loses the byte
}

void port_interrupt(PortRecord& r) {
  Pc& pc = pc_of(r);
  std::uint8_t id = read_reg(r, reg::kIir);
  pc.enable_interrupts();
  while ((id & 0x01) == 0) {
    if ((id & 0xC0) == 0xC0) r.fifo_mode = true;
    switch ((id >> 1) & 3) {
      case 0: r.modem_status = read_reg(r, reg::kMsr); break;
      case 1:
        r.transmitter_idle = true;
        transmit_next(r);
        break;
      case 2:
        do {
          receive_byte(r, read_reg(r, reg::kData));
        } while (r.fifo_mode && (read_line_status(r) & kDataReady));
        break;
      default: read_line_status(r); break;
    }
    id = read_reg(r, reg::kIir);
  }
  // A transmitter that went empty without an interrupt is restarted here.
  if ((read_line_status(r) & kHoldingEmpty) && (r.output.count > 0 || r.pending_flow_character))
    transmit_next(r);
  pc.disable_interrupts();
  pc.outb(kControllerCommand, kEndOfInterrupt);
}

// --- Opening and closing.

int lowest_free_slot(const PortLayer& layer) {
  for (int i = 0; i < kPortSlots; ++i)
    if (!layer.slots[static_cast<size_t>(i)].used) return i;
  return -1;
}

void end_of_program(void* layer) { close_ports_at_end(*static_cast<PortLayer*>(layer)); }

void take_slot(PortLayer& layer, PortRecord& r, int index) {
  if (!layer.end_step.registered())
    layer.end_step = platform::ExitHookRegistration({end_of_program, nullptr, nullptr, &layer});
  Pc& pc = layer.pc;
  PortSlot& slot = layer.slots[static_cast<size_t>(index)];
  slot = {&layer, &r, true};
  r.saved_vector = pc.get_vector(r.vector);
  pc.set_vector(r.vector, {&slot_entry, &slot});
  r.slot = static_cast<std::uint8_t>(index + 1);
}

// The UART's interrupts on, its IRQ unmasked at the controller.
void start_port(PortRecord& r) {
  Pc& pc = pc_of(r);
  pc.disable_interrupts();
  write_reg(r, reg::kMcr, r.modem_control);
  mask_irq(r);
  write_reg(r, reg::kIer, 0);
  write_reg(r, reg::kIer, 0);
  write_reg(r, reg::kIer, r.interrupt_enable);
  write_reg(r, reg::kIer, r.interrupt_enable);
  r.saved_controller_mask = pc.inb(mask_port(r));
  pc.outb(mask_port(r), static_cast<std::uint8_t>(r.saved_controller_mask & ~irq_bit(r)));
  read_reg(r, reg::kData);
  read_reg(r, reg::kIir);
  read_line_status(r);
  r.modem_status = read_reg(r, reg::kMsr);
  pc.enable_interrupts();
}

// Everything of closing but freeing: the UART quiet, its IRQ masked, the
// vector back with its owner and the slot free.
void stop_port(PortRecord& r, bool drop_dtr) {
  Pc& pc = pc_of(r);
  pc.disable_interrupts();
  if (drop_dtr) r.modem_control = 0;
  else r.modem_control = static_cast<std::uint8_t>(r.modem_control & ~kOut2);
  write_reg(r, reg::kMcr, r.modem_control);
  // Only this port's bit: other IRQs opened or closed since keep their state.
  mask_irq(r);
  write_reg(r, reg::kIer, 0);
  write_reg(r, reg::kIir, 0x01);
  write_reg(r, reg::kIir, 0x00);
  read_line_status(r);
  read_reg(r, reg::kMsr);
  read_reg(r, reg::kData);
  read_reg(r, reg::kIir);
  pc.set_vector(r.vector, r.saved_vector);
  PortSlot& slot = r.layer->slots[static_cast<size_t>(r.slot - 1)];
  slot.record = nullptr;
  slot.used = false;
  r.slot = 0;
  pc.enable_interrupts();
}

// Sets the line control register (and with a divisor, the speed first) and
// reads the line and modem status into the record.
void program_line(PortRecord& r, std::optional<std::uint16_t> divisor, std::uint8_t line_control) {
  Pc& pc = pc_of(r);
  pc.disable_interrupts();
  if (divisor) {
    write_reg(r, reg::kLcr, kDivisorLatch);
    write_reg(r, reg::kData, static_cast<std::uint8_t>(*divisor & 0xFF));
    write_reg(r, reg::kIer, static_cast<std::uint8_t>(*divisor >> 8));
  }
  write_reg(r, reg::kLcr, line_control);
  pc.enable_interrupts();
  r.line_control = line_control;
  read_line_status(r);
  r.modem_status = read_reg(r, reg::kMsr);
}

bool thresholds_ok(const PortRecord& r, std::uint16_t stop_at, std::uint16_t resume_at) {
  return stop_at >= kMinBufferSize && stop_at <= r.input.size && resume_at >= kMinBufferSize &&
         resume_at <= stop_at;
}

void wait_line_status(PortRecord& r, std::uint8_t bits) {
  TickTimer limit;
  set_tick_timer(*r.layer, limit, kTransmitterWaitSeconds);
  while (!(read_line_status(r) & bits) && !tick_timer_expired(*r.layer, limit)) {
  }
}

}  // namespace

// --- Ring.

void Ring::put(std::uint8_t byte) {
  buffer[write_position] = byte;
  ++count;
  if (++write_position == size) write_position = 0;
}

std::uint8_t Ring::take() {
  const std::uint8_t byte = buffer[read_position];
  --count;
  if (++read_position == size) read_position = 0;
  return byte;
}

std::uint8_t Ring::at(std::uint16_t places) const {
  return buffer[(std::uint32_t{read_position} + places) % size];
}

// --- ComPort.

std::unique_ptr<ComPort> ComPort::open(PortLayer& layer, std::uint8_t port_index,
                                       std::uint16_t input_size, std::uint16_t output_size) {
  std::uint16_t& port_error = layer.port_error;
  port_error = port_code::kSuccess;
  if (!buffer_size_ok(input_size) || !buffer_size_ok(output_size)) {
    port_error = port_code::kOutOfRange;
    return nullptr;
  }
  if (port_index >= kPortTableRows) {
    port_error = port_code::kOutOfRangePort;
    return nullptr;
  }
  if (layer.port_table[port_index].irq_line > 15) {  // beyond both controllers
    port_error = port_code::kOutOfRange;
    return nullptr;
  }
  std::unique_ptr<ComPort> port(new (std::nothrow) ComPort);
  if (port) port->record_.reset(new (std::nothrow) PortRecord);
  if (!port || !port->record_ || !allocate(port->record_->input, input_size) ||
      !allocate(port->record_->output, output_size)) {
    port_error = port_code::kInsufficientMemory;
    return nullptr;
  }
  port->layer_ = &layer;
  PortRecord& r = *port->record_;
  r.layer = &layer;
  const PortTableRow& row = layer.port_table[port_index];
  r.base_address = row.base_address;
  r.port_index = port_index;
  r.vector = row.vector;
  r.irq_line = row.irq_line;
  if (!uart_present(layer, r.base_address)) {
    port_error = port_code::kNoUart;
    return nullptr;
  }
  const int slot = lowest_free_slot(layer);
  if (slot < 0) {
    port_error = port_code::kNoSlots;
    return nullptr;
  }
  take_slot(layer, r, slot);
  // The record is complete (flow control off, rings empty, transmitter idle)
  // before the first interrupt can reach it.
  r.modem_control = static_cast<std::uint8_t>(read_reg(r, reg::kMcr) | kOut2);
  start_port(r);
  return port;
}

ComPort::~ComPort() {
  if (record_ && record_->slot != 0) stop_port(*record_, true);
}

void ComPort::set_line(std::int32_t speed, std::uint8_t parity, std::uint8_t data_bits,
                       std::uint8_t stop_bits) {
  layer_->port_error = port_code::kSuccess;
  if (speed < kMinSpeed || speed > kMaxSpeed) {
    layer_->port_error = port_code::kBadSpeed;
    return;
  }
  const std::optional<std::uint8_t> line_control = line_control_value(parity, data_bits, stop_bits);
  if (!line_control) {
    layer_->port_error = port_code::kOutOfRange;
    return;
  }
  PortRecord& r = *record_;
  program_line(r, static_cast<std::uint16_t>(kDivisorClock / speed), *line_control);
  r.line_speed = speed;
  r.parity = parity;
  r.data_bits = data_bits;
  r.stop_bits = stop_bits;
  read_reg(r, reg::kData);
  read_reg(r, reg::kIir);
}

LineParameters ComPort::get_line() {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  Pc& pc = layer_->pc;
  // With the divisor latch open the handler would read the divisor for data.
  pc.disable_interrupts();
  const std::uint8_t line_control = read_reg(r, reg::kLcr);
  write_reg(r, reg::kLcr, line_control | kDivisorLatch);
  const std::uint8_t low = read_reg(r, reg::kData);
  const std::uint8_t high = read_reg(r, reg::kIer);
  write_reg(r, reg::kLcr, line_control);
  pc.enable_interrupts();
  const int divisor = low | (high << 8);
  LineParameters p;
  p.speed = divisor == 0 ? 0 : kDivisorClock / divisor;
  p.data_bits = static_cast<std::uint8_t>((line_control & 3) + 5);
  p.stop_bits = (line_control & 0x04) ? 2 : 1;
  if (!(line_control & 0x08)) p.parity = parity::kNone;
  else p.parity = (line_control & 0x10) ? parity::kEven : parity::kOdd;
  r.line_control = line_control;
  r.line_speed = p.speed;
  r.parity = p.parity;
  r.data_bits = p.data_bits;
  r.stop_bits = p.stop_bits;
  return p;
}

void ComPort::set_modem(bool dtr, bool rts) {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  r.modem_control = static_cast<std::uint8_t>(kOut2 | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
  write_reg(r, reg::kMcr, r.modem_control);
}

ModemLines ComPort::get_modem() {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  const std::uint8_t control = read_reg(r, reg::kMcr);
  r.modem_control = static_cast<std::uint8_t>(r.modem_control | (control & 0x03));
  return {(control & 0x01) != 0, (control & 0x02) != 0};
}

std::uint8_t ComPort::get_char() {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  // The ring fills only as the machine runs: an empty one is a poll point.
  if (r.input.count == 0) layer_->pc.poll();
  if (r.input.count == 0) {
    layer_->port_error = port_code::kGetFailed;
    return 0xFF;
  }
  // The handler runs only at the machine's poll points, none of which lies
  // between taking the byte and counting it.
  const std::uint8_t byte = r.input.take();
  if (r.hw_flow_lines != 0 && r.hardware_hold && r.input.count < r.hw_resume_at) {
    r.hardware_hold = false;
    r.modem_control = static_cast<std::uint8_t>(r.modem_control | r.hw_flow_lines);
    write_reg(r, reg::kMcr, r.modem_control);
  }
  if (r.xon_xoff_on && r.local_xoff && r.input.count < r.xon_at) {
    r.local_xoff = false;
    send_flow_character(r, r.xon_character);
  }
  return byte;
}

std::uint8_t ComPort::peek_char(std::uint16_t n) {
  layer_->port_error = port_code::kSuccess;
  const PortRecord& r = *record_;
  if (r.input.count < n) layer_->pc.poll();
  if (n == 0 || r.input.count < n) {
    layer_->port_error = port_code::kGetFailed;
    return 0xFF;
  }
  return r.input.at(static_cast<std::uint16_t>(n - 1));
}

void ComPort::put_char(std::uint8_t byte) {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  end_stale_xoff_hold();
  if (r.output.count >= r.output.size) layer_->pc.poll();
  if (r.output.count >= r.output.size) {
    layer_->port_error = port_code::kTransmitOverflow;
    return;
  }
  Pc& pc = layer_->pc;
  pc.disable_interrupts();
  r.output.put(byte);
  start_transmitter();
  pc.enable_interrupts();
}

void ComPort::start_transmitter() {
  if (record_->transmitter_idle) transmit_next(*record_);
}

bool ComPort::char_ready() {
  if (record_->input.count == 0) layer_->pc.poll();
  end_stale_xoff_hold();
  return record_->input.count > 0;
}

bool ComPort::transmit_ready() {
  end_stale_xoff_hold();
  const Ring& out = record_->output;
  if (out.count >= out.size) layer_->pc.poll();
  return out.count < out.size;
}

void ComPort::send_break() {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  Pc& pc = layer_->pc;
  const std::uint8_t line_control = read_reg(r, reg::kLcr);
  pc.disable_interrupts();
  wait_line_status(r, kHoldingEmpty);
  write_reg(r, reg::kData, 0);
  wait_line_status(r, kHoldingEmpty);
  write_reg(r, reg::kLcr, line_control | kBreakBit);
  wait_line_status(r, kTransmitterEmpty);  // about one character time of break
  write_reg(r, reg::kLcr, line_control);
  pc.enable_interrupts();
}

void ComPort::close(bool drop_dtr) {
  layer_->port_error = port_code::kSuccess;
  if (!record_) return;
  if (record_->slot != 0) stop_port(*record_, drop_dtr);
  record_.reset();
}

void ComPort::end_stale_xoff_hold() {
  PortRecord& r = *record_;
  if (!r.xon_xoff_on || !r.remote_xoff) return;
  if (!r.xoff_hold_timed) {
    set_tick_timer(*layer_, r.xoff_hold, kXoffHoldSeconds);
    r.xoff_hold_timed = true;
    return;
  }
  if (!tick_timer_expired(*layer_, r.xoff_hold)) return;
  Pc& pc = layer_->pc;
  pc.disable_interrupts();
  r.remote_xoff = false;
  start_transmitter();
  pc.enable_interrupts();
}

std::uint8_t ComPort::get_char_timed(std::int32_t seconds) {
  std::uint8_t byte = get_char();
  if (layer_->port_error != port_code::kSuccess) {
    TickTimer limit;
    set_tick_timer(*layer_, limit, seconds);
    do {
      byte = get_char();
    } while (layer_->port_error != port_code::kSuccess && !tick_timer_expired(*layer_, limit));
  }
  if (layer_->port_error == port_code::kGetFailed) layer_->port_error = port_code::kTimedOut;
  return byte;
}

void ComPort::put_string(std::string_view text) {
  layer_->port_error = port_code::kSuccess;
  for (const char c : text) {
    put_char(static_cast<std::uint8_t>(c));
    if (layer_->port_error != port_code::kSuccess) return;
  }
}

void ComPort::set_xon_xoff(std::uint16_t stop_at, std::uint16_t resume_at) {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  if (!thresholds_ok(r, stop_at, resume_at)) {
    layer_->port_error = port_code::kOutOfRange;
    return;
  }
  r.xon_xoff_on = true;
  r.xoff_at = stop_at;
  r.xon_at = resume_at;
}

void ComPort::set_xon_xoff_whole_byte(bool whole) {
  layer_->port_error = port_code::kSuccess;
  record_->xon_xoff_whole_byte = whole;
}

void ComPort::set_hw_flow(bool use_dtr, bool use_rts, std::uint16_t stop_at,
                          std::uint16_t resume_at) {
  layer_->port_error = port_code::kSuccess;
  PortRecord& r = *record_;
  if (!use_dtr && !use_rts) {
    layer_->port_error = port_code::kInvalidArgument;
    return;
  }
  if (!thresholds_ok(r, stop_at, resume_at)) {
    layer_->port_error = port_code::kOutOfRange;
    return;
  }
  r.hw_flow_lines = static_cast<std::uint8_t>((use_dtr ? 0x01 : 0) | (use_rts ? 0x02 : 0));
  r.hw_stop_at = stop_at;
  r.hw_resume_at = resume_at;
}

void ComPort::set_dtr(bool on) { set_modem(on, (record_->modem_control & 0x02) != 0); }

void ComPort::set_rts(bool on) { set_modem((record_->modem_control & 0x01) != 0, on); }

bool ComPort::carrier_detect() const { return (record_->modem_status & kCarrierDetect) != 0; }

void ComPort::set_format(std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits) {
  layer_->port_error = port_code::kSuccess;
  const std::optional<std::uint8_t> line_control = line_control_value(parity, data_bits, stop_bits);
  if (!line_control) {
    layer_->port_error = port_code::kOutOfRange;
    return;
  }
  PortRecord& r = *record_;
  program_line(r, std::nullopt, *line_control);
  r.parity = parity;
  r.data_bits = data_bits;
  r.stop_bits = stop_bits;
}

// Runs on the program's thread at its end (exit, or the poll point after a
// signal that ends it): it allocates and frees nothing.
void close_ports_at_end(PortLayer& layer) {
  for (PortSlot& slot : layer.slots)
    if (slot.used && slot.record != nullptr) stop_port(*slot.record, true);
}

PortLayer::PortLayer(platform::Pc& emulated_pc) : pc(emulated_pc) {}

PortLayer::~PortLayer() {
  end_step.reset();
  close_ports_at_end(*this);
}

}  // namespace kvlink
