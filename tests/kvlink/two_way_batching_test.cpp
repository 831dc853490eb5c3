// KVLINK's port layer sending and receiving at once at 115200 bit/s, on two
// UARTs of one machine joined by a cable, with the host side of each line
// moving its bytes in batches as a host device does: at every batching
// period, every byte goes both ways at the line rate. Each end reads as the
// engine does, with a time limit set for every byte, so a machine that put
// a busy reader to sleep would starve the other direction. A machine that
// let an interrupt-driven transmitter's refill wait for the batching grid
// ran it dry for the rest of each period once a period outlasted the FIFO
// (1.4 ms at this speed), and from 2 ms on one direction all but stalled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/port/tick_timer.h"
#include "kvlink/port/uart_detect.h"
#include "tests/kvlink/port_fixture.h"

namespace kvlink::testing {
namespace {

using platform::MemoryLine;
using platform::Micros;
using platform::testing::Machine;
using platform::testing::Port;

constexpr size_t kBytes = 20'000;

struct End {
  End(PortLayer& layer, std::uint8_t row, char first) {
    for (size_t i = 0; i < kBytes; ++i) pattern.push_back(static_cast<char>(first + i % 26));
    port = ComPort::open(layer, row, 3072, 3072);
    // As KVLINK's start-up conditions its line.
    set_fifo(layer, layer.port_table[row].base_address, true, 8);
    port->set_line(115200, parity::kNone, 8, 1);
    port->set_xon_xoff(1536, 1200);
    port->set_hw_flow(true, true, 1536, 1200);
  }

  void step() {
    while (sent < pattern.size() && port->transmit_ready())
      port->put_char(static_cast<std::uint8_t>(pattern[sent++]));
    while (port->char_ready()) {
      received.push_back(static_cast<char>(port->get_char()));
      set_tick_timer(port->layer(), limit, 30);
    }
  }

  std::unique_ptr<ComPort> port;
  std::string pattern;
  size_t sent = 0;
  std::string received;
  TickTimer limit;
};

TEST(TwoWayBatching, EveryByteGoesBothWaysAtTheLineRateAtEveryBatchingPeriod) {
  for (const Micros batch : {0, 1'000, 2'000, 5'000, 10'000}) {
    SCOPED_TRACE(batch);
    Machine m;
    Port com1{m, 0x3F8, 4, 0};
    Port com2{m, 0x2F8, 3, 1};
    CableEnd to1(com2.line), to2(com1.line);
    for (Port* p : {&com1, &com2}) p->line.set_batch_time(batch);
    com1.line.set_peer(&to1);
    com2.line.set_peer(&to2);
    {
      PortLayer layer{m.pc};
      End a(layer, 0, 'A'), b(layer, 1, 'a');
      ASSERT_EQ(layer.port_error, 0) << error_text(layer.port_error);
      // The line's own time for the bytes, a batch or two of latency, and a
      // little for the flow control at the start.
      const Micros line_time = static_cast<Micros>(kBytes) * 1'000'000 / 11'520;
      const Micros allowed = line_time + line_time / 50 + 4 * batch + 20'000;
      const Micros start = m.clock.now();
      while ((a.received.size() < kBytes || b.received.size() < kBytes) && m.clock.now() - start <= allowed) {
        a.step();
        b.step();
      }
      EXPECT_TRUE(a.received == b.pattern) << a.received.size() << " bytes to A in "
                                           << m.clock.now() - start << " us";
      EXPECT_TRUE(b.received == a.pattern) << b.received.size() << " bytes to B in "
                                           << m.clock.now() - start << " us";
    }
    com1.line.set_peer(nullptr);
    com2.line.set_peer(nullptr);
  }
}

}  // namespace
}  // namespace kvlink::testing
