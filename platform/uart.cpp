#include "platform/uart.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/pic.h"

namespace platform {

namespace {

// Interrupt enable bits.
constexpr std::uint8_t kReceivedData = 0x01;
constexpr std::uint8_t kTransmitterEmpty = 0x02;
constexpr std::uint8_t kLineStatus = 0x04;
constexpr std::uint8_t kModemStatus = 0x08;

// Interrupt identification values (bits 0..3), in priority order.
constexpr std::uint8_t kIdLineStatus = 0x06;
constexpr std::uint8_t kIdReceivedData = 0x04;
constexpr std::uint8_t kIdCharacterTimeout = 0x0C;
constexpr std::uint8_t kIdTransmitterEmpty = 0x02;
constexpr std::uint8_t kIdModemStatus = 0x00;
constexpr std::uint8_t kIdNone = 0x01;

// Line status bits.
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kParityError = 0x04;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kBreakReceived = 0x10;
constexpr std::uint8_t kHoldingEmpty = 0x20;
constexpr std::uint8_t kTransmitterIdle = 0x40;
constexpr std::uint8_t kErrorInFifo = 0x80;
constexpr std::uint8_t kCharacterErrors = kParityError | kFramingError | kBreakReceived;

// Line control bits.
constexpr std::uint8_t kStopBits = 0x04;
constexpr std::uint8_t kParityEnable = 0x08;
constexpr std::uint8_t kBreak = 0x40;
constexpr std::uint8_t kDivisorLatch = 0x80;

// Modem control bits.
constexpr std::uint8_t kDtr = 0x01;
constexpr std::uint8_t kRts = 0x02;
constexpr std::uint8_t kOut2 = 0x08;
constexpr std::uint8_t kLoopback = 0x10;

constexpr size_t kFifoSize = 16;
// Bytes read ahead from the host, waiting for their character time: about
// one batch at the line rate and a FIFO more (see staging_limit), so that
// what the program's flow control holds back stays with the other side.
constexpr size_t kStagingSize = 2048;
// Finished characters not yet taken by the host; handed over in batches.
constexpr size_t kOutSize = 256;
// Carrier and the other modem lines of a device that has them are looked at
// at least this often while the machine sleeps.
constexpr Micros kModemLinesInterval = 100'000;
constexpr std::int32_t kClockRate = 115200;  // bit/s at divisor 1
// A slow line busy without a pause for this long moves its host transfers on
// a coarser grid: a stream costs a fraction of the wake-ups, and what waits
// on each message (a packet and its answer) is short enough not to reach it.
constexpr Micros kLongSpell = 2'000'000;
// Traffic that pauses this long ends a spell.
constexpr Micros kSpellGap = 50'000;
// The coarser grid: this many character times (at 9600 bit/s 33 ms, 30
// wake-ups a second besides the timer tick's 18), never longer than
// kLongSpellBatch; only a line on which it is longer than the host's own
// batch time has long spells.
constexpr std::int64_t kLongSpellCharacters = 32;
constexpr Micros kLongSpellBatch = 40'000;
// The first characters of a burst the transmitter starts from quiet are
// followed at their times, interrupt by interrupt: a message of a few
// characters (an acknowledgement) then leaves for the host the moment its
// last character does, where its end waits for an answer; a longer burst
// goes on the grid after these.
constexpr size_t kExactBurstCharacters = 2;

// Line time counts eighths of a bit at divisor 1 (1/921600 s), so that every
// character length at every divisor, 1.5 stop bits included, and at the
// fixed speeds up to 921600 bit/s is a whole number of units and the
// schedule does not drift.
using LineTime = std::int64_t;
constexpr LineTime kUnitsPerHalfBit = 4;  // at divisor 1
constexpr LineTime kUnitsPerSecond = 921600;
LineTime to_line_time(Micros t) { return t * 576 / 625; }
Micros to_micros(LineTime u) { return (u * 625 + 575) / 576; }
constexpr LineTime kNoEvent = INT64_MAX;

template <typename T, size_t N>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == N; }
  size_t size() const { return count_; }
  T& front() { return items_[head_]; }
  const T& front() const { return items_[head_]; }
  T& back() { return items_[(head_ + count_ - 1) % N]; }
  const T& at(size_t i) const { return items_[(head_ + i) % N]; }
  void push(T item) {
    items_[(head_ + count_) % N] = item;
    ++count_;
  }
  T pop() {
    T item = items_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return item;
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<T, N> items_{};
  size_t head_ = 0;
  size_t count_ = 0;
};

LineSettings settings_of(std::uint16_t divisor, std::uint8_t lcr) {
  LineSettings s;
  s.bits_per_second = divisor == 0 ? 0 : kClockRate / divisor;
  s.data_bits = (lcr & 3) + 5;
  static constexpr char kStickParity[] = {'O', 'E', 'M', 'S'};
  s.parity = (lcr & kParityEnable) ? kStickParity[(lcr >> 4) & 3] : 'N';
  s.stop_bits = (lcr & kStopBits) ? 2 : 1;
  return s;
}

std::uint8_t line_control_of(const LineSettings& s) {
  std::uint8_t lcr = static_cast<std::uint8_t>(std::clamp(s.data_bits, 5, 8) - 5);
  if (s.stop_bits == 2) lcr |= kStopBits;
  switch (s.parity) {
    case 'O': lcr |= 0x08; break;
    case 'E': lcr |= 0x18; break;
    case 'M': lcr |= 0x28; break;
    case 'S': lcr |= 0x38; break;
    default: break;
  }
  return lcr;
}

}  // namespace

struct Uart::State {
  static constexpr Micros kLongAgo = INT64_MIN / 2;
  State(Pic& p, int line, int src, SerialHost& h, UartType t, bool pace, std::int32_t speed)
      : pic(p), irq(line), source(src), host(h), type(t), paced(pace), line_speed(speed) {
    const LineSettings s = host.line();
    if (s.bits_per_second > 0)
      divisor = static_cast<std::uint16_t>(
          std::clamp((kClockRate + s.bits_per_second / 2) / s.bits_per_second, 1, 0xFFFF));
    lcr = line_control_of(s);
    told_line = settings_of(divisor, lcr);
    mcr = host.modem_control() & (kDtr | kRts);
    told_dtr = mcr & kDtr;
    told_rts = mcr & kRts;
    msr = host.modem_status() & 0xF0;
    tell_line();  // a fixed speed reaches the device at once
  }

  Pic& pic;
  const int irq;
  const int source;
  SerialHost& host;
  const UartType type;
  const bool paced;
  const std::int32_t line_speed;  // the line's fixed rate; 0: the divisor's

  // Registers.
  std::uint16_t divisor = 12;  // when the host has no speed to tell
  std::uint8_t ier = 0;
  std::uint8_t lcr = 0x03;
  std::uint8_t mcr = 0;
  std::uint8_t msr = 0;
  std::uint8_t scratch = 0;
  std::uint8_t line_errors = 0;  // overrun, parity, framing, break since the last LSR read
  bool fifo_on = false;
  size_t trigger = 1;

  // The device's time (its events and the program's register accesses),
  // and the time the host was last served; the second runs ahead of the
  // first while the device catches up with events it slept through.
  LineTime now = 0;
  Micros host_micros = 0;
  // The device's time at the program's last register access: what it may
  // have seen of the receiver.
  LineTime seen = 0;
  // When the host's input was last found empty, or the host last served
  // before the current service: a byte read later came in after both.
  Micros quiet_as_of = kLongAgo;
  Micros served_before = kLongAgo;

  // Receiver: the receive register or FIFO, and bytes read ahead from the host.
  struct Received {
    std::uint8_t byte;
    std::uint8_t errors;
  };
  Ring<Received, kFifoSize> rx;
  std::uint8_t last_read = 0;  // an empty receive register reads its last byte
  // A byte from the host never comes in before it was read from the host.
  struct Staged {
    std::uint8_t byte;
    LineTime read_at;
  };
  Ring<Staged, kStagingSize> staged;
  LineTime next_arrival = 0;  // when the next staged byte may come in
  std::uint64_t bytes_in = 0;  // bytes that came in so far
  LineTime timeout_at = 0;
  bool timeout_pending = false;
  bool overrun_armed = false;
  std::uint8_t injected_errors = 0;

  // Transmitter: holding register or FIFO, then the shift register.
  Ring<std::uint8_t, kFifoSize> tx;
  bool shifting = false;
  std::uint8_t shift = 0;
  LineTime shift_done = 0;
  bool stalled = false;  // the shifted character waits for room on the line
  bool thre_pending = false;
  size_t burst_characters = 0;  // started since the transmitter was last quiet
  std::array<std::uint8_t, kOutSize> out{};
  size_t out_count = 0;

  // Host transfers, batched by the host's batch time.
  // Each kept as the start of the grid period after it, when the transfer
  // that waits for it is due (see next_period).
  Micros out_due = 0;  // a period after the oldest byte in `out` finished
  Micros write_due = kLongAgo;  // a period after the last write
  bool host_refused = false;  // the host took fewer bytes than offered
  bool write_ready = false;   // an idle wait saw that it takes bytes again
  Micros look_due = kLongAgo;  // a period after the last read of the host's input, or a wait that saw none
  bool input_flowing = false;   // that read brought bytes: more come at the line rate
  // That read brought less than half of what the line carries in the time
  // since the one before: the flow is ending (or sparse), so the receiver's
  // time-out, which hands the program a burst's last characters, is taken at
  // its time.
  bool input_ending = false;
  Micros last_host_read = kLongAgo;
  bool input_ready = false;     // an idle wait saw bytes waiting
  Micros last_status = kLongAgo;
  Micros status_due = kLongAgo;

  // What the host was last told.
  LineSettings told_line;
  bool told_dtr = false;
  bool told_rts = false;

  size_t capacity() const { return fifo_on ? kFifoSize : 1; }
  bool loopback() const { return mcr & kLoopback; }
  bool dlab() const { return lcr & kDivisorLatch; }

  // A line of fewer than 8 data bits carries only the low bits, whatever the
  // host device does with its own format.
  std::uint8_t data_mask() const { return static_cast<std::uint8_t>(0xFF >> (3 - (lcr & 3))); }

  LineTime character_time() const {
    const int data = (lcr & 3) + 5;
    const int parity = (lcr & kParityEnable) ? 1 : 0;
    const int stop_halves = (lcr & kStopBits) ? (data == 5 ? 3 : 4) : 2;
    const int halves = 2 * (1 + data + parity) + stop_halves;
    if (line_speed > 0)
      return std::max<LineTime>(1, (halves * kUnitsPerSecond / 2 + line_speed / 2) / line_speed);
    return LineTime{divisor == 0 ? 0x10000 : divisor} * halves * kUnitsPerHalfBit;
  }

  void set_time(Micros t) { now = std::max(now, to_line_time(t)); }

  // --- Interrupts.

  std::uint8_t interrupt_id() const {
    if ((ier & kLineStatus) && line_errors) return kIdLineStatus;
    if (ier & kReceivedData) {
      if (fifo_on ? rx.size() >= trigger : !rx.empty()) return kIdReceivedData;
      if (fifo_on && timeout_pending) return kIdCharacterTimeout;
    }
    if ((ier & kTransmitterEmpty) && thre_pending) return kIdTransmitterEmpty;
    if ((ier & kModemStatus) && (msr & 0x0F)) return kIdModemStatus;
    return kIdNone;
  }

  // OUT2 drives the buffer between the UART and the IRQ line on the PC; in
  // loopback the UART holds its outputs, OUT2 among them, inactive.
  bool gate_open() const { return (mcr & kOut2) && !loopback(); }

  // The line is told only when it changes: this runs at every access.
  void update_irq() {
    const bool raise = gate_open() && interrupt_id() != kIdNone;
    if (raise == irq_raised) return;
    irq_raised = raise;
    pic.set_line(irq, source, raise);
  }
  bool irq_raised = false;

  // While a handler for this IRQ runs, the transmitter does not run dry: the
  // handler's own register accesses are poll points, and without this a
  // character time that is already due would pass before the handler has
  // refilled the holding register it just found empty.
  bool held() const {
    return tx.empty() && (ier & kTransmitterEmpty) && gate_open() && pic.in_service(irq);
  }

  // --- Receiver.

  // How long host transfers may wait to be done together.
  Micros batch() const { return host.batch_time(); }
  // The grid's period: the host's batch time, or in a long spell of traffic
  // on a slow line the coarser one.
  Micros period() const { return long_spell ? coarse_period() : batch(); }
  Micros coarse_period() const {
    return std::min(kLongSpellBatch, to_micros(kLongSpellCharacters * character_time()));
  }
  // The spell of traffic (bytes read from the host, or the transmitter
  // busy) the host side is in, seen at its services. Only a paced line
  // slower than the host's batching has a long spell.
  Micros spell_start = 0;
  Micros last_busy = kLongAgo;
  bool long_spell = false;
  void follow_spell() {
    if (transmitting() || input_flowing) {
      if (host_micros - last_busy > kSpellGap) spell_start = host_micros;
      last_busy = host_micros;
    }
    long_spell = paced && !loopback() && batch() > 0 && coarse_period() > batch() &&
                 host_micros - last_busy <= kSpellGap && last_busy - spell_start >= kLongSpell;
  }
  // The batching grid: deadlines that may wait meet on it, so that one
  // waking serves them all, and a transfer done at some time in one period
  // of the grid is done again in the next (measured from the grid, not from
  // when the machine happened to wake, which would skip a period now and
  // then).
  Micros on_grid(Micros t) const {
    const Micros b = period();
    return b > 0 && t != kNever ? (t + b - 1) / b * b : t;
  }
  Micros next_period(Micros t) const {
    const Micros b = period();
    return b > 0 ? t - t % b + b : t;
  }

  // About one batch of characters at the line rate, and a FIFO more.
  size_t staging_limit() const {
    if (loopback()) return kStagingSize;
    const size_t batch_characters =
        paced && batch() > 0 ? static_cast<size_t>(to_line_time(period()) / character_time()) + 1 : 0;
    return std::min(kStagingSize, std::max(batch_characters + kFifoSize, 4 * kFifoSize));
  }
  bool wants_input() const { return !loopback() && staged.size() < staging_limit(); }
  // A read now is worth its cost: once a period of the batching grid, or at
  // once when a wait saw bytes come after a quiet spell.
  bool may_read() const {
    return (input_ready || batch() == 0 || host_micros >= look_due) && wants_input();
  }

  // A byte read from the host comes in no sooner than it was read.
  bool take_from_host() {
    if (!may_read()) return false;
    std::uint8_t buffer[kStagingSize];
    const size_t n = host.receive(buffer, staging_limit() - staged.size());
    look_due = next_period(host_micros);
    input_ready = false;
    input_flowing = n > 0;
    const LineTime since = to_line_time(host_micros) - to_line_time(std::max(last_host_read, Micros{0}));
    const LineTime carried = since / std::max<LineTime>(1, character_time());
    input_ending = n > 0 && 2 * static_cast<LineTime>(n) < carried;
    last_host_read = host_micros;
    if (n == 0) quiet_as_of = host_micros;
    // Bytes that waited in the host came in no later than they were read,
    // at the line rate before that: back-dated so, but never before what the
    // program may already have seen of the receiver, nor before the host was
    // last found empty or last served.
    const LineTime read_at = to_line_time(host_micros);
    const LineTime floor =
        std::max(seen, to_line_time(std::max({quiet_as_of, served_before, Micros{0}})));
    // A host looked at at every poll point brings only what just came.
    const LineTime c = paced && batch() > 0 ? character_time() : 0;
    for (size_t i = 0; i < n; ++i)
      staged.push({buffer[i],
                   std::max(floor, read_at - static_cast<LineTime>(n - 1 - i) * c)});
    return n > 0;
  }

  // One staged byte comes in when its character time has passed and there is
  // room for it; without room it waits, so nothing is lost. It comes in at
  // its time, or later when it had to wait; the next one follows a character
  // time after it.
  void receive_next() {
    const LineTime at = arrival_time();
    if (rx.size() >= capacity()) {
      overrun_armed = false;
      staged.pop();
      line_errors |= kOverrun;
    } else {
      const bool was_empty = rx.empty();
      rx.push({static_cast<std::uint8_t>(staged.pop().byte & data_mask()), injected_errors});
      ++bytes_in;
      injected_errors = 0;
      if (was_empty) line_errors |= rx.front().errors;
    }
    next_arrival = at + character_time();
    timeout_at = at + 4 * character_time();
  }

  std::uint8_t read_receiver() {
    if (rx.empty()) return last_read;
    // A byte that waited for room comes in from now on.
    if (rx.size() >= capacity()) next_arrival = std::max(next_arrival, now);
    last_read = rx.pop().byte;
    if (!rx.empty()) line_errors |= rx.front().errors;
    timeout_pending = false;
    timeout_at = now + 4 * character_time();
    return last_read;
  }

  void clear_receiver() {
    if (rx.size() >= capacity()) next_arrival = std::max(next_arrival, now);
    rx.clear();
    timeout_pending = false;
  }

  // --- Transmitter.

  void start_character(LineTime at) {
    ++burst_characters;
    shift = tx.pop();
    shifting = true;
    shift_done = paced ? at + character_time() : at;
    if (tx.empty()) thre_pending = true;
  }

  bool transmitting() const { return shifting || !tx.empty(); }

  // Hands finished characters to the host: at once when the transmitter has
  // gone quiet (a program waiting for the line to drain sees it drained) or
  // `force` says so, else after they have waited the host's batch time or
  // fill half the buffer. A host that refused bytes is offered them again
  // when a wait saw it take bytes, or once a batch time.
  void flush_out(bool force = false) {
    if (out_count == 0) return;
    if (!force) {
      if (host_refused && !write_ready && host_micros < write_due) return;
      if (!host_refused && transmitting() && out_count < kOutSize / 2 &&
          host_micros < out_due)
        return;
    }
    write_due = next_period(host_micros);
    write_ready = false;
    const size_t n = std::min(host.transmit(out.data(), out_count), out_count);
    std::memmove(out.data(), out.data() + n, out_count - n);
    out_count -= n;
    host_refused = out_count > 0;
  }

  // The shifted character leaves: to the host, or back to the receiver in
  // loopback. False when there is no room for it yet.
  bool finish_character() {
    if (lcr & kBreak) return true;  // sent into a break: the line stays at space
    shift &= data_mask();
    if (loopback()) {
      if (staged.full()) return false;
      staged.push({shift, shift_done});
      return true;
    }
    if (out_count == kOutSize) flush_out();
    if (out_count == kOutSize) return false;
    if (out_count == 0) out_due = next_period(to_micros(shift_done));
    out[out_count++] = shift;
    return true;
  }

  void transmit_next() {
    if (!finish_character()) {
      stalled = true;
      return;
    }
    shifting = false;
    if (!tx.empty()) start_character(shift_done);
  }

  // After a stall the schedule starts again now, so the time spent waiting
  // for the host does not come out as a burst.
  bool resume_after_stall() {
    if (!stalled || !finish_character()) return false;
    stalled = false;
    shifting = false;
    if (!tx.empty()) start_character(now);
    return true;
  }

  void write_transmitter(std::uint8_t value) {
    if (!transmitting()) burst_characters = 0;
    if (tx.size() < capacity()) tx.push(value);
    else if (!fifo_on) tx.back() = value;  // the holding register is overwritten
    thre_pending = false;
    if (!shifting) start_character(now);
  }

  void clear_transmitter() {
    if (tx.empty()) return;
    tx.clear();
    thre_pending = true;
  }

  // --- Modem lines.

  std::uint8_t modem_inputs() {
    if (!loopback()) return host.modem_status() & 0xF0;
    // Loopback: DTR to DSR, RTS to CTS, OUT1 to RI, OUT2 to DCD.
    return static_cast<std::uint8_t>(((mcr & 0x01) << 5) | ((mcr & 0x02) << 3) |
                                     ((mcr & 0x0C) << 4));
  }

  bool update_modem_status() {
    const std::uint8_t status = modem_inputs();
    const std::uint8_t old = msr & 0xF0;
    if (status == old) return false;
    const std::uint8_t changed = status ^ old;
    std::uint8_t delta = 0;
    if (changed & modem::kCts) delta |= 0x01;
    if (changed & modem::kDsr) delta |= 0x02;
    if ((old & modem::kRi) && !(status & modem::kRi)) delta |= 0x04;  // ring ended
    if (changed & modem::kDcd) delta |= 0x08;
    msr = static_cast<std::uint8_t>(status | (msr & 0x0F) | delta);
    return true;
  }

  void tell_modem_control() {
    const bool dtr = !loopback() && (mcr & kDtr);
    const bool rts = !loopback() && (mcr & kRts);
    if (dtr == told_dtr && rts == told_rts) return;
    told_dtr = dtr;
    told_rts = rts;
    host.set_modem_control(dtr, rts);
  }

  void tell_line() {
    LineSettings s = settings_of(divisor, lcr);
    if (line_speed > 0) s.bits_per_second = line_speed;
    if (s == told_line) return;
    flush_out(true);  // what went out at the old format stays before the change
    told_line = s;
    host.set_line(s);
  }

  // --- Registers.

  std::uint8_t read(std::uint16_t offset) {
    switch (offset & 7) {
      case uart_reg::kData:
        return dlab() ? static_cast<std::uint8_t>(divisor & 0xFF) : read_receiver();
      case uart_reg::kIer: return dlab() ? static_cast<std::uint8_t>(divisor >> 8) : ier;
      case uart_reg::kIir: {
        const std::uint8_t id = interrupt_id();
        if (id == kIdTransmitterEmpty) thre_pending = false;
        std::uint8_t fifo_bits = 0;
        if (fifo_on) fifo_bits = type == UartType::k16550A ? 0xC0 : 0x40;
        return static_cast<std::uint8_t>(id | fifo_bits);
      }
      case uart_reg::kLcr: return lcr;
      case uart_reg::kMcr: return mcr;
      case uart_reg::kLsr: {
        std::uint8_t v = line_errors;
        if (!rx.empty()) v |= kDataReady;
        if (tx.empty()) v |= kHoldingEmpty;
        if (tx.empty() && !shifting) v |= kTransmitterIdle;
        if (fifo_on)
          for (size_t i = 0; i < rx.size(); ++i)
            if (rx.at(i).errors) v |= kErrorInFifo;
        line_errors = 0;
        return v;
      }
      case uart_reg::kMsr: {
        const std::uint8_t v = msr;
        msr &= 0xF0;
        return v;
      }
      default:  // scratch
        return type == UartType::k8250B ? 0xFF : scratch;
    }
  }

  void write(std::uint16_t offset, std::uint8_t value) {
    switch (offset & 7) {
      case uart_reg::kData:
        if (dlab()) divisor = static_cast<std::uint16_t>((divisor & 0xFF00) | value);
        else write_transmitter(value);
        break;
      case uart_reg::kIer:
        if (dlab()) {
          divisor = static_cast<std::uint16_t>((value << 8) | (divisor & 0xFF));
        } else {
          const std::uint8_t old = ier;
          ier = value & 0x0F;
          // Enabling the transmitter interrupt with the holding register empty raises it.
          if (!(old & kTransmitterEmpty) && (ier & kTransmitterEmpty) && tx.empty())
            thre_pending = true;
        }
        break;
      case uart_reg::kIir: write_fifo_control(value); break;
      case uart_reg::kLcr: {
        const std::uint8_t old = lcr;
        lcr = value;
        if (!(old & kBreak) && (value & kBreak)) {
          flush_out(true);
          host.send_break();
        }
        // The divisor is programmed with the latch bit set; the line changes
        // when the program clears it again.
        if (!dlab()) tell_line();
        break;
      }
      case uart_reg::kMcr:
        mcr = value & 0x1F;
        tell_modem_control();
        update_modem_status();
        break;
      case uart_reg::kScratch:
        if (type != UartType::k8250B) scratch = value;
        break;
      default: break;  // line and modem status are read-only
    }
  }

  void write_fifo_control(std::uint8_t value) {
    if (type == UartType::k8250A || type == UartType::k8250B) return;
    const bool enable = value & 0x01;
    if (enable != fifo_on) {  // switching modes empties both FIFOs
      clear_receiver();
      clear_transmitter();
      fifo_on = enable;
    }
    if (!enable) return;
    if (value & 0x02) clear_receiver();
    if (value & 0x04) clear_transmitter();
    static constexpr size_t kTriggers[] = {1, 4, 8, 14};
    trigger = kTriggers[value >> 6];
  }

  // --- Machine side.

  // The host's side, at the host's time: what finished goes out, what came
  // is read, the modem lines are looked at. The device's own time moves
  // only as it catches up with its events.
  bool service_host(Micros t) {
    served_before = host_micros;
    host_micros = std::max(host_micros, t);
    host.catch_up(t);
    follow_spell();
    // Nothing to hand over and nothing to look at yet: the usual case, as
    // this runs at every poll point.
    if (host_micros < next_host_work()) return false;
    flush_out();
    bool changed = resume_after_stall();
    if (loopback() || host_micros >= status_due) {
      last_status = host_micros;
      status_due = next_period(host_micros);
      changed |= update_modem_status();
    }
    changed |= take_from_host();
    update_irq();
    return changed;
  }

  // When the host side next has something to do.
  Micros next_host_work() const {
    if (stalled || input_ready || loopback() || batch() == 0) return host_micros;
    Micros t = std::min(look_due, status_due);
    if (out_count > 0) {
      if (host_refused && !write_ready) t = std::min(t, write_due);
      else if (!transmitting() || out_count >= kOutSize / 2) t = host_micros;
      else t = std::min(t, out_due);
    }
    return t;
  }

  // Takes the earliest event that is due, and only that one, so that its
  // interrupt is served before the next; on equal times an arrival comes
  // first, as it restarts the time-out.
  bool catch_up(Micros t) {
    set_time(t);
    bool changed = resume_after_stall();
    const LineTime arrival = arrival_time();
    const LineTime completion = completion_time();
    const LineTime timeout = timeout_time();
    const LineTime first = std::min({arrival, completion, timeout});
    if (first <= now) {
      if (first == arrival) receive_next();
      else if (first == completion) transmit_next();
      else timeout_pending = true;
      changed = true;
    }
    if (changed) update_irq();
    return changed;
  }

  LineTime arrival_time() const {
    if (staged.empty() || (rx.size() >= capacity() && !overrun_armed)) return kNoEvent;
    const LineTime read_at = staged.front().read_at;
    return paced ? std::max(next_arrival, read_at) : read_at;
  }
  LineTime completion_time() const {
    return shifting && !stalled && !held() ? shift_done : kNoEvent;
  }
  LineTime timeout_time() const {
    return fifo_on && !rx.empty() && !timeout_pending ? timeout_at : kNoEvent;
  }

  Micros next_event() const {
    const LineTime first = std::min({arrival_time(), completion_time(), timeout_time()});
    return first == kNoEvent ? kNever : to_micros(first);
  }

  // When the machine must wake for this UART. Events whose effect a program
  // sees only through this UART's interrupt may wait for the batching grid,
  // to be taken together, each at its own time. What a program polls for
  // and the last character of a burst are woken for at their time; so are,
  // but in a long spell (where no answer waits on them), a burst's first
  // characters and the receiver's time-out at the end of a flow.
  Micros next_deadline() const {
    Micros d = kNever;
    if (out_count > 0) {
      if (host_refused && !write_ready) {
        if (host.transmit_fd() < 0 && batch() > 0) d = write_due;
      } else if (batch() == 0 || !transmitting() || out_count >= kOutSize / 2) {
        d = host_micros;
      } else {
        d = out_due;
      }
    }
    // Come back for the rest of what flows, or, for a host without a
    // descriptor to wait on, to look again.
    if (wants_input() && batch() > 0 && (input_flowing || long_spell || host.receive_fd() < 0))
      d = std::min(d, look_due);
    if (host.has_modem_lines()) d = std::min(d, last_status + kModemLinesInterval);
    const bool receive_interrupts = (ier & kReceivedData) && gate_open();
    const bool transmit_interrupts = (ier & kTransmitterEmpty) && gate_open();
    const LineTime arrival = arrival_time();
    if (arrival != kNoEvent)
      d = std::min(d, receive_interrupts ? on_grid(to_micros(arrival)) : to_micros(arrival));
    const LineTime timeout = timeout_time();
    if (timeout != kNoEvent)
      d = std::min(d, receive_interrupts && (long_spell || !input_ending) ? on_grid(to_micros(timeout))
                                                                          : to_micros(timeout));
    const LineTime sent = completion_time();
    if (sent != kNoEvent)
      d = std::min(d, transmit_interrupts && !tx.empty() &&
                              (long_spell || burst_characters > kExactBurstCharacters)
                          ? on_grid(to_micros(sent))
                          : to_micros(sent));
    return std::min(d, host.next_deadline());
  }

  void add_poll_fds(std::vector<pollfd>& fds) const {
    // Only for a transfer that may happen: a descriptor that is ready while
    // the transfer waits for its batch time would only wake the wait again.
    // In a long spell the host is read on the grid alone: what comes (an
    // answer to the stream) waits at most a period.
    if (wants_input() && !input_ready &&
        (!(input_flowing || long_spell) || host_micros >= look_due)) {
      const int fd = host.receive_fd();
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (out_count > 0 && host_refused && !write_ready) {
      const int fd = host.transmit_fd();
      if (fd >= 0) fds.push_back({fd, POLLOUT, 0});
    }
  }

  void poll_results(std::span<const pollfd> fds, Micros woke) {
    for (const pollfd& p : fds) {
      const bool ready = (p.revents & (p.events | POLLHUP | POLLERR)) != 0;
      if (p.events == POLLIN) {
        if (ready) input_ready = true;
        else {  // quiet as of now
          look_due = std::max(look_due, next_period(woke));
          quiet_as_of = std::max(quiet_as_of, woke);
        }
      } else if (ready) {
        write_ready = true;
      }
    }
  }

  // What the transmitter still holds goes out, as a real UART finishes
  // sending after the program has ended.
  void drain() {
    if (shifting && !(lcr & kBreak) && !loopback() && out_count < kOutSize) out[out_count++] = shift;
    while (!tx.empty() && out_count < kOutSize && !loopback()) out[out_count++] = tx.pop();
    flush_out(true);
  }
};

Uart::Uart(Pic& pic, int irq, int source, SerialHost& host, UartType type, bool paced,
           std::int32_t line_speed)
    : state_(std::make_unique<State>(pic, irq, source, host, type, paced, line_speed)) {}

Uart::~Uart() {
  drain();
  state_->pic.set_line(state_->irq, state_->source, false);
}

std::uint8_t Uart::io_read(std::uint16_t offset) {
  state_->seen = state_->now;
  const std::uint8_t v = state_->read(offset);
  state_->update_irq();
  return v;
}

void Uart::io_write(std::uint16_t offset, std::uint8_t value) {
  state_->seen = state_->now;
  state_->write(offset, value);
  state_->update_irq();
}

void Uart::drain() { state_->drain(); }

bool Uart::service_host(Micros now) { return state_->service_host(now); }
bool Uart::catch_up(Micros now) { return state_->catch_up(now); }
Micros Uart::next_event() const { return state_->next_event(); }
Micros Uart::next_deadline() const { return state_->next_deadline(); }
void Uart::add_poll_fds(std::vector<pollfd>& fds) const { state_->add_poll_fds(fds); }
void Uart::poll_results(std::span<const pollfd> fds, Micros now) { state_->poll_results(fds, now); }
std::uint64_t Uart::inputs() const { return state_->bytes_in; }

void Uart::inject_overrun() { state_->overrun_armed = true; }

void Uart::inject_receive_error(std::uint8_t line_status_bits) {
  state_->injected_errors |= line_status_bits & kCharacterErrors;
}

}  // namespace platform
