// The B+ exchange: our + packet on the wire byte for byte, the combination
// of both sides' parameters, and the line-speed defaults of our offer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine_fixture.h"
#include "kvlink/bplus/parameters.h"

namespace kvlink::testing {
namespace {

using test_host::ack;
using test_host::frame;

// Turns the engine's table, indexed by byte value, into a set that can be compared with the
// expected ones. An entry that is not zero counts as escaped, whatever its value.
std::set<std::uint8_t> escaped_set(const EscapeTable& table) {
  std::set<std::uint8_t> out;
  for (int c = 0; c < 256; ++c)
    if (table[static_cast<size_t>(c)] != 0) out.insert(static_cast<std::uint8_t>(c));
  return out;
}

// A host + packet: the type byte and the given bytes 1 onwards.
std::string plus(std::initializer_list<int> bytes) {
  std::string body = "+";
  // The list starts at body byte 1, behind the type byte: plus({1, 5, 8, 1}) puts 5 at byte 2, the
  // window byte, 8 at byte 3, the block units, and 1 at byte 4, the check byte. Values from 0x80
  // up keep their low eight bits.
  for (int b : bytes) body += static_cast<char>(b);
  return body;
}

class PlusExchange : public EngineTest {
 protected:
  // The host's + packet arrives as the first packet after the ENQ; ours
  // answers it. The host acknowledges ours unless told otherwise.
  void exchange(const std::string& host_body, bool host_acknowledges = true) {
    // The handler must be in place before the packet is delivered, because the host answers as
    // soon as it takes an event off the line. A refused packet gets a NAK each time it comes.
    host.on_event = [host_acknowledges](ScriptedHost& h, const Event& e) {
      if (e.kind == Event::kPacket) h.send(host_acknowledges ? ack(e.digit) : "\x15");
      if (e.kind == Event::kEnq) h.send(ack(1));
    };
    // The host's + packet goes under the checksum in every case, since the CRC can only be agreed
    // by this exchange.
    uart.deliver(frame(1, host_body, false));
    // The engine must hold the host's packet before exchange_parameters can answer it. A failed
    // ASSERT leaves only this helper, and the test body goes on to its own checks.
    ASSERT_TRUE(t->await_packet(false, false));
    t->exchange_parameters();
    settle();
  }
};

TEST_F(PlusExchange, OurPlusPacketGoesByteForByteWithEveryControlEscaped) {
  set_line_speed_defaults(link, 9600);
  exchange(plus({1, 1, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  ASSERT_EQ(host.packets().size(), 1u);
  // The length is given because the body holds zero bytes: without it the string would end after
  // six bytes, at the first \x00.
  const std::string body("+\x01\x02\x08\x01\x01\x00" "\x14\x00\xD4\x00\x00\x00\x00\x00" "\x01\x00\x01", 18);
  EXPECT_EQ(host.packets()[0].body, body);
  // The check covers the digit, the unescaped body and ETX. The digit is 2 because our packet
  // follows the host's number 1.
  const char check = static_cast<char>(test_host::checksum("2" + body + "\x03"));
  // A check below 0x20 would travel as DLE and a letter, and the expected wire below, which
  // appends it bare, would not match.
  ASSERT_GE(static_cast<std::uint8_t>(check), 0x20) << "this check goes as is";
  // Each control goes as DLE and the byte plus 0x40: 0x14 becomes DLE 'T' and 0x00 becomes DLE
  // '@', while 0xD4 is no control and goes bare. The literals are split after \x10 because a
  // following A or B would be read as more hex digits of the escape.
  const std::string wire = std::string("\x10" "B2+") + "\x10" "A" "\x10" "B" "\x10" "H" "\x10" "A" "\x10" "A" "\x10" "@" +
                           "\x10" "T" "\x10" "@" "\xD4" "\x10" "@" "\x10" "@" "\x10" "@" "\x10" "@" "\x10" "@" +
                           "\x10" "A" "\x10" "@" "\x10" "A" "\x03" + check;
  EXPECT_EQ(host.packets()[0].wire, wire);
  EXPECT_TRUE(link.plus_mode);
}

TEST(OurPlusPacket, OffersTheBlockUnitsOfTheLineSpeed) {
  LinkState link;
  set_line_speed_defaults(link, 1200);
  const PlusPacket p = our_plus_packet(link);
  EXPECT_EQ(p[3], 4);
  // Bytes 7 to 14 are the escape mask, the highest bit standing for the lowest character. 0x14 in
  // the first byte sets bits 3 and 5, so 0x03 and 0x05; 0xD4 in the third gives 0x10, 0x11, 0x13
  // and 0x15. These are the default escapes.
  EXPECT_EQ(std::string(p.begin() + 7, p.begin() + 15), std::string("\x14\x00\xD4\x00\x00\x00\x00\x00", 8));
}

struct Combination {
  const char* name;
  std::int32_t line_speed;
  std::string host_body;
  std::uint16_t window, block_size;
  bool crc, resume;
  // Cases that leave this out expect the default escapes; only a host mask that names further
  // characters changes the set.
  std::set<std::uint8_t> escaped = test_host::default_escapes();
};

class Combinations : public PlusExchange, public ::testing::WithParamInterface<Combination> {};

TEST_P(Combinations, BothSidesParametersCombineAsTheRulesSay) {
  const Combination& c = GetParam();
  set_line_speed_defaults(link, c.line_speed);
  exchange(c.host_body);
  EXPECT_TRUE(link.plus_mode);
  EXPECT_EQ(link.window, c.window);
  EXPECT_EQ(link.block_size, c.block_size);
  EXPECT_EQ(link.crc_mode, c.crc);
  EXPECT_EQ(link.resume_allowed, c.resume);
  EXPECT_EQ(escaped_set(link.escape_table), c.escaped);
  // What the host's mask adds goes into the escape table alone; the mask we offer keeps its
  // default value.
  EXPECT_EQ(link.escape_mask, default_escape_mask);

  // The next packet carries the agreed check and escapes.
  host.crc = c.crc;
  // All 256 byte values follow the type byte, so each entry of the combined escape table shows on
  // the wire.
  std::string data = "N";
  for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  queue(data);
  settle();
  ASSERT_EQ(host.packets().size(), 2u);
  EXPECT_EQ(host.packets()[1].wire, frame(3, data, c.crc, c.escaped));
}

std::set<std::uint8_t> with(std::set<std::uint8_t> set, std::initializer_list<std::uint8_t> more) {
  set.insert(more);
  return set;
}

// The smaller block offer wins, in units of 128 bytes: at 1200 bps ours is 4 units, so a host
// offer of 8 gives 512. The window is the host's byte plus one, held to 2: 0 gives 1, 1 gives 2
// and 5 gives 2. The mask starts at byte 7, its first four bytes for 0x00 to 0x1F and the rest for
// 0x80 to 0x9F, so 0x40 in the first adds 0x01 and 0x80 in the fifth adds 0x80.
INSTANTIATE_TEST_SUITE_P(
    Cases, Combinations,
    ::testing::Values(
        Combination{"the host offers 1024 at 1200 bps: 512", 1200, plus({1, 1, 8, 1}), 2, 512, true, false},
        Combination{"the host offers 128 at 9600 bps: 128", 9600, plus({1, 1, 1, 1}), 2, 128, true, false},
        Combination{"300 bps offers 128", 300, plus({1, 1, 8, 0}), 2, 128, false, false},
        Combination{"block units 0: 512", 9600, plus({1, 1, 0, 1}), 2, 512, true, false},
        Combination{"check byte 2 gives the CRC", 9600, plus({1, 1, 8, 2}), 2, 1024, true, false},
        Combination{"check byte 0 keeps the checksum", 9600, plus({1, 1, 8, 0}), 2, 1024, false, false},
        Combination{"window byte 5: never more than 2", 9600, plus({1, 5, 8, 1}), 2, 1024, true, false},
        Combination{"window byte 0 leaves window 1", 9600, plus({1, 0, 8, 1}), 1, 1024, true, false},
        Combination{"resume byte", 9600, plus({1, 1, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 2, 1024, true,
                    true},
        Combination{"the host's mask adds 0x80 and 0x01", 9600,
                    plus({1, 1, 8, 1, 1, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0, 1, 0, 1}), 2, 1024, true, true,
                    with(test_host::default_escapes(), {0x80, 0x01})},
        Combination{"a 14-byte packet carries a mask (its last byte reads 0)", 9600,
                    plus({1, 1, 8, 1, 1, 0, 0x40, 0, 0, 0, 0x80, 0, 0}), 2, 1024, true, false,
                    with(test_host::default_escapes(), {0x80, 0x01})},
        Combination{"a 13-byte packet carries no mask", 9600, plus({1, 1, 8, 1, 1, 0, 0x40, 0, 0, 0, 0x80, 0}),
                    2, 1024, true, false},
        Combination{"the type byte alone", 9600, plus({}), 1, 512, false, false}),
    [](const ::testing::TestParamInfo<Combination>& param) { return test_name(param.param.name); });

TEST_F(PlusExchange, OurPacketNotAcknowledgedAppliesNothingAndEveryControlStaysEscaped) {
  set_line_speed_defaults(link, 9600);
  exchange(plus({1, 1, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false);
  EXPECT_FALSE(link.plus_mode);
  EXPECT_FALSE(link.crc_mode);
  EXPECT_FALSE(link.resume_allowed);
  EXPECT_EQ(link.window, 1);
  EXPECT_EQ(link.block_size, 512);
  EXPECT_EQ(escaped_set(link.escape_table), test_host::all_controls());
  // The host refuses every copy of our packet, so the exchange ends by giving up, with this many
  // errors counted.
  EXPECT_EQ(t->counters.send_errors, 11);
}

// What the host sends once our + packet (number 2) has come, and before
// anything else of ours: the exchange completes, and the host's request is
// the next packet the run takes, whether it followed the acknowledgement or
// stood in for it. The host sends it under the check just agreed.
struct AnswerToOurPlus {
  const char* name;
  bool crc;
  bool again;         // the host's own time-out sent its + packet again first
  bool acknowledged;  // the acknowledgement came before the request
};

class AnswersToOurPlus : public PlusExchange, public ::testing::WithParamInterface<AnswerToOurPlus> {};

TEST_P(AnswersToOurPlus, TheExchangeCompletesAndTheRequestIsTheNextPacket) {
  const AnswerToOurPlus& c = GetParam();
  set_line_speed_defaults(link, 9600);
  const std::string host_plus = plus({1, 1, 8, c.crc ? 1 : 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    // Only our + packet sets off the script; a later packet of ours would get no answer.
    if (e.kind == Event::kPacket && e.body[0] == '+') {
      // The repeated + packet keeps number 1 and the checksum, as it was first sent. The request
      // is number 3, following our number 2, and already uses the agreed check.
      h.send((c.again ? frame(1, host_plus, false) : "") + (c.acknowledged ? ack(e.digit) : "") +
             frame(3, "TDBNAME", c.crc));
    }
    if (e.kind == Event::kEnq) h.send(ack(2));
  };
  uart.deliver(frame(1, host_plus, false));
  ASSERT_TRUE(t->await_packet(false, false));
  // The clock is read before the exchange so that the limits below show that neither step waited
  // out a time-out.
  const platform::Micros start = m.clock.now();
  t->exchange_parameters();
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_TRUE(link.plus_mode);
  EXPECT_EQ(link.crc_mode, c.crc);
  EXPECT_EQ(t->counters.send_errors, 0);
  // A request that stood in for the acknowledgement has been read already and is held as pending;
  // otherwise it is still to come from the line. The await_packet call below must deliver it
  // either way.
  EXPECT_EQ(t->pending_packet, !c.acknowledged);
  ASSERT_TRUE(t->await_packet(false, false));
  EXPECT_EQ(received_body(), "TDBNAME");
  EXPECT_EQ(link.seq, 3);
  EXPECT_EQ(t->counters.receive_errors, 0);
  EXPECT_LT(seconds_since(start), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswersToOurPlus,
    ::testing::Values(AnswerToOurPlus{"the acknowledgement then the request", true, false, true},
                      AnswerToOurPlus{"its plus packet again, the acknowledgement, the request", true, true, true},
                      AnswerToOurPlus{"the request in place of the acknowledgement, checksum", false, false, false},
                      AnswerToOurPlus{"the request in place of the acknowledgement, CRC", true, false, false},
                      AnswerToOurPlus{"its plus packet again, then the request in place of the acknowledgement",
                                      true, true, false}),
    [](const ::testing::TestParamInfo<AnswerToOurPlus>& param) { return test_name(param.param.name); });

TEST(LineSpeedDefaults, BlockUnitsAndStatusIntervalByTheLineSpeed) {
  struct Case {
    std::int32_t speed;
    std::uint8_t block_units, status_interval;
  };
  // The block units change just above 300 and 1200. Above 1200 the expected interval is the speed
  // divided by 40, kept in eight bits: 9600 gives 240, 19200 gives 480 and so 224, and 10240 gives
  // 256 and so 0.
  for (const Case c : {Case{110, 1, 30}, Case{300, 1, 30}, Case{301, 4, 45}, Case{1200, 4, 45},
                       Case{1201, 8, 30}, Case{2400, 8, 60}, Case{9600, 8, 240}, Case{19200, 8, 224},
                       Case{115200, 8, 64}, Case{10240, 8, 0}}) {
    SCOPED_TRACE(c.speed);
    LinkState link;
    set_line_speed_defaults(link, c.speed);
    EXPECT_EQ(link.block_units, c.block_units);
    EXPECT_EQ(link.status_interval, c.status_interval);
  }
}

}  // namespace
}  // namespace kvlink::testing
