// Two port layers in one process, each on a machine of its own, joined by a
// cable between their in-memory lines: every byte goes to the other side's
// ring, and neither layer sees the other's ports, slots or results.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/port/uart_detect.h"
#include "tests/kvlink/port_fixture.h"

namespace kvlink::testing {
namespace {

using platform::MemoryLine;
using platform::testing::Machine;
using platform::testing::Port;

struct Side {
  explicit Side(std::uint64_t seed) {
    for (size_t i = 0; i < kBytes; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      pattern.push_back(static_cast<char>(seed >> 56));
    }
  }

  // Fills the output ring and empties the input ring, as far as each goes.
  void step() {
    while (sent < pattern.size() && port->transmit_ready())
      port->put_char(static_cast<std::uint8_t>(pattern[sent++]));
    while (port->char_ready()) received.push_back(static_cast<char>(port->get_char()));
  }

  static constexpr size_t kBytes = 20'000;
  Machine m;
  Port uart{m, 0x3F8, 4, 0};
  PortLayer layer{m.pc};
  std::unique_ptr<ComPort> port;
  std::string pattern;
  size_t sent = 0;
  std::string received;
};

TEST(TwoPortLayers, MoveBytesBothWaysAtOnceWithoutSeeingEachOthers) {
  Side a(1), b(2);
  CableEnd to_a(b.uart.line), to_b(a.uart.line);
  a.uart.line.set_peer(&to_a);
  b.uart.line.set_peer(&to_b);
  for (Side* s : {&a, &b}) {
    s->port = ComPort::open(s->layer, 0, 3072, 3072);
    ASSERT_NE(s->port, nullptr) << error_text(s->layer.port_error);
    set_fifo(s->layer, 0x3F8, true, 8);
    s->port->set_line(115200, parity::kNone, 8, 1);
  }
  // Each machine's vector 0x0C leads to its own layer's first slot.
  EXPECT_EQ(a.m.pc.get_vector(0x0C).context, &a.layer.slots[0]);
  EXPECT_EQ(b.m.pc.get_vector(0x0C).context, &b.layer.slots[0]);

  for (int round = 0; round < 1'000'000; ++round) {
    if (a.received.size() == Side::kBytes && b.received.size() == Side::kBytes) break;
    a.step();
    b.step();
  }
  EXPECT_TRUE(a.received == b.pattern) << a.received.size() << " bytes came to A";
  EXPECT_TRUE(b.received == a.pattern) << b.received.size() << " bytes came to B";

  // A result stays in its own layer.
  a.port->get_char();
  EXPECT_EQ(a.layer.port_error, port_code::kGetFailed);
  EXPECT_EQ(b.layer.port_error, port_code::kSuccess);
  a.port->close(false);
  EXPECT_FALSE(a.layer.slots[0].used);
  EXPECT_TRUE(b.layer.slots[0].used);
  // The cable ends go first: the lines must not reach them while B's port
  // closes at its end.
  a.uart.line.set_peer(nullptr);
  b.uart.line.set_peer(nullptr);
}

}  // namespace
}  // namespace kvlink::testing
