// Receive flow control on the UART models, with and without a FIFO: XON and
// XOFF both ways, and the DTR and RTS lines as the UART's line side sees them.
#include <gtest/gtest.h>

#include <string>

#include "kvlink/port/uart_detect.h"
#include "port_fixture.h"

namespace kvlink::testing {
namespace {

constexpr std::uint8_t kCom1 = 0;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Letters only: nothing in it reads as XON or XOFF.
std::string text_of(size_t n, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

class FlowControlTest : public PortTest, public ::testing::WithParamInterface<UartType> {
 protected:
  FlowControlTest() : uart(add_uart(kCom1, GetParam())) {
    if (GetParam() == UartType::k16550A) set_fifo(layer, uart.base, true, 8);
    port = open_port(kCom1);
  }

  // The other end sends `n` more bytes; they are all in the ring afterwards.
  void receive(size_t n) {
    const size_t expected = port->record().in_count() + n;
    uart.deliver(text_of(n, sent));
    sent += n;
    ASSERT_TRUE(run_until([&] { return port->record().in_count() == expected; }));
  }

  // Reads until `left` bytes are waiting, checking they come in order.
  void read_down_to(std::uint16_t left) {
    while (port->record().in_count() > left) {
      ASSERT_EQ(port->get_char(), static_cast<std::uint8_t>(text_of(1, read)[0]));
      ++read;
    }
  }

  // What went out on the line once the transmitter has had time to send it.
  std::string line_output() {
    run_for(5000);
    return uart.line.output();
  }

  Port& uart;
  std::unique_ptr<ComPort> port;
  size_t sent = 0;
  size_t read = 0;
};

TEST_P(FlowControlTest, ReceivedXoffHoldsTheTransmitterAndXonRestartsIt) {
  port->set_xon_xoff(1536, 1200);
  uart.deliver("\x93");  // XOFF with the top bit set
  EXPECT_TRUE(run_until([&] { return port->record().remote_xoff; }));
  port->put_string("held");
  EXPECT_EQ(line_output(), "");
  uart.deliver("\x11");
  EXPECT_TRUE(run_until([&] { return uart.line.output() == "held"; }));
  EXPECT_FALSE(port->char_ready()) << "flow control characters are not stored";
}

// A bare XOFF that line noise made in a transfer (the host escapes both
// characters there) has no XON to follow it: it holds what we send for
// 5 seconds, and each further XOFF holds for as long again.
TEST_P(FlowControlTest, AnXoffWithoutXonHoldsOutputForAtMostFiveSeconds) {
  port->set_xon_xoff(1536, 1200);
  port->set_xon_xoff_whole_byte(true);
  // The program waits for bytes as it would for an acknowledgement.
  const auto wait = [&](double seconds) {
    const auto end = m.clock.now() + static_cast<platform::Micros>(seconds * platform::kMicrosPerSecond);
    while (m.clock.now() < end) port->char_ready();
  };
  for (const std::string held : {"ack", "again"}) {
    const std::string before = uart.line.output();
    uart.deliver("\x13");
    ASSERT_TRUE(run_until([&] { return port->record().remote_xoff; }));
    port->put_string(held);
    wait(4.8);
    EXPECT_EQ(uart.line.output(), before) << "sent while held";
    wait(0.4);
    EXPECT_TRUE(run_until([&] { return uart.line.output() == before + held; })) << uart.line.output();
    EXPECT_FALSE(port->record().remote_xoff);
  }
}

// A transfer's 8-bit data holds 0x91 and 0x93: matched whole, only the
// bare characters are flow control.
TEST_P(FlowControlTest, MatchedWholeTheCharactersWithTheTopBitAreData) {
  port->set_xon_xoff(1536, 1200);
  port->set_xon_xoff_whole_byte(true);
  uart.deliver("\x93\x91");
  EXPECT_TRUE(run_until([&] { return port->record().in_count() == 2; }));
  EXPECT_FALSE(port->record().remote_xoff);
  uart.deliver("\x13");
  EXPECT_TRUE(run_until([&] { return port->record().remote_xoff; }));
  EXPECT_EQ(port->record().in_count(), 2);
  port->set_xon_xoff_whole_byte(false);
  uart.deliver("\x91");
  EXPECT_TRUE(run_until([&] { return !port->record().remote_xoff; }));
  EXPECT_EQ(port->record().in_count(), 2);
}

// The XON goes out from the reading side; on a line that takes it at once,
// the transmitter's interrupt comes while it is being written, and what is
// sent next must still go out.
TEST_P(FlowControlTest, OnAFastLineWhatFollowsTheXonGoesOut) {
  Port& fast = add_uart(1, GetParam(), {115200, 8, 'N', 1}, false);
  if (GetParam() == UartType::k16550A) set_fifo(layer, fast.base, true, 8);
  std::unique_ptr<ComPort> fast_port = open_port(1);
  fast_port->set_xon_xoff(1536, 1200);
  fast.deliver(text_of(1537));
  ASSERT_TRUE(run_until([&] { return fast_port->record().in_count() == 1537; }));
  while (fast_port->record().in_count() >= 1200) fast_port->get_char();
  fast_port->put_string("ack");
  EXPECT_TRUE(run_until([&] { return fast.line.output() == std::string({kXoff, kXon}) + "ack"; },
                        platform::kMicrosPerSecond))
      << fast.line.output().size() << " bytes went out";
}

TEST_P(FlowControlTest, WithoutXonXoffTheCharactersAreData) {
  uart.deliver("\x13\x93\x11");
  EXPECT_TRUE(run_until([&] { return port->record().in_count() == 3; }));
  port->put_string("free");
  EXPECT_TRUE(run_until([&] { return uart.line.output() == "free"; }));
}

TEST_P(FlowControlTest, XoffAtTheThresholdAndXonBelowTheResumeLevel) {
  port->set_xon_xoff(1536, 1200);
  receive(1536);
  EXPECT_EQ(line_output(), "");
  receive(1);  // the 1537th byte
  EXPECT_EQ(line_output(), std::string(1, kXoff));
  receive(63);
  EXPECT_EQ(line_output(), std::string(1, kXoff)) << "one XOFF only";
  read_down_to(1200);
  EXPECT_EQ(line_output(), std::string(1, kXoff));
  read_down_to(1199);
  EXPECT_EQ(line_output(), std::string({kXoff, kXon}));
  read_down_to(0);
  EXPECT_EQ(line_output(), std::string({kXoff, kXon}));
}

TEST_P(FlowControlTest, AnXonOwedWhileTheTransmitterIsBusyGoesOutNextAndWhole) {
  port->set_xon_xoff(1536, 1200);
  receive(1537);
  EXPECT_EQ(line_output(), std::string(1, kXoff));
  // A long block is on its way out when the ring falls below the resume
  // level: the XON must not overwrite a byte of it, and must not wait for
  // all of it either.
  const std::string block = text_of(200);
  port->put_string(block.c_str());
  run_for(2000);  // a couple of characters are on the line
  read_down_to(1199);
  run_for(platform::kMicrosPerSecond);
  const std::string out = uart.line.output();
  ASSERT_EQ(out.size(), 1 + block.size() + 1) << "nothing lost";
  const size_t xon = out.find(kXon);
  ASSERT_NE(xon, std::string::npos);
  EXPECT_LT(xon, block.size() / 2) << "the XON goes ahead of the waiting block";
  std::string data = out.substr(1);
  data.erase(data.find(kXon), 1);
  EXPECT_EQ(data, block);
}

TEST_P(FlowControlTest, ModemLinesDropAtTheThresholdAndRiseBelowTheResumeLevel) {
  struct Case {
    bool dtr, rts;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.dtr * 2 + c.rts);
    port->set_hw_flow(c.dtr, c.rts, 1536, 1200);
    EXPECT_EQ(layer.port_error, 0);
    receive(1536);
    EXPECT_TRUE(uart.line.dtr());
    EXPECT_TRUE(uart.line.rts());
    receive(1);
    EXPECT_EQ(uart.line.dtr(), !c.dtr);
    EXPECT_EQ(uart.line.rts(), !c.rts);
    receive(20);
    read_down_to(1200);
    EXPECT_EQ(uart.line.dtr(), !c.dtr);
    EXPECT_EQ(uart.line.rts(), !c.rts);
    read_down_to(1199);
    EXPECT_TRUE(uart.line.dtr());
    EXPECT_TRUE(uart.line.rts());
    read_down_to(0);
  }
  EXPECT_EQ(line_output(), "");
}

TEST_P(FlowControlTest, BothKindsTogetherAsTheProgramSetsThem) {
  port->set_xon_xoff(1536, 1200);
  port->set_hw_flow(true, true, 1536, 1200);
  receive(1537);
  EXPECT_EQ(line_output(), std::string(1, kXoff));
  EXPECT_FALSE(uart.line.dtr());
  EXPECT_FALSE(uart.line.rts());
  read_down_to(1199);
  EXPECT_EQ(line_output(), std::string({kXoff, kXon}));
  EXPECT_TRUE(uart.line.dtr());
  EXPECT_TRUE(uart.line.rts());
  // A line the program drops itself stays down when reading goes on.
  port->set_dtr(false);
  read_down_to(0);
  EXPECT_FALSE(uart.line.dtr());
}

TEST_P(FlowControlTest, AFullRingLosesWhatFollows) {
  port->close(false);
  port = open_port(kCom1, 10);
  uart.deliver(text_of(15));
  EXPECT_TRUE(run_until([&] { return uart.line.input_waiting() == 0; }));
  run_for(100'000);
  EXPECT_EQ(port->record().in_count(), 10);
  read_down_to(0);
}

TEST_P(FlowControlTest, ThresholdsOutOfRangeChangeNothing) {
  struct Case {
    std::uint16_t stop_at, resume_at, error;
  };
  const Case cases[] = {
      {4000, 1200, 8901}, {3073, 1200, 8901}, {9, 9, 8901},      {1536, 9, 8901},
      {1536, 1537, 8901}, {3072, 10, 0},      {10, 10, 0},       {1536, 1200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at * 10000 + c.resume_at);
    port->set_xon_xoff(2000, 1000);
    port->set_hw_flow(true, false, 2000, 1000);
    port->set_xon_xoff(c.stop_at, c.resume_at);
    EXPECT_EQ(layer.port_error, c.error);
    port->set_hw_flow(true, false, c.stop_at, c.resume_at);
    EXPECT_EQ(layer.port_error, c.error);
    const bool taken = c.error == 0;
    const PortRecord& r = port->record();
    EXPECT_EQ(r.xoff_at, taken ? c.stop_at : 2000);
    EXPECT_EQ(r.xon_at, taken ? c.resume_at : 1000);
    EXPECT_EQ(r.hw_stop_at, taken ? c.stop_at : 2000);
    EXPECT_EQ(r.hw_resume_at, taken ? c.resume_at : 1000);
  }
  port->set_hw_flow(false, false, 1536, 1200);
  EXPECT_EQ(layer.port_error, 8905);
  EXPECT_EQ(port->record().hw_flow_lines, 1);
}

INSTANTIATE_TEST_SUITE_P(Uarts, FlowControlTest,
                         ::testing::Values(UartType::k8250A, UartType::k16550A),
                         [](const auto& test) {
                           return test.param == UartType::k8250A ? std::string("NoFifo")
                                                                 : std::string("Fifo");
                         });

}  // namespace
}  // namespace kvlink::testing
