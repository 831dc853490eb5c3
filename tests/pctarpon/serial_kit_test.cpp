/*
 * Drives the serial port kit against a simulated UART and line, checking return codes, ring
 * limits, receive filters, holding and flushing. Most tests open COM1 through KitRun with 16-byte
 * rings, so a short string is enough to fill one. Bytes move only as simulated time passes, so a
 * test sends or queues data, runs the clock, and then looks at the ring, the status bits or the
 * line's output. One test goes through the driver's own larger rings instead.
 */
#include "pctarpon/line/serial_kit.h"

#include <string>

#include <gtest/gtest.h>

#include "line_fixture.h"

namespace pctarpon {
namespace {

// The kit counts ports from 0.
constexpr int kCom1 = 0;

// COM1 opened through the kit alone, with small rings.
struct KitRun : LineRun {
  static constexpr int kCapacity = 16;
  // Ring storage handed to kit_open_port; as members, the arrays stay in place for as long as the
  // run uses the port.
  std::uint8_t receive[kCapacity]{};
  std::uint8_t transmit[kCapacity]{};

  // The order matters: the port must be open before its format or interrupts can be set. The chain
  // stops at the first step that fails, so false means the port may be only partly set up.
  bool open_kit() {
    return kit_open_port(t, kCom1, kit_dtr | kit_rts, true, receive, kCapacity, transmit,
                         kCapacity) == kit_ok &&
           kit_set_line_format(t, kCom1, 9600, kit_parity_none, 1, 8) == kit_ok &&
           kit_enable_interrupts(t, kCom1, true, true) == kit_ok;
  }

  // Lets half a second pass first so that sent bytes can arrive; at 9600 bit/s that is time for
  // about 480 characters. It then reads until the kit returns a negative code. The result is held
  // in an int, so a byte of 255 is not mistaken for the end.
  std::string take_all() {
    run_for(0.5);
    std::string got;
    for (int c; (c = kit_take_byte(t, kCom1)) >= 0;) got += static_cast<char>(c);
    return got;
  }

  int put(const std::string& text) {
    return kit_put_block(t, kCom1, reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<int>(text.size()));
  }
};

TEST(SerialKit, OpenRefusesWhatItCannotServe) {
  KitRun r;
  std::uint8_t ring[4];
  EXPECT_EQ(kit_open_port(r.t, 2, 0, true, ring, 4, ring, 4), kit_bad_port);
  EXPECT_EQ(kit_open_port(r.t, -1, 0, true, ring, 4, ring, 4), kit_bad_port);
  EXPECT_EQ(kit_open_port(r.t, kCom1, 0, true, ring, 32001, ring, 4), kit_bad_capacity);
  EXPECT_EQ(kit_open_port(r.t, kCom1, 0, true, ring, 4, ring, 32001), kit_bad_capacity);
  // Port 1 is a valid number, but this machine has no UART there, which gives a different code
  // from a number out of range. None of these refusals may leave COM1 marked open, since open_kit
  // must still succeed next.
  EXPECT_EQ(kit_open_port(r.t, 1, 0, true, ring, 4, ring, 4), kit_no_uart);
  ASSERT_TRUE(r.open_kit());
  EXPECT_EQ(kit_open_port(r.t, kCom1, 0, true, ring, 4, ring, 4), kit_already_open);
  EXPECT_EQ(kit_set_line_format(r.t, kCom1, 0, kit_parity_none, 1, 8), kit_bad_format);
  EXPECT_EQ(kit_set_line_format(r.t, kCom1, 19200, kit_parity_none, 1, 8), kit_bad_format);
  // An accepted speed must reach the line itself, not just return kit_ok.
  EXPECT_EQ(kit_set_line_format(r.t, kCom1, 110, kit_parity_none, 1, 8), kit_ok);
  EXPECT_EQ(r.line.line().bits_per_second, 110);
  EXPECT_EQ(kit_set_filter(r.t, kCom1, 3, 0, filter_drop), kit_bad_slot);
}

// No port is opened here. Kit results that carry a byte or status bits are non-negative, so a
// negative value is what tells a caller of failure; the tests do not fix which code it is.
TEST(SerialKit, EveryOperationOnAPortNotOpenFails) {
  KitRun r;
  std::uint8_t byte = 0;
  for (const int port : {kCom1, 1, 2, -1}) {
    SCOPED_TRACE(port);
    EXPECT_LT(kit_close_port(r.t, port), 0);
    EXPECT_LT(kit_set_dtr(r.t, port, true), 0);
    EXPECT_LT(kit_set_rts(r.t, port, true), 0);
    EXPECT_LT(kit_enable_interrupts(r.t, port, true, true), 0);
    EXPECT_LT(kit_clear_receive_count(r.t, port), 0);
    EXPECT_LT(kit_flush(r.t, port, kit_flush_receive), 0);
    EXPECT_LT(kit_set_line_format(r.t, port, 9600, 0, 1, 8), 0);
    EXPECT_LT(kit_set_filter(r.t, port, 0, 0, filter_drop), 0);
    EXPECT_LT(kit_filter_seen(r.t, port, 0), 0);
    EXPECT_LT(kit_hold_transmit(r.t, port), 0);
    EXPECT_LT(kit_release_transmit(r.t, port), 0);
    EXPECT_LT(kit_put_byte(r.t, port, 'x'), 0);
    EXPECT_LT(kit_put_block(r.t, port, &byte, 1), 0);
    EXPECT_LT(kit_take_byte(r.t, port), 0);
    EXPECT_LT(kit_status(r.t, port), 0);
    EXPECT_LT(kit_modem_status(r.t, port), 0);
  }
}

TEST(SerialKit, FilterActionsAndSeenFlags) {
  KitRun r;
  ASSERT_TRUE(r.open_kit());
  kit_set_filter(r.t, kCom1, 0, 'a', filter_drop);
  kit_set_filter(r.t, kCom1, 1, 'b', filter_remember_and_drop);
  kit_set_filter(r.t, kCom1, 2, 'c', filter_remember_and_keep);
  // 'a' and 'b' are taken out and 'c' passes, leaving "xyzc"; only the slots for 'b' and 'c'
  // remember a match.
  r.line.send("xaybzc");
  EXPECT_EQ(r.take_all(), "xyzc");
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 0), 0);  // drop remembers nothing
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 1), 1);
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 2), 1);

  // Clear resets the flag only; setting a slot resets it too.
  kit_set_filter(r.t, kCom1, 1, 0, filter_clear);
  kit_set_filter(r.t, kCom1, 2, 'c', filter_off);
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 1), 0);
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 2), 0);
  // Slot 1 still drops 'b' and sets its flag again, because clearing kept its character and action
  // despite the 0 passed. Slot 2 is off, so 'c' passes unremembered.
  r.line.send("bc");
  EXPECT_EQ(r.take_all(), "c");
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 1), 1);
  EXPECT_EQ(kit_filter_seen(r.t, kCom1, 2), 0);
}

// Twenty bytes arrive for 16 places. The oldest are kept and the last four are lost, and once the
// ring is emptied reception carries on as before.
TEST(SerialKit, AFullReceiveRingLosesTheBytesThatFollow) {
  KitRun r;
  ASSERT_TRUE(r.open_kit());
  r.line.send("0123456789abcdefLOST");
  r.run_for(0.5);
  const int status = kit_status(r.t, kCom1);
  EXPECT_TRUE(status & kit_status_receive_full);
  EXPECT_TRUE(status & kit_status_bytes_lost);
  EXPECT_EQ(r.take_all(), "0123456789abcdef");
  EXPECT_TRUE(kit_status(r.t, kCom1) & kit_status_receive_empty);
  r.line.send("more");
  EXPECT_EQ(r.take_all(), "more");
}

TEST(SerialKit, HeldOutputWaitsAndAFullHeldRingRefusesAtOnce) {
  KitRun r;
  ASSERT_TRUE(r.open_kit());
  ASSERT_EQ(kit_hold_transmit(r.t, kCom1), kit_ok);
  EXPECT_EQ(r.put("0123456789abcdef"), kit_ok);
  // A held ring cannot drain, so waiting for room would be pointless: the refusal must come
  // without the clock moving. The refused 'X' must not show up in the output after release.
  const Micros start = r.clock.now();
  EXPECT_EQ(kit_put_byte(r.t, kCom1, 'X'), kit_transmit_full);
  EXPECT_EQ(r.clock.now(), start);
  EXPECT_TRUE(kit_status(r.t, kCom1) & kit_status_transmit_held);
  r.run_for(1.0);
  EXPECT_EQ(r.line.output(), "");
  ASSERT_EQ(kit_release_transmit(r.t, kCom1), kit_ok);
  r.run_for(1.0);
  EXPECT_EQ(r.line.take_output(), "0123456789abcdef");
  EXPECT_TRUE(kit_status(r.t, kCom1) & kit_status_transmit_empty);
}

// Here output is not held, so the kit waits for room before it gives up. The put call itself moves
// the simulated clock, by between 1.5 and 3 seconds.
TEST(SerialKit, ARingThatCannotDrainRefusesAfterAWhile) {
  KitRun r;
  ASSERT_TRUE(r.open_kit());
  r.line.set_output_limit(0);  // the other end takes nothing
  const std::string text(KitRun::kCapacity + 300, 'z');  // more than the UART holds
  const Micros start = r.clock.now();
  EXPECT_EQ(r.put(text), kit_transmit_full);
  EXPECT_GT(r.seconds_since(start), 1.5);
  EXPECT_LT(r.seconds_since(start), 3.0);
}

TEST(SerialKit, LongOutputGoesOutWholeAndInOrder) {
  LineRun r;  // the driver's own rings, 3998 bytes
  r.t.transfer_settings.line_speed = 9600;
  ASSERT_TRUE(r.open());
  std::string text;
  // The repeating alphabet makes a lost, doubled or swapped byte show up in the comparison.
  for (int i = 0; i < 3998; ++i) text += static_cast<char>('A' + i % 26);
  EXPECT_EQ(line_write(r.t, reinterpret_cast<const std::uint8_t*>(text.data()), 3998), 3998);
  r.run_for(4.0);  // 3998 characters at 9600 bit/s take 4.2 s
  EXPECT_LT(r.line.output().size(), text.size());
  r.run_for(1.0);
  ASSERT_EQ(r.line.output().size(), text.size());
  // Compared as a bool so that a failure does not print two strings of 3998 characters.
  EXPECT_TRUE(r.line.output() == text);
}

TEST(SerialKit, FlushEmptiesTheChosenRings) {
  KitRun r;
  ASSERT_TRUE(r.open_kit());
  r.line.send("in");
  r.run_for(0.1);
  // Held before anything is queued; otherwise the UART could take "out" from the ring before the
  // flush, and the test would prove nothing.
  kit_hold_transmit(r.t, kCom1);
  r.put("out");
  EXPECT_EQ(kit_flush(r.t, kCom1, kit_flush_receive), kit_ok);
  EXPECT_EQ(kit_take_byte(r.t, kCom1), kit_receive_empty);
  EXPECT_FALSE(kit_status(r.t, kCom1) & kit_status_transmit_empty);
  EXPECT_EQ(kit_flush(r.t, kCom1, kit_flush_transmit), kit_ok);
  EXPECT_TRUE(kit_status(r.t, kCom1) & kit_status_transmit_empty);
  kit_release_transmit(r.t, kCom1);
  r.run_for(0.5);
  EXPECT_EQ(r.line.output(), "");
}

}  // namespace
}  // namespace pctarpon
