#include "platform/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tty_line.h"
#include "uart_fixture.h"

namespace platform {
namespace {

using testing::detect_uart;
using testing::Driver;
using testing::kCom1;
using testing::kIrq4Vector;
using testing::Machine;
using testing::Port;
using namespace uart_reg;

// Character time in microseconds for a divisor and a line format.
double character_us(std::uint16_t divisor, double bits) { return bits * divisor * 1e6 / 115200; }

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + i * 7 % 90));
  return s;
}

// Records when each byte reached the other end of the line.
struct Recorder : MemoryLine::Peer {
  std::vector<Micros> times;
  std::string bytes;
  void catch_up(Micros now, MemoryLine& line) override {
    for (char c : line.take_output()) {
      times.push_back(now);
      bytes.push_back(c);
    }
  }
};

// A UART with its FIFO on, on a batching line whose far end records what
// reaches it, sent to by an interrupt-driven driver.
struct BatchedSender {
  BatchedSender(LineSettings line, bool fifo_burst)
      : p(m, kCom1, 4, 0, UartType::k16550A, true, line), d(p, fifo_burst) {
    p.out(kIir, 0x07);
    p.line.set_batch_time(kHostBatchTime);
    p.line.set_peer(&peer);
    d.install(kIrq4Vector, 4);
  }
  Machine m;
  Port p;
  Recorder peer;
  Driver d;
};

TEST(UartRegisters, DivisorAndLineControlReadBackAndReachTheLine) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    LineSettings line;
  };
  const Case cases[] = {
      {1, 0x03, {115200, 8, 'N', 1}}, {12, 0x1A, {9600, 7, 'E', 1}},
      {384, 0x0A, {300, 7, 'O', 1}},  {12, 0x2A, {9600, 7, 'M', 1}},
      {12, 0x3A, {9600, 7, 'S', 1}},  {96, 0x07, {1200, 8, 'N', 2}},
      {48, 0x00, {2400, 5, 'N', 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k16550A, true, {38400, 8, 'N', 1});
    p.set_line(c.divisor, c.lcr);
    EXPECT_EQ(p.in(kLcr), c.lcr);
    p.out(kIer, 0x05);  // with the latch closed, offset 1 is the interrupt enable
    p.out(kLcr, static_cast<std::uint8_t>(c.lcr | 0x80));
    EXPECT_EQ(p.in(kData) | p.in(kIer) << 8, c.divisor);
    p.out(kLcr, c.lcr);
    EXPECT_EQ(p.in(kIer), 0x05);
    // One change reaches the line: none while the divisor latch was open.
    ASSERT_EQ(p.line.line_changes().size(), 1u);
    EXPECT_EQ(p.line.line_changes().back(), c.line);
  }
}

TEST(UartRegisters, StartsWithTheDevicesSettings) {
  Machine m;
  Port p(m, kCom1, 4, 0, UartType::k16550A, true, {2400, 7, 'E', 1});
  EXPECT_EQ(p.in(kLcr), 0x1A);
  p.out(kLcr, 0x9A);
  EXPECT_EQ(p.in(kData) | p.in(kIer) << 8, 48);
  p.out(kLcr, 0x1A);
  EXPECT_TRUE(p.line.line_changes().empty());  // nothing changed, nothing told
  EXPECT_EQ(p.in(kMcr), 0x03);                 // DTR and RTS as the device has them
  p.out(kScratch, 0x5A);
  EXPECT_EQ(p.in(kScratch), 0x5A);
}

TEST(UartInterrupts, IdentificationFollowsPriorityAndEachCauseClearsItsOwnWay) {
  Machine m;
  Port p(m, kCom1, 4, 0, UartType::k8250A);
  p.uart->inject_receive_error(0x04);  // parity
  p.line.send("A");
  p.line.set_modem_status(modem::kCts | modem::kDsr);  // carrier lost
  p.out(kMcr, 0x0B);
  p.out(kIer, 0x0F);
  m.advance(1000);
  EXPECT_TRUE(m.pc.pic().line_raised(4));

  struct Step {
    std::uint8_t iir;
    std::uint16_t clearing_read;  // register whose read clears the cause
    std::uint8_t read_value;
  };
  const Step steps[] = {
      {0x06, kLsr, 0x65},     // parity error, data ready, both transmitter bits
      {0x04, kData, 'A'},     // received data
      {0x02, kIir, 0x00},     // transmitter empty: the identification read cleared it
      {0x00, kMsr, 0x38},     // carrier went away
      {0x01, kIir, 0x01},     // nothing left
  };
  for (const Step& s : steps) {
    ASSERT_EQ(p.in(kIir), s.iir);
    if (s.clearing_read != kIir) {
      EXPECT_EQ(p.in(s.clearing_read), s.read_value);
    }
  }
  EXPECT_FALSE(m.pc.pic().line_raised(4));

  // Writing the holding register clears the transmitter interrupt; the first
  // byte moves on to the shift register at once, the second stays.
  p.out(kIer, 0x00);
  p.out(kIer, 0x02);
  EXPECT_EQ(p.in(kIir), 0x02);
  p.out(kIer, 0x00);
  p.out(kIer, 0x02);
  p.out(kData, 'x');
  p.out(kData, 'y');
  EXPECT_EQ(p.in(kIir), 0x01);
  EXPECT_EQ(p.in(kLsr) & 0x60, 0x00);
  m.advance(90);  // one character time at 115200
  EXPECT_EQ(p.in(kIir), 0x02);
  EXPECT_EQ(p.in(kLsr) & 0x60, 0x20);  // holding register empty, 'y' still shifting
  m.advance(90);
  EXPECT_EQ(p.in(kLsr) & 0x60, 0x60);
  m.pc.poll();
  EXPECT_EQ(p.line.output(), "xy");
}

TEST(UartFifo, TriggerLevelsRaiseReceivedDataAndTheFifoDrainsInOrder) {
  const double ct = character_us(1, 10);
  for (auto [fcr, level] : {std::pair{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}}) {
    SCOPED_TRACE(level);
    Machine m;
    Port p(m, kCom1, 4, 0);
    p.out(kIir, static_cast<std::uint8_t>(fcr));
    p.out(kIer, 0x01);
    const std::string first(static_cast<size_t>(level - 1), 'x');
    p.deliver(first);
    m.advance(static_cast<Micros>(ct * level));  // all arrived, time-out not yet due
    EXPECT_EQ(p.in(kIir), 0xC1);
    p.deliver("y");
    m.advance(static_cast<Micros>(ct) + 1);
    EXPECT_EQ(p.in(kIir), 0xC4);
    std::string got;
    while (p.in(kLsr) & 0x01) got.push_back(static_cast<char>(p.in(kData)));
    EXPECT_EQ(got, first + "y");
    EXPECT_EQ(p.in(kIir), 0xC1);
  }
}

TEST(UartFifo, CharacterTimeOutAfterFourCharacterTimes) {
  Machine m;
  Port p(m, kCom1, 4, 0, UartType::k16550A, true, {9600, 8, 'N', 1});
  const double ct = character_us(12, 10);
  p.out(kIir, 0xC1);  // trigger level 14
  p.out(kMcr, 0x08);
  p.out(kIer, 0x01);
  const Micros start = m.clock.now();
  p.line.send("abc");  // arrive at 0, 1 and 2 character times
  ASSERT_TRUE(m.run_until([&] { return m.pc.pic().line_raised(4); }));
  EXPECT_NEAR(static_cast<double>(m.clock.now() - start), 6 * ct, 1.0);
  EXPECT_EQ(p.in(kIir), 0xCC);
  EXPECT_EQ(p.in(kData), 'a');
  EXPECT_EQ(p.in(kIir), 0xC1);  // a read clears it and starts the count again
  m.advance(static_cast<Micros>(3.5 * ct));
  EXPECT_EQ(p.in(kIir), 0xC1);
  m.advance(static_cast<Micros>(ct));
  EXPECT_EQ(p.in(kIir), 0xCC);
}

TEST(UartFifo, TransmitFifoTakesSixteenAndClears) {
  Machine m;
  Port p(m, kCom1, 4, 0);
  p.out(kIir, 0x07);  // enable, clear both
  for (int i = 0; i < 20; ++i) p.out(kData, static_cast<std::uint8_t>('a' + i));
  // One byte shifting, sixteen in the FIFO, the rest dropped as on the chip.
  p.out(kIir, 0x05);  // clear the transmit FIFO: the shifting byte still goes
  EXPECT_EQ(p.in(kLsr) & 0x60, 0x20);
  ASSERT_TRUE(m.run_until([&] { return p.line.output().size() == 1; }));
  EXPECT_EQ(p.line.output(), "a");
  p.out(kIir, 0x01);
  for (int i = 0; i < 20; ++i) p.out(kData, static_cast<std::uint8_t>('A' + i));
  ASSERT_TRUE(m.run_until([&] { return (p.in(kLsr) & 0x40) != 0; }));
  m.pc.poll();
  EXPECT_EQ(p.line.output(), "a" + std::string("ABCDEFGHIJKLMNOPQ"));
}

TEST(UartPacing, OneByteEveryCharacterTime) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    double bits;
  };
  const Case cases[] = {
      {1, 0x03, 10},   {12, 0x03, 10},  {12, 0x07, 11}, {12, 0x1A, 10},
      {12, 0x0F, 12},  {12, 0x04, 7.5}, {384, 0x02, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.divisor) + " " + ::testing::PrintToString(c.lcr));
    Machine m;
    Port p(m, kCom1, 4, 0);
    Recorder peer;
    p.line.set_peer(&peer);
    p.set_line(c.divisor, c.lcr);
    const Micros start = m.clock.now();
    p.send_polled("0123456789");
    ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == 10; }));
    std::string expected = "0123456789";
    for (char& ch : expected) ch = static_cast<char>(ch & (0xFF >> (3 - (c.lcr & 3))));
    EXPECT_EQ(peer.bytes, expected);
    const double ct = character_us(c.divisor, c.bits);
    for (size_t k = 0; k < 10; ++k)
      EXPECT_NEAR(static_cast<double>(peer.times[k] - start), (static_cast<double>(k) + 1) * ct,
                  1.0);
  }
}

// A program that looks at the hardware only once a millisecond still fills
// the line at 115200 bit/s both ways, and loses nothing.
TEST(UartPacing, CoarsePollingKeepsTheLineFullBothWays) {
  struct Case {
    UartType type;
    std::uint8_t fcr;
    bool burst;
  };
  const Case cases[] = {
      {UartType::k8250A, 0x00, false},
      {UartType::k16550A, 0x00, false},
      {UartType::k16550A, 0xC7, false},
      {UartType::k16550A, 0x87, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fcr) + (c.burst ? " burst" : ""));
    Machine m;
    Port p(m, kCom1, 4, 0, c.type);
    p.out(kIir, c.fcr);
    Driver d(p, c.burst);
    d.install(kIrq4Vector, 4);
    const std::string data = pattern(3000);
    p.deliver(data);
    d.queue(data);
    for (int i = 0; i < 200; ++i) m.advance(1000);
    m.clock.advance(500);
    m.pc.poll();
    m.pc.poll();
    // 200.5 ms at 86.8 us a character.
    EXPECT_NEAR(static_cast<double>(p.line.bytes_sent()), 2309, 1);
    EXPECT_EQ(p.line.output(), data.substr(0, p.line.bytes_sent()));
    EXPECT_NEAR(static_cast<double>(d.received.size()), 2310, c.fcr ? 15 : 1);
    EXPECT_EQ(d.received, data.substr(0, d.received.size()));
    EXPECT_EQ(d.line_errors, 0);
  }
}

// A host that moves bytes in batches (a tty: every system call costs) is
// asked about once a batch time rather than at every character, and the line
// still runs full both ways, for an interrupt-driven program as for one that
// polls the line status.
TEST(UartPacing, ABatchingHostIsAskedOnceABatchAndTheLineStaysFull) {
  for (bool interrupts : {true, false}) {
    SCOPED_TRACE(interrupts);
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k8250A);
    p.line.set_batch_time(1000);
    Recorder peer;
    p.line.set_peer(&peer);
    const std::string data = pattern(1152);  // 100 ms of line
    const Micros start = m.clock.now();
    p.deliver(data);
    std::string got;
    Driver d(p);
    if (interrupts) {
      d.install(kIrq4Vector, 4);
      d.queue(data);
      ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == data.size(); }));
      ASSERT_TRUE(m.run_until([&] { return d.received.size() == data.size(); }));
      got = d.received;
    } else {
      size_t sent = 0;
      while (got.size() < data.size() || peer.bytes.size() < data.size()) {
        ASSERT_LT(m.clock.now() - start, kMicrosPerSecond);
        const std::uint8_t lsr = p.in(kLsr);
        if (lsr & 0x01) got.push_back(static_cast<char>(p.in(kData)));
        if ((lsr & 0x20) && sent < data.size())
          p.out(kData, static_cast<std::uint8_t>(data[sent++]));
      }
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(peer.bytes, data);
    const double ct = character_us(1, 10);
    for (size_t k = 0; k < data.size(); k += 97) {
      const double finished = (static_cast<double>(k) + 1) * ct;
      EXPECT_GE(static_cast<double>(peer.times[k] - start), finished - 1) << k;
      EXPECT_LE(static_cast<double>(peer.times[k] - start), finished + 2000) << k;
    }
    EXPECT_LE(static_cast<double>(peer.times.back() - start), 1152 * ct + 2000);
    EXPECT_LT(p.line.transmit_calls(), 250u);
    EXPECT_LT(p.line.receive_calls(), 250u);
  }
}

// A fixed line speed (a fast cable under a program whose speeds stop at
// 9600): the device runs at it whatever divisor the program sets, and the
// UART sends and receives at it, N bytes in N character times of that speed.
TEST(UartPacing, AFixedLineSpeedRulesWhateverTheDivisor) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::int32_t speed;
    double bits;
  };
  const Case cases[] = {
      {12, 0x03, 115200, 10}, {12, 0x1A, 115200, 10}, {384, 0x03, 921600, 10},
      {1, 0x07, 19200, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.speed) + " " + ::testing::PrintToString(c.lcr));
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k16550A, true, {9600, 8, 'N', 1}, c.speed);
    ASSERT_FALSE(p.line.line_changes().empty());
    EXPECT_EQ(p.line.line_changes().front().bits_per_second, c.speed) << "at once, before any divisor";
    p.set_line(c.divisor, c.lcr);
    EXPECT_EQ(p.line.line().bits_per_second, c.speed);
    EXPECT_EQ(p.line.line().data_bits, (c.lcr & 3) + 5);
    EXPECT_EQ(p.in(kLcr) | 0x80, c.lcr | 0x80);

    Recorder peer;
    p.line.set_peer(&peer);
    const size_t n = 200;
    const std::string data = pattern(n);
    const double ct = c.bits * 1e6 / c.speed;
    const Micros start = m.clock.now();
    p.send_polled(data);
    ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == n; }));
    EXPECT_NEAR(static_cast<double>(peer.times.front() - start), ct, 1.0);
    EXPECT_NEAR(static_cast<double>(peer.times.back() - start), static_cast<double>(n) * ct, 1.0);

    const Micros receiving = m.clock.now();
    p.deliver(data);
    std::vector<Micros> arrived;
    ASSERT_TRUE(m.run_until([&] {
      if (p.in(kLsr) & 0x01) {
        p.in(kData);
        arrived.push_back(m.clock.now());
      }
      return arrived.size() == n;
    }));
    EXPECT_LE(arrived.front() - receiving, static_cast<Micros>(ct) + 1);
    EXPECT_NEAR(static_cast<double>(arrived.back() - arrived.front()),
                static_cast<double>(n - 1) * ct, 2.0);
  }
}

// A host device's batching, as a tty has it: the bytes a program sends at
// 9600 bit/s reach the host in batches of several, yet not one of them
// leaves sooner than the line would carry it, for a program that takes the
// transmitter's interrupt and for one that polls the line status.
TEST(UartPacing, ATransmitterHandsItsBytesToTheHostInBatchesAtTheLineRate) {
  for (const bool interrupts : {true, false}) {
    SCOPED_TRACE(interrupts);
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k16550A, true, {9600, 8, 'N', 1});
    p.line.set_batch_time(kHostBatchTime);
    Recorder peer;
    p.line.set_peer(&peer);
    const std::string data = pattern(1000);
    const Micros start = m.clock.now();
    if (interrupts) {
      Driver d(p);
      d.install(kIrq4Vector, 4);
      d.queue(data);
      ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == data.size(); }, 2 * kMicrosPerSecond));
    } else {
      p.send_polled(data);
      ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == data.size(); }, 2 * kMicrosPerSecond));
    }
    EXPECT_EQ(peer.bytes, data);
    EXPECT_LE(p.line.transmit_calls(), data.size() / 4) << "far fewer host writes than bytes";
    const double ct = character_us(12, 10);
    for (size_t k = 0; k < data.size(); k += 50)
      EXPECT_GE(static_cast<double>(peer.times[k] - start), (static_cast<double>(k) + 1) * ct - 1) << k;
    EXPECT_GE(static_cast<double>(peer.times.back() - start), 1000 * ct - 1) << "the last no sooner than its time";
    EXPECT_LE(static_cast<double>(peer.times.back() - start), 1000 * ct + 2.0 * kHostBatchTime);
  }
}

TEST(UartPacing, UnpacedSendsAsFastAsTheHostTakes) {
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced);
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k16550A, paced);
    p.set_line(384, 0x03);
    const Micros start = m.clock.now();
    const std::string data = pattern(100);
    p.line.send(data);
    p.send_polled(data);
    std::string got;
    while (got.size() < data.size())
      if (p.in(kLsr) & 0x01) got.push_back(static_cast<char>(p.in(kData)));
    ASSERT_TRUE(m.run_until([&] { return (p.in(kLsr) & 0x40) != 0; }));
    m.pc.poll();
    EXPECT_EQ(p.line.output(), data);
    EXPECT_EQ(got, data);
    const Micros took = m.clock.now() - start;
    if (paced) EXPECT_GE(took, 100 * 33'333);
    else EXPECT_LT(took, 33'333);
  }
}

TEST(UartReceive, NoOverrunOfItsOwnAndAnOverrunWhenReadsAreWithheld) {
  struct Case {
    UartType type;
    std::uint8_t fcr;
    size_t held;  // bytes the receiver holds while nobody reads
  };
  for (const Case& c : {Case{UartType::k8250A, 0x00, 1}, Case{UartType::k16550A, 0x01, 16}}) {
    SCOPED_TRACE(c.held);
    Machine m;
    Port p(m, kCom1, 4, 0, c.type);
    p.out(kIir, c.fcr);
    p.out(kIer, 0x04);
    const std::string data = pattern(c.held + 10);
    p.deliver(data);
    m.advance(100'000);  // the program does not read for a long time
    EXPECT_EQ(p.in(kIir) & 0x0F, 0x01);
    EXPECT_EQ(p.in(kLsr) & 0x03, 0x01);  // data, and no overrun
    p.uart->inject_overrun();
    m.advance(1000);
    EXPECT_EQ(p.in(kIir) & 0x0F, 0x06);
    EXPECT_EQ(p.in(kLsr) & 0x03, 0x03);
    EXPECT_EQ(p.in(kLsr) & 0x03, 0x01);  // the read cleared it
    std::string got;
    while (got.size() < data.size() - 1)
      if (p.in(kLsr) & 0x01) got.push_back(static_cast<char>(p.in(kData)));
    // The byte after those the receiver held was lost, and only that one.
    EXPECT_EQ(got, data.substr(0, c.held) + data.substr(c.held + 1));
  }
}

TEST(UartReceive, ErrorFlagsTravelWithTheirByteThroughTheFifo) {
  Machine m;
  Port p(m, kCom1, 4, 0);
  p.out(kIir, 0x01);
  p.deliver("a");
  m.advance(100);
  p.uart->inject_receive_error(0x08);  // framing error on 'b'
  p.deliver("bc");
  m.advance(1000);
  EXPECT_EQ(p.in(kLsr), 0x61 | 0x80);  // data, an error somewhere in the FIFO
  EXPECT_EQ(p.in(kData), 'a');
  EXPECT_EQ(p.in(kLsr), 0x61 | 0x80 | 0x08);  // 'b' is next, with its error
  EXPECT_EQ(p.in(kData), 'b');
  EXPECT_EQ(p.in(kLsr), 0x61);
  EXPECT_EQ(p.in(kData), 'c');
}

// The other end sends a message at the line rate from `start`: each byte is
// on the host by the end of its character time.
struct Trickle : MemoryLine::Peer {
  Trickle(std::string m, Micros s, double c) : message(std::move(m)), start(s), ct(c) {}
  Micros came(size_t i) const { return start + static_cast<Micros>((static_cast<double>(i) + 1) * ct); }
  void catch_up(Micros now, MemoryLine& line) override {
    while (next < message.size() && came(next) <= now) line.send(message.substr(next++, 1));
  }
  std::string message;
  Micros start;
  double ct;
  size_t next = 0;
};

// Bytes that waited in a batching host came in at the line rate before they
// were read: a program waiting for a message sees its last byte at the first
// look at the host after that byte came, not a batch of character times
// later, whatever the message's phase against the batching grid; and it sees
// no byte before that byte came.
TEST(UartReceive, BytesThatWaitedInABatchingHostComeInWhenTheyCame) {
  for (Micros phase = 0; phase < kHostBatchTime; phase += 700) {
    SCOPED_TRACE(phase);
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k16550A, true, {9600, 8, 'N', 1});
    p.out(kIir, 0x01);
    p.line.set_batch_time(kHostBatchTime);
    const double ct = character_us(12, 10);
    // Clear of the timer tick, whose waking in between would be a look at
    // the receiver that bytes read later cannot come before.
    Trickle peer(pattern(30), m.clock.now() + 60'000 + phase, ct);
    p.line.set_peer(&peer);
    std::string got;
    std::vector<Micros> times;
    ASSERT_TRUE(m.run_until([&] {
      if (p.in(kLsr) & 0x01) {
        got.push_back(static_cast<char>(p.in(kData)));
        times.push_back(m.clock.now());
      }
      return got.size() == peer.message.size();
    }));
    EXPECT_EQ(got, peer.message);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_GE(times[i], peer.came(i)) << i;
    const Micros last = peer.came(got.size() - 1);
    const Micros first_look = (last + kHostBatchTime - 1) / kHostBatchTime * kHostBatchTime;
    EXPECT_LE(times.back(), first_look + static_cast<Micros>(ct));
  }
}

// A long stream on a slow line moves to a coarser batching grid after its
// first seconds, so that it costs a fraction of the wake-ups, and its bytes
// still leave at the line rate and all reach the other end.
TEST(UartPacing, ALongStreamOnASlowLineWakesTheMachineSeldom) {
  BatchedSender s({9600, 8, 'N', 1}, true);
  Machine& m = s.m;
  Recorder& peer = s.peer;
  Driver& d = s.d;
  const std::string data = pattern(5760);  // 6 s of line
  const Micros start = m.clock.now();
  d.queue(data);
  ASSERT_TRUE(m.run_until([&] { return m.clock.now() - start >= kMicrosPerSecond; }));
  const std::uint64_t first_second = m.pc.idle_waits();
  ASSERT_TRUE(m.run_until([&] { return m.clock.now() - start >= 3 * kMicrosPerSecond; }));
  const std::uint64_t at_three = m.pc.idle_waits();
  ASSERT_TRUE(m.run_until([&] { return m.clock.now() - start >= 5 * kMicrosPerSecond; }));
  const std::uint64_t later_two = m.pc.idle_waits() - at_three;
  EXPECT_GE(first_second, 150u) << "a short spell keeps the host's batch time";
  EXPECT_LE(later_two, 2 * (30u + 19u)) << "a 33 ms grid and the timer tick";
  ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == data.size(); }));
  EXPECT_EQ(peer.bytes, data);
  const double ct = character_us(12, 10);
  for (size_t k = 0; k < data.size(); k += 250)
    EXPECT_GE(static_cast<double>(peer.times[k] - start), (static_cast<double>(k) + 1) * ct - 1) << k;
  EXPECT_GE(static_cast<double>(peer.times.back() - start), 5760 * ct - 1);
  EXPECT_LE(static_cast<double>(peer.times.back() - start), 5760 * ct + 2 * 33'334.0);
}

// Where a message ends and its answer waits, the batching grid must not
// hold it back. Sent by an interrupt-driven driver (a byte a holding-register
// interrupt), a short message reaches the host as its last character ends;
// a long one may wait for the grid. Received through the FIFO, the last
// characters of a flow, below the trigger level, reach the program at the
// receiver's time-out, not a grid period later. Whatever the phase against
// the grid.
TEST(UartPacing, TheEndOfAShortMessageOrOfAFlowIsNotHeldToTheGrid) {
  const double ct = character_us(1, 10);
  struct Sent {
    size_t length;
    double slack;  // microseconds after its last character's time
  };
  for (const Sent c : {Sent{1, 20}, Sent{2, 20}, Sent{3, 20}, Sent{200, 2.0 * kHostBatchTime}}) {
    for (Micros phase = 0; phase < kHostBatchTime; phase += 900) {
      SCOPED_TRACE(::testing::Message() << c.length << " bytes sent, phase " << phase);
      BatchedSender s({115200, 8, 'N', 1}, false);
      Machine& m = s.m;
      Recorder& peer = s.peer;
      Driver& d = s.d;
      m.advance(60'000 + phase);
      const std::string data = pattern(c.length);
      const Micros start = m.clock.now();
      d.queue(data);
      ASSERT_TRUE(m.run_until([&] { return peer.bytes.size() == data.size(); }));
      EXPECT_EQ(peer.bytes, data);
      const double last = static_cast<double>(peer.times.back() - start);
      EXPECT_GE(last, static_cast<double>(c.length) * ct - 1);
      EXPECT_LE(last, static_cast<double>(c.length) * ct + c.slack);
    }
  }
  for (Micros phase = 0; phase < kHostBatchTime; phase += 900) {
    SCOPED_TRACE(::testing::Message() << "20 bytes received, phase " << phase);
    Machine m;
    Port p(m, kCom1, 4, 0, UartType::k16550A, true, {115200, 8, 'N', 1});
    p.out(kIir, 0x87);  // FIFO on, trigger level 8
    p.line.set_batch_time(kHostBatchTime);
    Trickle peer(pattern(20), m.clock.now() + 60'000 + phase, ct);
    p.line.set_peer(&peer);
    Driver d(p);
    d.install(kIrq4Vector, 4);
    ASSERT_TRUE(m.run_until([&] { return d.received.size() == peer.message.size(); }));
    EXPECT_EQ(d.received, peer.message);
    const Micros last = peer.came(peer.message.size() - 1);
    const Micros first_look = (last + kHostBatchTime - 1) / kHostBatchTime * kHostBatchTime;
    EXPECT_LE(m.clock.now(), first_look + static_cast<Micros>(5 * ct) + 20) << "the time-out, not the next period";
  }
}

TEST(UartReceive, TheTransmitterStallsWhileTheHostRefusesAndNothingIsLost) {
  Machine m;
  Port p(m, kCom1, 4, 0, UartType::k16550A, false);
  p.out(kIir, 0x07);
  p.line.set_output_limit(100);
  Driver d(p, true);
  d.install(kIrq4Vector, 4);
  const std::string data = pattern(2000);
  d.queue(data);
  m.advance(1000);
  EXPECT_EQ(p.line.output().size(), 100u);
  EXPECT_EQ(p.in(kLsr) & 0x40, 0x00);  // the shift register still holds a byte
  // A program waiting meanwhile sees time go on.
  const Micros waited_from = m.clock.now();
  ASSERT_FALSE(m.run_until([] { return false; }, 100'000));
  EXPECT_GE(m.clock.now() - waited_from, 100'000);
  EXPECT_EQ(p.line.output().size(), 100u);
  std::string got = p.line.take_output();
  for (int i = 0; i < 100 && got.size() < data.size(); ++i) {
    m.advance(1000);
    got += p.line.take_output();
  }
  EXPECT_EQ(got, data);
}

TEST(UartModem, ModemControlReachesTheLine) {
  Machine m;
  Port p(m, kCom1, 4, 0);
  using MC = MemoryLine::ModemControl;
  struct Step {
    std::uint8_t mcr;
    MC line;
  };
  const Step steps[] = {
      {0x0B, {true, true}},  {0x09, {true, false}}, {0x0A, {false, true}},
      {0x00, {false, false}}, {0x03, {true, true}},  {0x13, {false, false}},  // loopback holds them
      {0x03, {true, true}},
  };
  for (const Step& s : steps) {
    p.out(kMcr, s.mcr);
    EXPECT_EQ(p.in(kMcr), s.mcr);
    EXPECT_EQ((MC{p.line.dtr(), p.line.rts()}), s.line);
  }
  // Only changes are told: 0x0B after the device's own DTR and RTS is none.
  EXPECT_EQ(p.line.modem_control_changes().size(), 6u);
}

TEST(UartModem, ModemStatusDeltasAndInterrupt) {
  Machine m;
  Port p(m, kCom1, 4, 0);
  p.out(kMcr, 0x08);
  p.out(kIer, 0x08);
  EXPECT_EQ(p.in(kMsr), 0xB0);
  struct Step {
    std::uint8_t host;
    std::uint8_t msr;
  };
  const Step steps[] = {
      {0x30, 0x38},  // carrier lost
      {0x70, 0x70},  // ring starts: no delta on the leading edge
      {0x30, 0x34},  // ring ended
      {0x20, 0x21},  // CTS dropped
      {0x00, 0x02},  // DSR dropped
      {0xB0, 0xBB},  // all back
  };
  for (const Step& s : steps) {
    p.line.set_modem_status(s.host);
    m.pc.poll();
    const bool delta = (s.msr & 0x0F) != 0;
    EXPECT_EQ(m.pc.pic().line_raised(4), delta);
    EXPECT_EQ(p.in(kIir), delta ? 0x00 : 0x01);
    EXPECT_EQ(p.in(kMsr), s.msr);
    EXPECT_EQ(p.in(kMsr), s.msr & 0xF0);  // deltas clear on reading
    EXPECT_FALSE(m.pc.pic().line_raised(4));
  }
}

TEST(UartModem, LoopbackReturnsWhatIsSentAndHoldsTheInterruptLine) {
  Machine m;
  Port p(m, kCom1, 4, 0);
  p.out(kIer, 0x01);
  p.out(kMcr, 0x1D);  // loopback, DTR, OUT1, OUT2
  EXPECT_EQ(p.in(kMsr) & 0xF0, 0xE0);  // DSR, RI, DCD from DTR, OUT1, OUT2
  p.send_polled("loop");
  std::string got;
  while (got.size() < 4)
    if (p.in(kLsr) & 0x01) got.push_back(static_cast<char>(p.in(kData)));
  EXPECT_EQ(got, "loop");
  p.line.send("?");
  m.advance(1000);
  EXPECT_EQ(p.in(kLsr) & 0x01, 0x00);  // the line's input is cut off in loopback
  p.out(kData, '!');
  m.advance(1000);
  EXPECT_EQ(p.in(kIir), 0x04);
  EXPECT_FALSE(m.pc.pic().line_raised(4));
  EXPECT_EQ(p.line.output(), "");
  p.out(kMcr, 0x0B);
  EXPECT_TRUE(m.pc.pic().line_raised(4));
}

TEST(UartLine, TheDataBitsCutWhatTheLineCarries) {
  for (auto [lcr, mask] : {std::pair{0x00, 0x1F}, {0x01, 0x3F}, {0x1A, 0x7F}, {0x03, 0xFF}}) {
    SCOPED_TRACE(lcr);
    Machine m;
    Port p(m, kCom1, 4, 0);
    p.set_line(1, static_cast<std::uint8_t>(lcr));
    p.send_polled("\xC1");
    p.deliver("\xF5");
    ASSERT_TRUE(m.run_until([&] { return (p.in(kLsr) & 0x41) == 0x41; }));
    m.pc.poll();
    EXPECT_EQ(p.line.output(), std::string(1, static_cast<char>(0xC1 & mask)));
    EXPECT_EQ(p.in(kData), 0xF5 & mask);
  }
}

TEST(UartLine, BreakReachesTheLineBetweenTheBytesAroundIt) {
  Machine m;
  Port p(m, kCom1, 4, 0);
  p.send_polled("XY");
  // The programs' break: a zero byte shifted out with the break bit set.
  m.pc.disable_interrupts();
  const std::uint8_t lcr = p.in(kLcr);
  while (!(p.in(kLsr) & 0x20)) {
  }
  p.out(kData, 0);
  while (!(p.in(kLsr) & 0x20)) {
  }
  p.out(kLcr, static_cast<std::uint8_t>(lcr | 0x40));
  while (!(p.in(kLsr) & 0x40)) {
  }
  p.out(kLcr, lcr);
  m.pc.enable_interrupts();
  p.send_polled("Z");
  ASSERT_TRUE(m.run_until([&] { return p.line.output().size() == 3; }));
  EXPECT_EQ(p.line.output(), "XYZ");
  EXPECT_EQ(p.line.breaks(), std::vector<size_t>{2});
}

TEST(UartVariants, DetectionFindsEachType) {
  const std::pair<UartType, int> cases[] = {
      {UartType::k8250A, 1}, {UartType::k8250B, 2}, {UartType::k16550, 3}, {UartType::k16550A, 4}};
  for (auto [type, expected] : cases) {
    SCOPED_TRACE(expected);
    Machine m;
    Port p(m, kCom1, 4, 0, type);
    EXPECT_EQ(detect_uart(m.pc, kCom1), expected);
    EXPECT_EQ(p.in(kIir), 0x01);  // the probe left the FIFOs off
    EXPECT_EQ(detect_uart(m.pc, 0x2F8), 0);  // nothing there: an empty bus
    EXPECT_EQ(m.in(0x2F8 + kLsr), 0xFF);
  }
}

TEST(UartLine, APeerOnTheSimulatedClockAnswersInTime) {
  // Answers each line it receives 50 ms later.
  struct Echo : MemoryLine::Peer {
    std::string heard;
    Micros answer_at = kNever;
    Micros next_deadline() const override { return answer_at; }
    void catch_up(Micros now, MemoryLine& line) override {
      heard += line.take_output();
      if (answer_at == kNever && heard.ends_with("\r")) answer_at = now + 50'000;
      if (now >= answer_at) {
        line.send("pong\r");
        answer_at = kNever;
        heard.clear();
      }
    }
  };
  Machine m;
  Port p(m, kCom1, 4, 0);
  Echo echo;
  p.line.set_peer(&echo);
  p.send_polled("ping\r");
  const Micros sent = m.clock.now();
  std::string got;
  ASSERT_TRUE(m.run_until([&] {
    if (p.in(kLsr) & 0x01) got.push_back(static_cast<char>(p.in(kData)));
    return got.ends_with("\r");
  }));
  EXPECT_EQ(got, "pong\r");
  // The last byte of the question leaves two character times after it was
  // written, the answer's five take four more after the first.
  const double ct = character_us(1, 10);
  EXPECT_NEAR(static_cast<double>(m.clock.now() - sent), 50'000 + 6 * ct, 2.0);
}

}  // namespace
}  // namespace platform
