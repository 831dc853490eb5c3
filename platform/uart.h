// An 8250-family UART at register level: the 8250A, the 8250B/16450, the
// 16550 and the 16550A, as the programs find them with their detection code.
// Its line side is a SerialHost; its interrupt output, gated by OUT2 as on
// the PC, drives an IRQ line of the 8259.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/device.h"
#include "platform/serial_host.h"

namespace platform {

class Pic;

enum class UartType {
  k8250A,   // scratch register, no FIFO
  k8250B,   // no working scratch register, no FIFO
  k16550,   // FIFO whose identification bits 6..7 read 01
  k16550A,  // working 16-byte FIFOs, bits 6..7 read 11
};

// Register offsets from the base address.
namespace uart_reg {
constexpr std::uint16_t kData = 0;     // receive/transmit holding; divisor low with DLAB
constexpr std::uint16_t kIer = 1;      // interrupt enable; divisor high with DLAB
constexpr std::uint16_t kIir = 2;      // interrupt identification (read) / FIFO control (write)
constexpr std::uint16_t kLcr = 3;
constexpr std::uint16_t kMcr = 4;
constexpr std::uint16_t kLsr = 5;
constexpr std::uint16_t kMsr = 6;
constexpr std::uint16_t kScratch = 7;
}  // namespace uart_reg

class Uart final : public IoDevice {
 public:
  // `source` tells this UART apart from others sharing its IRQ line. When
  // `paced` is false the transmitter sends as fast as the host takes bytes
  // (and received bytes come in as fast as the program reads them). The
  // divisor, line control and DTR/RTS start as the host's device has them.
  // A `line_speed` above 0 is the line's rate whatever divisor the program
  // sets: the UART paces at it and the host's device runs at it.
  Uart(Pic& pic, int irq, int source, SerialHost& host, UartType type, bool paced,
       std::int32_t line_speed = 0);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;
  bool service_host(Micros now) override;
  bool catch_up(Micros now) override;
  Micros next_event() const override;
  bool tells_events() const override { return true; }
  Micros next_deadline() const override;
  void add_poll_fds(std::vector<pollfd>& fds) const override;
  void poll_results(std::span<const pollfd> fds, Micros now) override;
  std::uint64_t inputs() const override;

  // What the transmitter still holds goes out to the host at once, as a real
  // UART finishes sending after the program has ended.
  void drain();

  // Test hooks: line errors as the receiver would flag them.
  // The next byte from the line that finds the receive register (or FIFO)
  // full is lost and flagged as an overrun, as when a program falls behind.
  void inject_overrun();
  // The next byte from the line arrives with these error flags.
  void inject_receive_error(std::uint8_t line_status_bits);  // parity 0x04, framing 0x08, break 0x10

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
