// The serial port object: one 8250-family UART driven through its registers,
// with interrupt-driven input and output rings and XON/XOFF and DTR/RTS
// receive flow control. At most four ports of a port layer are open at
// once, each in a slot with its own interrupt entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kvlink/port/tick_timer.h"
#include "platform/pc.h"

namespace kvlink {

struct PortLayer;
constexpr std::uint16_t kMinBufferSize = 10;
constexpr std::uint16_t kMaxBufferSize = 65521;

// Parity as the port layer numbers it.
namespace parity {
constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kOdd = 1;
constexpr std::uint8_t kEven = 2;
constexpr std::uint8_t kMark = 3;
constexpr std::uint8_t kSpace = 4;
}  // namespace parity

// A ring of bytes: the input ring is filled by the interrupt handler and
// emptied by the program, the output ring the other way round.
struct Ring {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint16_t size = 0;
  std::uint16_t count = 0;  // bytes waiting: in_count, out_count
  std::uint16_t write_position = 0;
  std::uint16_t read_position = 0;

  void put(std::uint8_t byte);
  std::uint8_t take();
  // The byte `places` after the read position, along the ring.
  std::uint8_t at(std::uint16_t places) const;
};

// One open port, shared by the port operations and the interrupt handler.
struct PortRecord {
  PortLayer* layer = nullptr;  // the layer it was opened in, and so its machine
  std::uint16_t base_address = 0;
  std::uint8_t port_index = 0;
  std::uint8_t vector = 0;
  std::uint8_t irq_line = 0;
  std::uint8_t saved_controller_mask = 0;
  platform::InterruptVector saved_vector;
  std::uint8_t slot = 0;  // 1..4 while open, 0 once closed
  std::uint8_t modem_status = 0;   // bit 7 is carrier detect
  std::uint8_t modem_control = 0;  // bit 0 DTR, bit 1 RTS, bit 3 OUT2
  std::uint8_t line_status = 0;    // error bits of the last line status read
  std::uint8_t line_control = 0;
  std::uint8_t interrupt_enable = 0x0F;
  bool xon_xoff_on = false;
  // Received bytes match the flow characters whole, not with the top bit
  // cleared: on a line of 8-bit data 0x91 and 0x93 are data.
  bool xon_xoff_whole_byte = false;
  bool remote_xoff = false;  // an XOFF arrived: sending is held
  // The hold's time limit, started by the program side once it sees the
  // hold (the handler reads no clock); an XOFF received clears it, so that
  // each XOFF holds for the whole limit again.
  bool xoff_hold_timed = false;
  TickTimer xoff_hold;
  bool local_xoff = false;   // we sent XOFF: an XON is owed
  std::uint8_t xon_character = 17;
  std::uint8_t xoff_character = 19;
  std::uint16_t xoff_at = 0;
  std::uint16_t xon_at = 0;
  bool transmitter_idle = true;
  std::uint8_t pending_flow_character = 0;  // XON or XOFF waiting for the transmitter
  Ring input;
  Ring output;
  std::int32_t line_speed = 0;
  std::uint8_t parity = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::uint8_t hw_flow_lines = 0;  // 1 DTR, 2 RTS, 3 both
  std::uint16_t hw_stop_at = 0;
  std::uint16_t hw_resume_at = 0;
  bool hardware_hold = false;
  bool fifo_mode = false;

  std::uint16_t in_count() const { return input.count; }
  std::uint16_t out_count() const { return output.count; }
};

struct LineParameters {
  std::int32_t speed = 0;  // 0 when the divisor latch holds 0
  std::uint8_t parity = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  bool operator==(const LineParameters&) const = default;
};

struct ModemLines {
  bool dtr = false;
  bool rts = false;
  bool operator==(const ModemLines&) const = default;
};

class ComPort {
 public:
  // Opens the port of the layer's `port_table` row `port_index` with rings
  // of the given sizes (10..65521). Null on failure, with the layer's
  // `port_error` telling why.
  static std::unique_ptr<ComPort> open(PortLayer& layer, std::uint8_t port_index,
                                       std::uint16_t input_size, std::uint16_t output_size);
  // A port still open when its object goes is closed as at program end.
  virtual ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // --- The virtual operations, in slot order.
  // Speed 110..115200; parity 0..4 (none, odd, even, mark, space); data bits
  // 5..8; stop bits 1 or 2.
  virtual void set_line(std::int32_t speed, std::uint8_t parity, std::uint8_t data_bits,
                        std::uint8_t stop_bits);
  // Read back from the UART (mark and space read back as odd and even).
  virtual LineParameters get_line();
  virtual void set_modem(bool dtr, bool rts);
  virtual ModemLines get_modem();
  // 0xFF with 9900 when nothing is waiting.
  virtual std::uint8_t get_char();
  // The n-th waiting byte (1 = the next to be read), left in the ring.
  virtual std::uint8_t peek_char(std::uint16_t n);
  // 8903 when the output ring is full; the byte is then not queued.
  virtual void put_char(std::uint8_t byte);
  virtual void start_transmitter();
  virtual bool char_ready();
  virtual bool transmit_ready();
  virtual void send_break();
  // Closes the port and gives back what it took: with `drop_dtr` all modem
  // control lines go down, without it DTR and RTS stay as they are. The
  // object holds no port afterwards; only its destruction is left.
  virtual void close(bool drop_dtr);

  // --- The other operations.
  // get_char, waiting up to `seconds` for a byte; 0xFF with 9901 when none came.
  std::uint8_t get_char_timed(std::int32_t seconds);
  // put_char for each byte, stopping at the first that fails.
  void put_string(std::string_view text);
  // XON/XOFF receive flow control: XOFF at `stop_at` waiting bytes, XON below `resume_at`.
  void set_xon_xoff(std::uint16_t stop_at, std::uint16_t resume_at);
  // Whether a received byte is taken for XON or XOFF only as itself (for
  // 8-bit data, as in a transfer) or also with its top bit set (the default).
  void set_xon_xoff_whole_byte(bool whole);
  // DTR/RTS receive flow control: the chosen lines drop at `stop_at` waiting
  // bytes and rise again below `resume_at`.
  void set_hw_flow(bool use_dtr, bool use_rts, std::uint16_t stop_at, std::uint16_t resume_at);
  void set_dtr(bool on);
  void set_rts(bool on);
  // As the modem status was last seen (an interrupt, open, set_line, set_format).
  bool carrier_detect() const;
  void set_format(std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits);

  const PortRecord& record() const { return *record_; }
  // The layer the port belongs to: its machine, `port_error`, its timers.
  PortLayer& layer() const { return *layer_; }

 protected:
  ComPort() = default;

 private:
  PortLayer* layer_ = nullptr;
  std::unique_ptr<PortRecord> record_;

  // Ends a hold by an XOFF that no XON has followed for kXoffHoldSeconds.
  void end_stale_xoff_hold();
};

// The longest an XOFF holds our output without an XON. A host escapes both
// characters in a transfer, so a bare one there is line noise, and nothing
// would ever follow it to set the line free again.
constexpr std::int32_t kXoffHoldSeconds = 5;

}  // namespace kvlink
