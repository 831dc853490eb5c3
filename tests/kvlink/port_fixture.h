// The port layer on a machine of its own: a simulated clock, UARTs on
// in-memory lines at rows of the port table, and the port layer on it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_table.h"
#include "platform/uart.h"
#include "tests/platform/uart_fixture.h"

namespace kvlink::testing {

using platform::LineSettings;
using platform::Micros;
using platform::UartType;
using platform::testing::Machine;
using platform::testing::Port;

// One direction of a cable between two in-memory lines: at each poll point
// of the receiving machine, what the other line has sent arrives.
class CableEnd final : public platform::MemoryLine::Peer {
 public:
  explicit CableEnd(platform::MemoryLine& from) : from_(from) {}
  void catch_up(Micros, platform::MemoryLine& line) override { line.send(from_.take_output()); }

 private:
  platform::MemoryLine& from_;
};

class PortTest : public ::testing::Test {
 protected:
  // A UART at the base address and IRQ of a port table row.
  // Unpaced, it moves bytes as fast as the far end gives and takes them.
  Port& add_uart(int row, UartType type = UartType::k16550A,
                 LineSettings initial = {115200, 8, 'N', 1}, bool paced = true) {
    const PortTableRow& r = layer.port_table[static_cast<size_t>(row)];
    uarts_.push_back(std::make_unique<Port>(m, r.base_address, r.irq_line,
                                            static_cast<int>(uarts_.size()), type, paced, initial));
    return *uarts_.back();
  }

  // Opens a row with the rings KVLINK uses, expecting success.
  std::unique_ptr<ComPort> open_port(std::uint8_t row, std::uint16_t size = 3072) {
    std::unique_ptr<ComPort> port = ComPort::open(layer, row, size, size);
    EXPECT_EQ(layer.port_error, 0) << error_text(layer.port_error);
    EXPECT_NE(port, nullptr);
    return port;
  }

  // Runs the machine until `done` holds; false when `limit` passes first.
  template <typename Done>
  bool run_until(Done done, Micros limit = 10 * platform::kMicrosPerSecond) {
    return m.run_until(done, limit);
  }
  // Lets the machine run for a while with nothing to wait for.
  void run_for(Micros time) {
    const Micros end = m.clock.now() + time;
    m.run_until([&] { return m.clock.now() >= end; }, time + 1);
  }

  Machine m;

 private:
  std::vector<std::unique_ptr<Port>> uarts_;

 protected:
  // Last, so that it ends first: ports still open close while their UARTs exist.
  PortLayer layer{m.pc};
};

}  // namespace kvlink::testing
