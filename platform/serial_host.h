// The line side of an emulated UART: what is at the other end of the serial
// cable on this host. The UART model talks only to this interface; a host
// device (a tty or a pseudo-terminal) or an in-memory line for tests stands
// behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

struct LineSettings {
  std::int32_t bits_per_second = 0;  // 0 when the host has no speed to tell
  int data_bits = 8;                 // 5..8
  char parity = 'N';                 // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
  int stop_bits = 1;                 // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// The batch time of a host device or connection (see batch_time): each read
// and write is a system call and wakes the process at the other end, so the
// period sets the CPU cost of a busy line; what a program can see of it is
// that a byte reaches the other side up to this much later. 5 ms is 200
// batches a second at most, whatever the speed; it adds a few milliseconds
// to a round trip whose own line time and the programs' time-outs are tens
// of milliseconds to seconds; and at 115200 bit/s it is 58 characters, well
// within what a UART holds back for the host.
inline constexpr Micros kHostBatchTime = 5'000;

// Modem status inputs, in the bit positions of the UART's modem status register.
namespace modem {
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;
constexpr std::uint8_t kRi = 0x40;
constexpr std::uint8_t kDcd = 0x80;
}  // namespace modem

class SerialHost {
 public:
  virtual ~SerialHost() = default;
  // Bytes that arrived from the line, at most `size` of them; never blocks.
  virtual size_t receive(std::uint8_t* buffer, size_t size) = 0;
  // Puts bytes on the line; returns how many the host took, which is fewer
  // than `count` when its own buffer is full. Never blocks.
  virtual size_t transmit(const std::uint8_t* bytes, size_t count) = 0;
  // The line format the program set (speed, data bits, parity, stop bits).
  virtual void set_line(const LineSettings& settings) = 0;
  // The format the device has now; a device keeps what the last program set.
  virtual LineSettings line() const = 0;
  virtual void set_modem_control(bool dtr, bool rts) = 0;
  // DTR (bit 0) and RTS (bit 1) as the device has them now; a UART starts
  // with them, as it keeps what the program before it left. An open device
  // normally has both raised.
  virtual std::uint8_t modem_control() const { return 0x03; }
  // CTS, DSR, RI and DCD as the modem status register's upper nibble.
  virtual std::uint8_t modem_status() = 0;
  // Whether the modem lines can change by themselves (a serial device's can,
  // a pseudo-terminal's and an in-memory line's cannot): they are then looked
  // at now and then while the machine sleeps.
  virtual bool has_modem_lines() const { return false; }
  virtual void send_break() = 0;
  // A descriptor that becomes readable when bytes arrive (-1: none).
  virtual int receive_fd() const { return -1; }
  // A descriptor that becomes writable when the host takes bytes again after
  // refusing some (-1: none, or nothing is held back).
  virtual int transmit_fd() const { return -1; }
  // How long bytes and line states may wait so that they move in batches: a
  // host device costs a system call each time it is asked, an in-memory line
  // nothing. A UART still hands the last byte of a burst over at once, and
  // reads the first byte after a quiet spell as soon as it comes.
  virtual Micros batch_time() const { return 0; }
  // An in-process peer with its own schedule (a scripted peer on the
  // simulated clock) tells when it acts next, and acts in catch_up.
  virtual Micros next_deadline() const { return kNever; }
  virtual void catch_up(Micros /*now*/) {}
  // Gives what the host lent the line back as it was found (a device's
  // settings, a descriptor's modes): when the line closes and on every way
  // out of the program. The line is not used afterwards.
  virtual void give_back() {}
  // The same at once, inside a signal handler: async-signal-safe work only.
  virtual void give_back_now() {}
};

}  // namespace platform
