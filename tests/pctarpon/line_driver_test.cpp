/*
 * Checks the serial line driver against a simulated UART, interrupt controller and clock. Most
 * tests build a LineRun, put the wanted settings into t, open COM1, and let bytes or modem states
 * arrive either now or at a set moment ahead. They then compare what the driver returns, what
 * reached the other end, and how much of the run's clock went by. Where a change on the line must
 * be noticed first, run_for lets the UART take it in before the driver is asked about it.
 */
#include "pctarpon/line/line_driver.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_fixture.h"
#include "pctarpon/line/serial_kit.h"

namespace pctarpon {
namespace {

using platform::LineSettings;

// COM1 interrupts on IRQ 4: vector 8 + 4 = 0x0C, and bit 4 of the mask register, 0x10. COM2 has
// IRQ 3 and so vector 0x0B, used further down.
constexpr std::uint8_t kCom1Vector = 0x0C;
constexpr std::uint8_t kIrq4 = 0x10;

// Whole seconds are counted from the clock's second changes, so a read of
// one second may end at once; three end after more than two.
std::string read_all(Tarpon& t) {
  std::string got;
  for (int c; (c = line_read_char(t, 3)) >= 0;) got += static_cast<char>(c);
  return got;
}

void sentinel(void*) {}

TEST(LineDriver, OpensCom1AndCom2ByExactNameOnly) {
  struct Case {
    const char* name;
    int result;
  };
  for (const Case& c : {Case{"COM1", 0}, Case{"com1", -1}, Case{"Com1", -1}, Case{"COM3", -1},
                        Case{"COM", -1}, Case{"COM10", -1}, Case{"", -1}}) {
    // A fresh run for each name, because once a port is open any further line_open returns 0, even
    // for a name it would refuse.
    LineRun r;
    EXPECT_EQ(line_open(r.t, c.name), c.result) << c.name;
    EXPECT_EQ(r.t.line.port_index, c.result == 0 ? 0 : -1) << c.name;
  }
}

TEST(LineDriver, ASecondOpenChangesNothing) {
  LineRun r;
  ASSERT_EQ(line_open(r.t, "COM1"), 0);
  EXPECT_EQ(line_open(r.t, "COM2"), 0);  // no UART there, and none is looked for
  EXPECT_EQ(line_open(r.t, "nonsense"), 0);
  EXPECT_EQ(r.t.line.port_index, 0);
}

TEST(LineDriver, APortWithoutUartDoesNotOpen) {
  LineRun r;  // nothing at 0x2F8
  const platform::InterruptVector before = r.pc.get_vector(0x0B);
  EXPECT_EQ(line_open(r.t, "COM2"), -1);
  EXPECT_EQ(r.t.line.port_index, -1);
  EXPECT_EQ(r.pc.get_vector(0x0B), before);
  EXPECT_EQ(r.err, "");
}

// Activating the keyboard is what takes the terminal's keys (Ctrl-C among
// them) away from the host.
class CountingKeys final : public platform::KeySource {
 public:
  explicit CountingKeys(int& activations) : activations_(activations) {}
  void activate() override { ++activations_; }
  size_t read(std::uint8_t*, size_t) override { return 0; }
  int fd() const override { return -1; }

 private:
  // A reference, because the object itself is moved into the machine and the test can only see the
  // count outside.
  int& activations_;
};

TEST(LineDriver, TheFirstOpenAttemptSwitchesTheConsoleBreakOff) {
  int activations = 0;
  // Built without LineRun, which brings a UART at COM1; here both opens must fail, and still only
  // the first may activate the keys.
  platform::SimulatedMachine m(std::make_unique<CountingKeys>(activations));
  Tarpon t(m.pc);
  EXPECT_EQ(line_open(t, "COM1"), -1);  // no UART at all
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(line_open(t, "COM1"), -1);
  EXPECT_EQ(activations, 1);
}

TEST(LineDriver, OpenTakesTheVectorAndCloseGivesItBackLeavingDtrAndRts) {
  LineRun r;
  const platform::InterruptVector previous{sentinel, &r};
  r.pc.set_vector(kCom1Vector, previous);
  ASSERT_TRUE(r.open());
  EXPECT_NE(r.pc.get_vector(kCom1Vector), previous);
  // In the interrupt controller's mask register at port 0x21 a set bit blocks its IRQ, so 0 here
  // means enabled.
  EXPECT_EQ(r.pc.inb(0x21) & kIrq4, 0) << "IRQ 4 unmasked";
  EXPECT_TRUE(r.line.dtr());
  EXPECT_TRUE(r.line.rts());

  line_close(r.t);
  EXPECT_EQ(r.t.line.port_index, -1);
  EXPECT_EQ(r.pc.get_vector(kCom1Vector), previous);
  EXPECT_EQ(r.pc.inb(0x21) & kIrq4, kIrq4) << "IRQ 4 masked";
  EXPECT_TRUE(r.line.dtr());
  EXPECT_TRUE(r.line.rts());
  // The levels above show only the end state. The recorded changes would also show a short drop of
  // DTR, which makes many modems hang up.
  for (const auto& change : r.line.modem_control_changes()) {
    EXPECT_TRUE(change.dtr);
    EXPECT_TRUE(change.rts);
  }
  line_close(r.t);  // closed: nothing happens
  EXPECT_EQ(r.pc.get_vector(kCom1Vector), previous);
}

TEST(LineDriver, ConditionSetsSpeedParityAndDataBits) {
  struct Case {
    int parity;
    int speed;
    LineSettings expected;
  };
  // Parity 0 means eight data bits and no parity bit; with a parity letter the data shrinks to
  // seven bits, so a character takes ten bits on the line either way.
  const Case cases[] = {
      {0, 300, {300, 8, 'N', 1}},    {'e', 1200, {1200, 7, 'E', 1}},
      {'o', 2400, {2400, 7, 'O', 1}}, {'m', 4800, {4800, 7, 'M', 1}},
      {'s', 9600, {9600, 7, 'S', 1}}, {0, 9600, {9600, 8, 'N', 1}},
  };
  for (const Case& c : cases) {
    LineRun r;
    r.t.transfer_settings.parity = c.parity;
    ASSERT_EQ(line_open(r.t, "COM1"), 0);
    EXPECT_EQ(line_condition(r.t, c.speed, 1), 0);
    EXPECT_EQ(r.line.line(), c.expected) << c.speed;
    EXPECT_EQ(r.err, "");
  }
}

TEST(LineDriver, SpeedsOutsideItsTableAreRefused) {
  struct Case {
    int speed;
    std::string message;
  };
  const std::string unchanged = "Current speed not changed\r\n";
  const Case cases[] = {
      {600, "Unsupported line speed - 600\r\n" + unchanged},
      {110, "Unsupported line speed - 110\r\n" + unchanged},
      {150, "Unsupported line speed - 150\r\n" + unchanged},
      {1800, "Unsupported line speed - 1800\r\n" + unchanged},
      {0, ""},  // passes the table, but the kit refuses it
      {-1, ""},
  };
  for (const Case& c : cases) {
    LineRun r;
    ASSERT_EQ(line_open(r.t, "COM1"), 0);
    // Counted after the open, which may set the line itself, so any later difference comes from
    // the refused call.
    const size_t changes = r.line.line_changes().size();
    EXPECT_EQ(line_condition(r.t, c.speed, 1), -1) << c.speed;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.line.line_changes().size(), changes);
  }
  LineRun r;
  // An accepted speed is returned as it is, so 0 here is a pass and not a failure; a negative one
  // becomes -1 without a message.
  EXPECT_EQ(line_check_speed(r.t, 0), 0);
  EXPECT_EQ(line_check_speed(r.t, 4800), 4800);
  EXPECT_EQ(line_check_speed(r.t, -7), -1);
  EXPECT_EQ(r.err, "");
}

TEST(LineDriver, EveryOperationOnAClosedLineFailsQuietly) {
  LineRun r;
  std::uint8_t buffer[8];
  r.line.send("abc");
  EXPECT_EQ(line_condition(r.t, 9600, 1), -1);
  EXPECT_EQ(line_write(r.t, buffer, 3), -1);
  EXPECT_EQ(line_write_char(r.t, 'x'), -1);
  EXPECT_EQ(line_read_char(r.t, 0), -1);
  EXPECT_EQ(line_read_char(r.t, 5), -1);
  EXPECT_EQ(line_read_packet(r.t, buffer, 8, 5, '\r'), -1);
  EXPECT_EQ(line_flush_input(r.t), -1);
  EXPECT_EQ(line_input_ready(r.t), 0);
  EXPECT_EQ(line_read_waiting(r.t), -1);
  line_discard_output(r.t);
  line_abandon_output(r.t, '\r');
  line_close(r.t);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.line.output(), "");
}

TEST(LineDriver, NulNeverArrivesAndXonXoffOnlyWithoutFlowControl) {
  const std::string sent = std::string("a\0b", 3) + "\x11" + "c\x13" + "d";
  {
    LineRun r;
    ASSERT_TRUE(r.open());
    r.line.send(sent);
    EXPECT_EQ(read_all(r.t), "abcd");
  }
  {
    LineRun r;
    // With flow control off, XON and XOFF are plain data; the NUL is dropped all the same.
    r.t.transfer_settings.xon_xoff = 0;
    ASSERT_TRUE(r.open());
    r.line.send(sent);
    EXPECT_EQ(read_all(r.t), "ab\x11" "c\x13" "d");
  }
}

TEST(LineDriver, ReceivedBytesKeepAllEightBits) {
  LineRun r;
  ASSERT_TRUE(r.open());
  std::string all;
  for (int c = 1; c < 256; ++c)
    if (c != 0x11 && c != 0x13) all += static_cast<char>(c);
  r.line.send(all);
  EXPECT_EQ(read_all(r.t), all);
}

TEST(LineDriver, AnXoffWithoutXonHoldsOutputForAtMostFiveSeconds) {
  LineRun r;
  ASSERT_TRUE(r.open());
  r.line.send("\x13");
  r.run_for(0.1);
  const Micros start = r.clock.now();
  const std::uint8_t text[] = {'h', 'i'};
  EXPECT_EQ(line_write(r.t, text, 2), 2);
  const double held = r.seconds_since(start);
  // Five seconds counted by changes of the second can last little more than four, hence the wide
  // range.
  EXPECT_GT(held, 4.0);
  EXPECT_LE(held, 5.1);
  EXPECT_EQ(r.wire(), "hi");
  // The hold is over: the next write goes at once.
  const Micros again = r.clock.now();
  EXPECT_EQ(line_write_char(r.t, '!'), 0);
  EXPECT_LT(r.seconds_since(again), 0.1);
  EXPECT_EQ(r.wire(), "!");
}

TEST(LineDriver, AnXonEndsTheHold) {
  LineRun r;
  ASSERT_TRUE(r.open());
  r.line.send("\x13");
  r.run_for(0.1);
  r.send_in(2.0, "\x11");
  const Micros start = r.clock.now();
  EXPECT_EQ(line_write_char(r.t, 'x'), 0);
  EXPECT_NEAR(r.seconds_since(start), 2.0, 0.1);
  EXPECT_EQ(r.wire(), "x");
}

TEST(LineDriver, AnXoffHoldsOutputAlreadyQueued) {
  LineRun r;
  r.t.transfer_settings.line_speed = 300;  // 30 characters a second
  ASSERT_TRUE(r.open());
  const std::string text(60, 'q');
  // 60 characters take two seconds at this speed, so about half are still queued one second in,
  // when the count is taken.
  ASSERT_EQ(line_write(r.t, reinterpret_cast<const std::uint8_t*>(text.data()), 60), 60);
  r.send_in(0.5, "\x13");
  r.send_in(3.0, "\x11");
  r.run_for(1.0);
  const size_t before_hold = r.line.output().size();
  // The XOFF came at 0.5 seconds, after about 15 characters, yet about 30 are out: the queue goes
  // on emptying until the driver is next called.
  EXPECT_GT(before_hold, 20u);
  EXPECT_LT(before_hold, 40u);
  const Micros start = r.clock.now();
  EXPECT_EQ(line_input_ready(r.t), 0);  // the driver's next operation holds until the XON
  // The run stands at 1.0 seconds and the XON comes at 3.0, so the call waits the two seconds
  // between.
  EXPECT_NEAR(r.seconds_since(start), 2.0, 0.1);
  EXPECT_LE(r.line.output().size(), before_hold + 2);  // only what the UART already had
  r.run_for(2.5);
  EXPECT_EQ(r.line.output(), text);
}

TEST(LineDriver, WithoutCarrierTimedReadsEndAtOnce) {
  LineRun r;
  r.t.transfer_settings.carrier_required = 1;
  ASSERT_TRUE(r.open());
  r.line.set_modem_status(platform::modem::kCts | platform::modem::kDsr);
  r.run_for(0.01);  // the UART sees the modem lines change
  r.send_in(0.5, "late");
  std::uint8_t buffer[8];
  const Micros start = r.clock.now();
  EXPECT_EQ(line_carrier_ok(r.t), 0);
  EXPECT_EQ(line_read_char(r.t, 5), -1);
  // A timeout of 0 otherwise waits without end, so the carrier has to be checked on that path too,
  // or this call would wait until the late bytes come.
  EXPECT_EQ(line_read_char(r.t, 0), -1);
  // Lost carrier gives 0 bytes here; -1 is what a closed line returns.
  EXPECT_EQ(line_read_packet(r.t, buffer, 8, 5, '\r'), 0);
  EXPECT_EQ(line_read_packet(r.t, buffer, 8, 0, '\r'), 0);
  EXPECT_LT(r.seconds_since(start), 0.1);

  r.line.set_modem_status(platform::modem::kDcd);
  r.run_for(0.01);
  EXPECT_EQ(line_read_char(r.t, 5), 'l');
  r.t.transfer_settings.carrier_required = 0;
  r.line.set_modem_status(0);
  r.run_for(0.01);
  EXPECT_EQ(line_carrier_ok(r.t), 1);
  EXPECT_EQ(line_read_char(r.t, 5), 'a');
}

TEST(LineDriver, TimedReadsWaitTheirSecondsAndUntimedOnesForever) {
  LineRun r;
  ASSERT_TRUE(r.open());
  Micros start = r.clock.now();
  EXPECT_EQ(line_read_char(r.t, 3), -1);
  EXPECT_GT(r.seconds_since(start), 2.0);
  EXPECT_LE(r.seconds_since(start), 3.1);

  r.send_in(100.0, "z");
  start = r.clock.now();
  EXPECT_EQ(line_read_char(r.t, 0), 'z');
  EXPECT_NEAR(r.seconds_since(start), 100.0, 0.1);
}

TEST(LineDriver, PacketLineReadsStopAtTheEndOfLineTheCountOrTheTimeout) {
  LineRun r;
  ASSERT_TRUE(r.open());
  std::uint8_t buffer[16];
  r.line.send("ab\rcdefghij");
  // The end-of-line byte is stored and counted, hence 3 for ab and CR; what follows stays for the
  // next read.
  EXPECT_EQ(line_read_packet(r.t, buffer, 16, 5, '\r'), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ab\r");
  EXPECT_EQ(line_read_packet(r.t, buffer, 4, 5, '\r'), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "cdef");
  const Micros start = r.clock.now();
  // A timeout hands over what has come so far instead of failing.
  EXPECT_EQ(line_read_packet(r.t, buffer, 16, 2, '\r'), 4);  // "ghij", then silence
  EXPECT_LE(r.seconds_since(start), 2.1);
  EXPECT_EQ(line_read_packet(r.t, buffer, 16, 1, '\r'), 0);
}

TEST(LineDriver, FlushDrainsUntilATimedReadFindsNothing) {
  LineRun r;
  ASSERT_TRUE(r.open());
  Micros start = r.clock.now();
  EXPECT_EQ(line_flush_input(r.t), 0);
  EXPECT_EQ(r.clock.now(), start) << "a silent line is flushed at once";

  // A one-second read ends at the next change of the second count, so a
  // line that keeps sending is drained up to the first such change that
  // falls between two bytes.
  r.line.send("old");
  r.run_for(0.01);
  for (int i = 1; i <= 40; ++i) r.send_in(0.1 * i, "x");
  start = r.clock.now();
  EXPECT_EQ(line_flush_input(r.t), 0);
  EXPECT_GT(r.seconds_since(start), 0.0);
  EXPECT_LE(r.seconds_since(start), 1.1);
  EXPECT_EQ(line_input_ready(r.t), 0);
  EXPECT_EQ(line_read_char(r.t, 3), 'x');  // the rest still comes
}

TEST(LineDriver, DiscardOutputDropsWhatIsQueued) {
  LineRun r;
  r.t.transfer_settings.line_speed = 300;
  ASSERT_TRUE(r.open());
  const std::string text(100, 'w');
  ASSERT_EQ(line_write(r.t, reinterpret_cast<const std::uint8_t*>(text.data()), 100), 100);
  // Half a second lets about 15 of the 100 characters out. The five seconds after the discard
  // would be enough for the other 85, so a total under 20 shows that they were dropped.
  r.run_for(0.5);
  line_discard_output(r.t);
  r.run_for(5.0);
  EXPECT_LT(r.line.output().size(), 20u);
}

// What is queued and has not started goes; a packet on its way goes out
// whole first.
TEST(LineDriver, AbandoningOutputLetsOnlyThePacketOnItsWayFinish) {
  // Each packet begins with 0x01 and ends with CR, the byte given to line_abandon_output; that end
  // is how the driver can tell whether a packet is still on its way.
  const std::string first = "\x01+!Dfirst packet\r";
  const std::string second = "\x01+\"Dsecond one\r";
  const std::string third = "\x01+#Dthird\r";
  struct Case {
    const char* what;
    std::string handed;  // abandoned once the UART has been handed this much
    std::string sent;
  };
  const Case cases[] = {
      {"inside the first", first.substr(0, 6), first},
      {"at the end of the first", first, first},
      {"just into the second", first + "\x01", first + second},
      {"all of it", first + second + third, first + second + third},
  };
  for (const Case& c : cases) {
    LineRun r;
    ASSERT_TRUE(r.open());
    const std::string written = first + second + third;
    const KitPort& port = r.t.kit.ports[r.t.line.port_index];
    line_write(r.t, reinterpret_cast<const std::uint8_t*>(written.data()), static_cast<int>(written.size()));
    const auto handed = [&] { return written.size() - static_cast<size_t>(port.transmit.count); };
    while (handed() < c.handed.size()) r.pc.poll();
    ASSERT_EQ(handed(), c.handed.size()) << c.what;
    line_abandon_output(r.t, '\r');
    // Just into the second: 0x01 has gone, so the rest of the second follows and the third is
    // dropped. At the end of the first, the last byte gone is CR, so nothing more follows.
    EXPECT_EQ(r.wire(), c.sent) << c.what;
  }
  LineRun r;
  ASSERT_TRUE(r.open());
  line_abandon_output(r.t, '\r');  // nothing was ever sent
  EXPECT_EQ(r.wire(), "");
}

}  // namespace
}  // namespace pctarpon
