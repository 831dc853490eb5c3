/*
 * Drives a serial port against simulated UARTs and checks each effect at several places: the
 * caller's result, the layer's port_error, the port's record, the UART registers, the interrupt
 * controller and the line itself. A test adds a UART to a row of the port table, opens a port
 * there, and acts through the port or from the far end of the line. Bytes pass between the rings
 * and the UART by interrupt, so tests wait with run_until before looking at what arrived. Later
 * tests follow the ways a port closes: by its owner, at program end, with its layer, and after a
 * signal.
 */
#include "kvlink/port/com_port.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvlink/port/uart_detect.h"
#include "platform/exit_hooks.h"
#include "port_fixture.h"
#include "tests/support/forked_child.h"

namespace kvlink::testing {
namespace {

namespace reg = platform::uart_reg;

// Rows count from 0 and index port_table, while slots count from 1 and are given in order of
// opening. COM2 opened alone is therefore row 1 in slot 1.
constexpr std::uint8_t kCom1 = 0;
constexpr std::uint8_t kCom2 = 1;

// The speed is held as 115200 divided by the divisor, so 48 means 2400. The line control byte
// holds data bits, stop bits and parity, with bit 7 opening the divisor latch.
struct Divisor {
  std::uint16_t value;
  std::uint8_t line_control;
};

// The divisor and line control register as the UART holds them.
Divisor registers(Port& uart) {
  platform::Pc& pc = uart.machine.pc;
  pc.disable_interrupts();  // the port's handler must not read the latch as data
  // Kept so that the latch can be closed again without disturbing the format bits.
  const std::uint8_t lcr = uart.in(reg::kLcr);
  uart.out(reg::kLcr, lcr | 0x80);
  // With bit 7 of line control set, the data and interrupt enable addresses give the low and high
  // bytes of the divisor. For 300 they read 0x80 and 0x01, together 0x180 or 384.
  const auto value = static_cast<std::uint16_t>(uart.in(reg::kData) | uart.in(reg::kIer) << 8);
  // The latch must be closed before interrupts come back on, or the handler would take divisor
  // bytes for received data.
  uart.out(reg::kLcr, lcr);
  pc.enable_interrupts();
  return {value, lcr};
}

using ComPortTest = PortTest;

TEST_F(ComPortTest, SetLineProgramsDivisorAndLineControlAndGetLineReadsThemBack) {
  struct Case {
    std::int32_t speed;
    std::uint8_t parity, data_bits, stop_bits;
    std::uint16_t divisor;
    std::uint8_t line_control;
    LineSettings on_line;
    // Differs from the parity set for mark and space: get_line reports those as odd and even.
    std::uint8_t parity_read_back;
  };
  // Divisors are 115200 / speed cut to a whole number: 110 gives 1047.27, so 1047. In line
  // control, 0x1A is 0x02 for 7 data bits, 0x08 for parity on and 0x10 for even. Mark and space
  // add 0x20 to the odd and even patterns, giving 0x2B and 0x3D.
  const Case cases[] = {
      {115200, parity::kNone, 8, 1, 1, 0x03, {115200, 8, 'N', 1}, parity::kNone},
      {300, parity::kEven, 7, 1, 384, 0x1A, {300, 7, 'E', 1}, parity::kEven},
      {110, parity::kOdd, 5, 2, 1047, 0x0C, {110, 5, 'O', 2}, parity::kOdd},
      {2400, parity::kMark, 8, 1, 48, 0x2B, {2400, 8, 'M', 1}, parity::kOdd},
      {9600, parity::kSpace, 6, 2, 12, 0x3D, {9600, 6, 'S', 2}, parity::kEven},
      {38400, parity::kNone, 8, 2, 3, 0x07, {38400, 8, 'N', 2}, parity::kNone},
  };
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    port->set_line(c.speed, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(layer.port_error, 0);
    const Divisor d = registers(uart);
    EXPECT_EQ(d.value, c.divisor);
    EXPECT_EQ(d.line_control, c.line_control);
    EXPECT_EQ(uart.line.line(), c.on_line);
    EXPECT_EQ(port->record().line_speed, c.speed);

    const LineParameters back = port->get_line();
    EXPECT_EQ(layer.port_error, 0);
    EXPECT_EQ(back, (LineParameters{c.speed, c.parity_read_back, c.data_bits, c.stop_bits}));
    EXPECT_EQ(registers(uart).line_control, c.line_control);  // the latch is closed again
    // get_line also stores the parity it read into the record, so after mark the record says odd.
    EXPECT_EQ(port->record().parity, c.parity_read_back);
  }
}

// No set_line comes first, so this also shows that opening a port leaves the speed and format
// already in the UART alone.
TEST_F(ComPortTest, GetLineReadsWhatTheLineHadBeforeTheProgram) {
  add_uart(kCom1, UartType::k16550A, {2400, 7, 'E', 1});
  auto port = open_port(kCom1);
  EXPECT_EQ(port->get_line(), (LineParameters{2400, parity::kEven, 7, 1}));
}

TEST_F(ComPortTest, OutOfRangeLineSettingsLeaveTheUartUntouched) {
  struct Case {
    std::int32_t speed;
    std::uint8_t parity, data_bits, stop_bits;
    std::uint16_t error;
  };
  // The limits are 110 and 115200 inclusive: 109 and 115201 are refused here, while both ends are
  // accepted in the test above. A bad speed gives 8904, a bad parity, data or stop bit count 8901.
  const Case cases[] = {
      {100, 0, 8, 1, 8904}, {109, 0, 8, 1, 8904}, {115201, 0, 8, 1, 8904},
      {0, 0, 8, 1, 8904},   {-9600, 0, 8, 1, 8904}, {9600, 5, 8, 1, 8901},
      {9600, 0, 9, 1, 8901}, {9600, 0, 4, 1, 8901}, {9600, 0, 8, 3, 8901},
  };
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1);
  // Gives every refused case the same known state to be compared with: divisor 48 and line control
  // 0x03.
  port->set_line(2400, parity::kNone, 8, 1);
  // Counted after the valid setting, so that even a brief change that was put back would show at
  // the end.
  const size_t changes = uart.line.line_changes().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    port->set_line(c.speed, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(layer.port_error, c.error);
    const Divisor d = registers(uart);
    EXPECT_EQ(d.value, 48);
    EXPECT_EQ(d.line_control, 0x03);
    EXPECT_EQ(port->record().line_speed, 2400);
  }
  port->set_format(parity::kSpace + 1, 8, 1);
  EXPECT_EQ(layer.port_error, 8901);
  EXPECT_EQ(uart.line.line_changes().size(), changes);
}

// The divisor stays 6, which is 115200 / 19200. Line control becomes 0x1E: 0x02 for 7 data bits,
// 0x04 for two stop bits, 0x18 for even parity.
TEST_F(ComPortTest, SetFormatChangesOnlyTheLineControl) {
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1);
  port->set_line(19200, parity::kNone, 8, 1);
  port->set_format(parity::kEven, 7, 2);
  EXPECT_EQ(layer.port_error, 0);
  const Divisor d = registers(uart);
  EXPECT_EQ(d.value, 6);
  EXPECT_EQ(d.line_control, 0x1E);
  EXPECT_EQ(uart.line.line(), (LineSettings{19200, 7, 'E', 2}));
}

TEST_F(ComPortTest, DetectUartTellsTheFourVariantsAndAnEmptyAddress) {
  struct Case {
    UartType type;
    int expected;
  };
  const Case cases[] = {{UartType::k8250A, uart_type::k8250A},
                        {UartType::k8250B, uart_type::k8250B},
                        {UartType::k16550, uart_type::k16550},
                        {UartType::k16550A, uart_type::k16550A}};
  for (int row = 0; row < 4; ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.expected);
    Port& uart = add_uart(row, c.type);
    EXPECT_EQ(detect_uart(layer, uart.base, true), c.expected);
    EXPECT_EQ(detect_uart(layer, uart.base, false), c.expected);
    // The top two bits of the interrupt identification register show whether the FIFOs are on.
    // Both must read 0 after detection, whichever variant was found.
    EXPECT_EQ(uart.in(reg::kIir) & 0xC0, 0) << "the FIFOs are left off, as found";
  }
  // Rows 0 to 3 received UARTs in the loop; row 4 did not, so nothing answers at its address.
  EXPECT_EQ(detect_uart(layer, layer.port_table[4].base_address, true), uart_type::kNone);
}

TEST_F(ComPortTest, FifoSwitchesOnAndOffAndDetectionKeepsItOn) {
  Port& uart = add_uart(kCom1, UartType::k16550A);
  // These are the receive trigger levels a 16550 offers. The register read below tells only on
  // from off, so the level itself is not checked.
  for (const int level : {1, 4, 8, 14}) {
    SCOPED_TRACE(level);
    set_fifo(layer, uart.base, true, level);
    EXPECT_EQ(uart.in(reg::kIir) & 0xC0, 0xC0);
    EXPECT_EQ(detect_uart(layer, uart.base, false), uart_type::k16550A);
    EXPECT_EQ(uart.in(reg::kIir) & 0xC0, 0xC0);
    set_fifo(layer, uart.base, false, level);
    EXPECT_EQ(uart.in(reg::kIir) & 0xC0, 0);
  }
}

TEST_F(ComPortTest, OpenTakesTheVectorAndTheIrqAndKeepsTheModemLines) {
  Port& uart = add_uart(kCom2);
  // Read before the open, as the open replaces it. IRQ 3 arrives at vector 0x0B, which is 8 + 3.
  const platform::InterruptVector before = m.pc.get_vector(0x0B);
  uart.out(reg::kMcr, 0x02);  // RTS only, as the program before left it
  auto port = open_port(kCom2);
  EXPECT_NE(m.pc.get_vector(0x0B), before);
  EXPECT_EQ(port->record().saved_vector, before);
  EXPECT_EQ(m.in(0x21) & 0x08, 0);  // IRQ 3 unmasked
  EXPECT_EQ(port->record().saved_controller_mask & 0x08, 0x08);
  // All four interrupt sources are on: received data, transmitter empty, line status and modem
  // status.
  EXPECT_EQ(uart.in(reg::kIer), 0x0F);
  // The 0x02 found for RTS plus 0x08 for OUT2, which lets the UART's interrupt through to the
  // controller. DTR stays off, as it was.
  EXPECT_EQ(uart.in(reg::kMcr), 0x0A);
  EXPECT_EQ(port->get_modem(), (ModemLines{false, true}));
  EXPECT_EQ(port->record().slot, 1);
}

TEST_F(ComPortTest, OpenFailuresTakeNothing) {
  struct Case {
    std::uint8_t row;
    std::uint16_t input_size, output_size;
    std::uint16_t error;
  };
  // The sizes lie just outside the limits of 10 and 65521, except 65535, the largest a 16-bit size
  // can hold. The last two opens of this test use the limits themselves and succeed.
  const Case cases[] = {
      {kCom1, 9, 3072, 8901},     {kCom1, 3072, 65522, 8901},
      {kCom1, 65535, 10, 8901},   {10, 3072, 3072, 8900},
      {kCom2, 3072, 3072, 8914},  // nothing at 0x2F8: an empty bus
  };
  add_uart(kCom1);
  // Taken before any attempt, to prove that a refused open unmasks no IRQ.
  const std::uint8_t mask = m.in(0x21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ComPort::open(layer, c.row, c.input_size, c.output_size), nullptr);
    EXPECT_EQ(layer.port_error, c.error);
    EXPECT_EQ(m.pc.get_vector(0x0B), platform::InterruptVector{});
    EXPECT_EQ(m.pc.get_vector(0x0C), platform::InterruptVector{});
    EXPECT_EQ(m.in(0x21), mask);
  }
  EXPECT_EQ(error_text(8914), "Couldn't find a uart at this address");
  // Every slot is still free.
  auto a = open_port(kCom1, 10);
  // The numbers show that no failed case kept a slot: a lost one would push these to 2 and 3. The
  // first port stays open, so the second open, on the same row, gets slot 2.
  EXPECT_EQ(a->record().slot, 1);
  auto b = open_port(kCom1, 65521);
  EXPECT_EQ(b->record().slot, 2);
}

TEST_F(ComPortTest, AFifthPortFindsNoSlot) {
  std::unique_ptr<ComPort> ports[4];
  for (int row = 0; row < 5; ++row) add_uart(row);
  for (std::uint8_t row = 0; row < 4; ++row) {
    ports[row] = open_port(row);
    EXPECT_EQ(ports[row]->record().slot, row + 1);
  }
  // Row 4 has a UART, so the open fails only because four ports are already open.
  EXPECT_EQ(ComPort::open(layer, 4, 3072, 3072), nullptr);
  EXPECT_EQ(layer.port_error, 2911);
  EXPECT_EQ(error_text(layer.port_error), "Can't open port, no slots available");
  // A closed port's slot is the one taken next.
  ports[1]->close(false);
  auto again = open_port(4);
  // Slot 2 was held by row 1, so a slot number says nothing about which row a port is on.
  EXPECT_EQ(again->record().slot, 2);
}

TEST_F(ComPortTest, MovedPortResourcesAreUsed) {
  // Zeros keep what the table already holds, so COM2 still has its usual address, IRQ and vector.
  set_port_resources(layer, kCom2, 0, 0, 0);
  EXPECT_EQ(layer.port_table[kCom2].base_address, 0x2F8);
  EXPECT_EQ(layer.port_table[kCom2].irq_line, 3);
  EXPECT_EQ(layer.port_table[kCom2].vector, 0x0B);
  set_port_resources(layer, 2, 0x2E8, 5, 0x0D);  // COM3 moved, as /A$2E8 /I5 do
  EXPECT_EQ(layer.port_table[2].name, "COM3");
  Port& uart = add_uart(2);
  auto port = open_port(2);
  EXPECT_EQ(m.pc.get_vector(0x0D).context, &layer.slots[0]);  // its slot, where it finds the record
  EXPECT_NE(m.pc.get_vector(0x0D).handler, nullptr);
  // Bit 5 of the controller's mask is clear, so IRQ 5 is open.
  EXPECT_EQ(m.in(0x21) & 0x20, 0);
  uart.deliver("x");
  EXPECT_EQ(port->get_char_timed(1), 'x');
  EXPECT_EQ(layer.port_error, 0);
}

TEST_F(ComPortTest, BytesFlowBothWaysThroughTheRings) {
  for (const UartType type : {UartType::k8250A, UartType::k16550A}) {
    SCOPED_TRACE(static_cast<int>(type));
    const std::uint8_t row = type == UartType::k8250A ? kCom1 : kCom2;
    Port& uart = add_uart(row, type);
    if (type == UartType::k16550A) set_fifo(layer, uart.base, true, 8);
    auto port = open_port(row);
    const std::string text = "The quick brown fox jumps over the lazy dog";
    port->put_string(text);
    EXPECT_EQ(layer.port_error, 0);
    // put_string only queues the text; transmit interrupts carry it out while the machine runs.
    EXPECT_TRUE(run_until([&] { return uart.line.output().size() == text.size(); }));
    EXPECT_EQ(uart.line.take_output(), text);

    EXPECT_FALSE(port->char_ready());
    // 0xFF is also a valid data byte, so only port_error 9900 tells an empty ring from a received
    // 0xFF.
    EXPECT_EQ(port->get_char(), 0xFF);
    EXPECT_EQ(layer.port_error, 9900);
    uart.deliver("abc");
    // On the 16550A the trigger level is 8, so these three bytes do not reach it and come in by
    // the FIFO's timeout interrupt instead.
    EXPECT_TRUE(run_until([&] { return port->record().in_count() == 3; }));
    EXPECT_TRUE(port->char_ready());
    // Positions count from 1 at the oldest byte, and peeking removes nothing: all three bytes are
    // still there to be read below.
    EXPECT_EQ(port->peek_char(1), 'a');
    EXPECT_EQ(port->peek_char(3), 'c');
    EXPECT_EQ(layer.port_error, 0);
    EXPECT_EQ(port->peek_char(4), 0xFF);
    EXPECT_EQ(layer.port_error, 9900);
    EXPECT_EQ(port->get_char(), 'a');
    EXPECT_EQ(port->get_char(), 'b');
    EXPECT_EQ(port->get_char(), 'c');
    EXPECT_EQ(layer.port_error, 0);
    port->close(false);
  }
}

TEST_F(ComPortTest, RingsWrapAround) {
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1, 10);
  std::string received;
  // Five rounds of 7 bytes make 35, more than three times the size of 10, so the ring's end is
  // crossed wherever the first byte was put.
  for (int round = 0; round < 5; ++round) {
    uart.deliver("0123456");
    EXPECT_TRUE(run_until([&] { return port->record().in_count() == 7; }));
    EXPECT_EQ(port->peek_char(7), '6');
    while (port->char_ready()) received.push_back(static_cast<char>(port->get_char()));
  }
  EXPECT_EQ(received, "01234560123456012345601234560123456");
}

TEST_F(ComPortTest, AFullOutputRingRefusesTheByteUntilItDrains) {
  Port& uart = add_uart(kCom1, UartType::k8250A);
  auto port = open_port(kCom1, 10);
  std::string queued;
  for (char c = 'a'; port->transmit_ready(); ++c) {
    port->put_char(static_cast<std::uint8_t>(c));
    ASSERT_EQ(layer.port_error, 0);
    // Counts every byte accepted, which can exceed the 10 left in the ring, since the UART may
    // already have taken some.
    queued.push_back(c);
  }
  port->put_char('!');
  // The refused byte is dropped, not kept for later: the ring still holds 10, and the output below
  // has no '!'.
  EXPECT_EQ(layer.port_error, 8903);
  EXPECT_EQ(port->record().out_count(), 10);
  EXPECT_TRUE(run_until([&] { return uart.line.output().size() == queued.size(); }));
  EXPECT_EQ(uart.line.output(), queued);
  EXPECT_TRUE(port->transmit_ready());
}

// The other end sends one byte at a set time.
struct LateByte : platform::MemoryLine::Peer {
  Micros at;
  bool sent = false;
  explicit LateByte(Micros when) : at(when) {}
  // Once the byte is sent there is no further event to wait for, hence kNever.
  Micros next_deadline() const override { return sent ? platform::kNever : at; }
  void catch_up(Micros now, platform::MemoryLine& line) override {
    // The flag keeps it to one byte however often this is called, and the comparison allows for a
    // call that comes after the set time.
    if (!sent && now >= at) {
      line.send("L");
      sent = true;
    }
  }
};

TEST_F(ComPortTest, GetCharTimedWaitsForTheByteOrTimesOut) {
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1);
  const std::uint32_t start = platform::ticks_at(m.clock.now());
  EXPECT_EQ(port->get_char_timed(5), 0xFF);
  EXPECT_EQ(layer.port_error, 9901);
  const std::uint32_t taken = platform::ticks_at(m.clock.now()) - start;
  // The PC's clock ticks about 18.2 times a second, so 5 seconds are 91 ticks; the range leaves
  // room for where in a tick the wait began.
  EXPECT_GE(taken, 91u);
  EXPECT_LE(taken, 93u);

  LateByte peer(m.clock.now() + 2 * platform::kMicrosPerSecond);
  uart.line.set_peer(&peer);
  EXPECT_EQ(port->get_char_timed(5), 'L');
  EXPECT_EQ(layer.port_error, 0);
  // The byte comes after 2 of the 5 seconds, and the wait must end within a tenth of a second of
  // it, not run on to the timeout.
  EXPECT_LT(m.clock.now(), peer.at + platform::kMicrosPerSecond / 10);
  // The peer is a local of this test, so the line must let go of it before it is destroyed.
  uart.line.set_peer(nullptr);
}

TEST_F(ComPortTest, CarrierDetectFollowsTheModemStatusInterrupt) {
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1);
  EXPECT_TRUE(port->carrier_detect());
  uart.line.set_modem_status(platform::modem::kCts | platform::modem::kDsr);
  // The port learns of the change from an interrupt, so the new state shows only after the machine
  // has run.
  EXPECT_TRUE(run_until([&] { return !port->carrier_detect(); }));
  uart.line.set_modem_status(platform::modem::kDcd);
  EXPECT_TRUE(run_until([&] { return port->carrier_detect(); }));
}

TEST_F(ComPortTest, ModemControlLines) {
  Port& uart = add_uart(kCom1);
  auto port = open_port(kCom1);
  struct Step {
    void (*act)(ComPort&);
    bool dtr, rts;
  };
  // Each step starts from what the one before left, so set_dtr and set_rts are seen to change
  // their own line and keep the other.
  const Step steps[] = {
      {[](ComPort& p) { p.set_modem(false, false); }, false, false},
      {[](ComPort& p) { p.set_dtr(true); }, true, false},
      {[](ComPort& p) { p.set_rts(true); }, true, true},
      {[](ComPort& p) { p.set_dtr(false); }, false, true},
      {[](ComPort& p) { p.set_modem(true, false); }, true, false},
  };
  for (const Step& s : steps) {
    s.act(*port);
    EXPECT_EQ(port->get_modem(), (ModemLines{s.dtr, s.rts}));
    EXPECT_EQ(uart.line.dtr(), s.dtr);
    EXPECT_EQ(uart.line.rts(), s.rts);
    EXPECT_EQ(uart.in(reg::kMcr) & 0x08, 0x08);  // OUT2 keeps the interrupt line open
  }
}

TEST_F(ComPortTest, BreakFollowsWhatWasQueuedAndTheLineGoesOn) {
  Port& uart = add_uart(kCom1, UartType::k8250A);
  auto port = open_port(kCom1);
  port->set_line(9600, parity::kEven, 7, 1);
  port->put_string("ab");
  port->send_break();
  EXPECT_EQ(layer.port_error, 0);
  // The break falls after 2 bytes of output. Nothing here waits for "ab" to leave, so send_break
  // itself has to let the queue drain first.
  EXPECT_EQ(uart.line.breaks(), std::vector<size_t>{2});
  // The break bit, 0x40, is clear again and the 7-bit even format is intact.
  EXPECT_EQ(registers(uart).line_control, 0x1A);
  port->put_char('c');
  EXPECT_TRUE(run_until([&] { return uart.line.output().size() == 3; }));
  EXPECT_EQ(uart.line.output(), "abc");
}

TEST_F(ComPortTest, CloseGivesBackTheVectorAndLeavesOrDropsTheModemLines) {
  struct Case {
    bool drop_dtr;
    std::uint8_t modem_control;
  };
  for (const Case c : {Case{false, 0x03}, Case{true, 0x00}}) {
    SCOPED_TRACE(c.drop_dtr);
    const std::uint8_t row = c.drop_dtr ? 2 : kCom1;  // COM3 shares COM1's IRQ and vector
    Port& uart = add_uart(row);
    // A recognisable handler and context, so that putting back an empty vector would not pass for
    // restoring the owner's.
    const platform::InterruptVector owner{[](void*) {}, &uart};
    m.pc.set_vector(0x0C, owner);
    const std::uint8_t mask = m.in(0x21);
    auto port = open_port(row);
    port->set_modem(true, true);
    port->close(c.drop_dtr);
    EXPECT_EQ(layer.port_error, 0);
    // OUT2 is dropped in both cases, which cuts the UART off from the controller; keeping the
    // modem lines leaves only DTR and RTS, 0x03.
    EXPECT_EQ(uart.in(reg::kMcr), c.modem_control);
    EXPECT_EQ(uart.line.dtr(), !c.drop_dtr);
    EXPECT_EQ(uart.line.rts(), !c.drop_dtr);
    EXPECT_EQ(uart.in(reg::kIer), 0);
    EXPECT_EQ(m.pc.get_vector(0x0C), owner);
    EXPECT_EQ(m.in(0x21), mask);
    port.reset();  // the object goes without touching the UART again
    EXPECT_EQ(uart.in(reg::kMcr), c.modem_control);
  }
}

TEST_F(ComPortTest, CloseMasksOnlyItsOwnIrq) {
  Port& com1 = add_uart(kCom1);
  Port& com2 = add_uart(kCom2);
  auto first = open_port(kCom1);
  auto second = open_port(kCom2);
  first->close(false);
  // The first port opened while IRQ 3 was still masked. Writing its saved mask back whole would
  // mask IRQ 3 again and silence the second port, so close may change only its own bit.
  EXPECT_EQ(m.in(0x21) & 0x18, 0x10);  // IRQ 4 masked, IRQ 3 still open
  com2.deliver("z");
  EXPECT_EQ(second->get_char_timed(1), 'z');
  EXPECT_EQ(com1.in(reg::kIer), 0);
}

TEST_F(ComPortTest, ProgramEndClosesOpenPortsDroppingDtr) {
  Port& com1 = add_uart(kCom1);
  Port& com2 = add_uart(kCom2);
  auto first = open_port(kCom1);
  auto second = open_port(kCom2);
  second->close(false);
  // Raised by hand after the close, so that a close at program end that touched this UART would be
  // seen.
  com2.out(reg::kMcr, 0x03);
  close_ports_at_end(layer);
  EXPECT_EQ(com1.in(reg::kMcr), 0);
  EXPECT_FALSE(com1.line.dtr());
  EXPECT_EQ(m.pc.get_vector(0x0C), platform::InterruptVector{});
  // Slot 0 marks a closed port, which is how the owner's later close can tell that the work is
  // done.
  EXPECT_EQ(first->record().slot, 0);
  EXPECT_EQ(com2.in(reg::kMcr), 0x03);  // a closed port is left alone
  first->close(false);                  // the owner's own close finds nothing left to do
  EXPECT_EQ(com1.in(reg::kMcr), 0);
}

TEST_F(ComPortTest, EndingALayerClosesItsOpenPorts) {
  Port& uart = add_uart(kCom1);
  auto other = std::make_unique<PortLayer>(m.pc);
  auto port = ComPort::open(*other, kCom1, 3072, 3072);
  ASSERT_NE(port, nullptr);
  // The port object outlives its layer here, and its record must still be readable afterwards.
  other.reset();
  EXPECT_EQ(uart.in(reg::kMcr), 0);
  EXPECT_EQ(m.pc.get_vector(0x0C), platform::InterruptVector{});
  EXPECT_EQ(port->record().slot, 0);
}

// The close at program end is a step of the platform's exit path: after a
// signal it runs at the next poll point, before the process ends by it. A
// hook registered before the port opened runs after the layer's step and
// reports what the line shows then, from the child process the signal ends.
int report_fd = -1;
// The hook is registered with no context, so it finds the UART and the descriptor through globals.
Port* reported_uart = nullptr;

void report_line(void*) {
  const std::string seen = std::string(reported_uart->line.dtr() ? "DTR" : "no DTR") +
                           (reported_uart->line.rts() ? ", RTS" : ", no RTS");
  [[maybe_unused]] const ssize_t n = write(report_fd, seen.data(), seen.size());
}

TEST_F(ComPortTest, AnEndingSignalClosesOpenPortsOnTheProgramsThreadDroppingDtr) {
  Port& uart = add_uart(kCom1);
  testing_support::ForkedChild child(report_fd, [&] {
    reported_uart = &uart;
    platform::add_exit_hook({report_line, nullptr, nullptr, nullptr});
    auto port = open_port(kCom1);
    raise(SIGTERM);  // only noted: the port is still open
    // Exit code 2 means the port was closed too early, inside the signal handler; 3 below means
    // the poll point did not end the process. Either fails the check for an end by SIGTERM.
    if (port->record().slot == 0 || !uart.line.dtr()) _exit(2);
    port->char_ready();  // a poll point
    _exit(3);            // not reached
  });
  int status = 0;
  // finish comes first because it fills in status as well as returning what the hook wrote.
  EXPECT_EQ(child.finish(status), "no DTR, no RTS");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(PortErrors, Texts) {
  struct Case {
    std::uint16_t code;
    const char* text;
  };
  // The last three have no text of their own and get the common one; 8915 is just past 8914, which
  // an earlier test shows is known.
  const Case cases[] = {
      {0, "Success"},
      {1900, "Failed to open file"},
      {2900, "Insufficient memory"},
      {2911, "Can't open port, no slots available"},
      {8901, "General out-of-range error"},
      {8903, "Transmit buffer overflow"},
      {8904, "Bad baud rate specified (must be 110 < Baud < 11520)"},
      {8905, "Invalid argument"},
      {8909, "Int14 recieved failed"},
      {9900, "Get failed (buffer is empty)"},
      {9901, "Timed out waiting for operation"},
      {9920, "Modem response - CONNECT 2400"},
      {1, "Unknown error code"},
      {8915, "Unknown error code"},
      {65535, "Unknown error code"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace kvlink::testing
