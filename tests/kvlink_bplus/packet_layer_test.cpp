// The packet layer: block checks, escaping, packets on the wire, receiving
// one packet with its acknowledgement rules, and the answer to the host's ENQ.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "kvlink/bplus/block_check.h"
#include "kvlink/bplus/escape.h"
#include "kvlink/bplus/wire.h"

namespace kvlink::testing {
namespace {

using test_host::ack;
using test_host::all_controls;
using test_host::frame;

// Strings rather than characters, so that + joins them with frames and acknowledgements instead of
// adding numbers.
const std::string kDle = "\x10";
const std::string kEtx = "\x03";
const std::string kEnq = "\x05";
const std::string kNak = "\x15";

TEST(BlockCheck, TheRegisterGivesTheKnownValues) {
  std::uint16_t crc = 0;
  // The CRC starts at 0xFFFF; 0x29B1 is the published check value of CRC-16/CCITT with that start
  // for the text "123456789".
  crc16_reset(crc, 0xFFFF);
  for (char c : std::string("123456789")) crc16_update(crc, static_cast<std::uint8_t>(c));
  EXPECT_EQ(crc, 0x29B1);

  // The packet with digit '1' and the body 0x41 folds 0x31, 0x41 and ETX.
  std::uint16_t sum = 0;
  // Each step doubles the sum, adds the byte and brings a carry out of bit 7 back in at bit 0:
  // 0x31; then 0x62 + 0x41 = 0xA3; then 0x146 becomes 0x47, and with 0x03 it is 0x4A. The sum
  // starts at 0, unlike the CRC.
  const std::uint16_t expected_sums[] = {0x31, 0xA3, 0x4A};
  crc16_reset(crc, 0xFFFF);
  int i = 0;
  for (const std::uint8_t b : {std::uint8_t{0x31}, std::uint8_t{0x41}, std::uint8_t{0x03}}) {
    sum = checksum_fold(sum, b);
    EXPECT_EQ(sum, expected_sums[i++]);
    crc16_update(crc, b);
  }
  EXPECT_EQ(crc, 0x3097);
  // The end-around carry keeps the checksum in 8 bits.
  EXPECT_EQ(checksum_fold(0xFF, 0xFF), 0xFF);
  // Doubling 0x80 gives 0x100, whose carry comes back as 1; dropping the carry would give 0.
  EXPECT_EQ(checksum_fold(0x80, 0x00), 0x01);
}

TEST(EscapeTable, MasksGiveTheLettersAndMergeIntoTheUnion) {
  EscapeTable table{};
  merge_escape_mask(table, default_escape_mask);
  std::string escaped;
  for (int c = 0; c < 256; ++c)
    if (table[static_cast<size_t>(c)] != 0) escaped += static_cast<char>(c);
  // Codes are collected in rising order, so this one comparison proves both that these six are
  // escaped and that no other is.
  EXPECT_EQ(escaped, "\x03\x05\x10\x11\x13\x15");
  // An entry is the letter sent after DLE: the code plus 0x40 for the low controls, so 0x03
  // becomes 'C' and 0x10 becomes 'P'. Zero means the byte goes out as it is.
  EXPECT_EQ(table[0x03], 'C');
  EXPECT_EQ(table[0x10], 'P');

  EscapeMask high{};
  // Bytes 0 to 3 of a mask cover 0x00 to 0x1F and bytes 4 to 7 cover 0x80 to 0x9F, with the
  // highest bit standing for the lowest code. So the top bit of byte 4 is 0x80 and the bottom bit
  // of byte 7 is 0x9F.
  high[4] = 0x80;  // 0x80
  high[7] = 0x01;  // 0x9F
  merge_escape_mask(table, high);
  // High controls use the letters from 0x60 to 0x7F, that is the code less 0x20, so they do not
  // collide with the low controls' letters from 0x40 to 0x5F.
  EXPECT_EQ(table[0x80], 0x60);
  EXPECT_EQ(table[0x9F], 0x7F);
  EXPECT_EQ(table[0x03], 'C');  // still there

  merge_escape_mask(table, all_controls_mask);
  for (int c = 0; c < 256; ++c) {
    // The two control ranges, 64 codes in all. Other bytes have no entry, so the way back through
    // unescape_letter() is tried for these alone.
    const bool control = c < 0x20 || (c >= 0x80 && c < 0xA0);
    EXPECT_EQ(table[static_cast<size_t>(c)] != 0, control) << c;
    if (control) {
      EXPECT_EQ(unescape_letter(table[static_cast<size_t>(c)]), c);
    }
  }
  clear_escape_table(table);
  EXPECT_EQ(table, EscapeTable{});
}

TEST(LinkStateTest, BeforeTheFirstEnqTheLinkIsInItsResetState) {
  LinkState fresh;
  LinkState used;
  // These fields are moved off their defaults first, so a field that reset_link() forgot would
  // show in the comparisons with a fresh link.
  used.seq = 7;
  used.plus_mode = used.crc_mode = used.resume_allowed = true;
  used.block_size = 128;
  used.window = 2;
  used.error_score = 5;
  used.escape_mask = all_controls_mask;
  merge_escape_mask(used.escape_table, all_controls_mask);
  reset_link(used);
  EXPECT_EQ(fresh.seq, used.seq);
  EXPECT_EQ(fresh.block_size, 512);
  EXPECT_EQ(used.block_size, 512);
  EXPECT_FALSE(used.plus_mode || used.crc_mode || used.resume_allowed);
  EXPECT_EQ(used.window, 1);
  EXPECT_EQ(used.error_score, 0);
  EXPECT_EQ(used.escape_mask, default_escape_mask);
  EXPECT_EQ(used.escape_table, fresh.escape_table);
  EXPECT_FALSE(fresh.aborting);
}

using PacketLayer = EngineTest;

// An ENQ from the host starts the link afresh: sequence, modes and window go back to their
// defaults, and an abort in progress is forgotten.
TEST_F(PacketLayer, TheHostsEnqIsAnsweredAndResetsTheLink) {
  link.seq = 4;
  link.plus_mode = link.crc_mode = true;
  link.window = 2;
  link.aborting = true;
  answer_host_enq(*port, link);
  // Lets the bytes we sent travel to the host; before that host.received() need not hold them yet.
  settle();
  // The reply closes with the acknowledgement digit 0, which agrees with the sequence number after
  // the reset. The literal is split because "\x100" would be read as one hexadecimal escape.
  EXPECT_EQ(host.received(), "\x10++\x10" "0");
  EXPECT_EQ(link.seq, 0);
  EXPECT_FALSE(link.plus_mode || link.crc_mode || link.aborting);
  EXPECT_EQ(link.window, 1);
}

TEST_F(PacketLayer, PacketsGoOnTheWireAsTheHostReadsThem) {
  struct Case {
    const char* name;
    bool plus, crc;
    bool all_escaped;
    std::int16_t seq;
    std::string body;
    std::string wire;  // empty: as the host frames it
  };
  // Bodies that hold a zero byte give their length, as a plain literal would end there. In the
  // default escapes case 0x02 goes out bare, being outside the default mask, and the check is
  // taken over the digit, the unescaped body and ETX. Literals such as "\x10" "B1A" are split
  // because B is a hexadecimal digit.
  const Case cases[] = {
      {"the example, checksum", false, false, false, 1, "A", "\x10" "B1A\x03\x4A"},
      {"the example, CRC", true, true, false, 1, "A", "\x10" "B1A\x03\x30\x97"},
      {"the CRC is not used without B+", false, true, false, 1, "A", "\x10" "B1A\x03\x4A"},
      // ETX, DLE and ENQ in the body go escaped; the lead-in, digit and end do not.
      {"default escapes", false, false, false, 3, std::string("N\x03\x10\x05x\x02", 6),
       "\x10" "B3N\x10" "C\x10P\x10" "Ex\x02\x03" + std::string(1, static_cast<char>(test_host::checksum(
                                                                      std::string("3N\x03\x10\x05x\x02\x03", 8))))},
      {"every control escaped, CRC", true, true, true, 0, std::string("N\x00\x02\x1F\x80\x9F\xA0 ", 8), ""},
      {"every control escaped, checksum", false, false, true, 9, std::string("T\x01\x7F\x81", 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.plus_mode = c.plus;
    link.crc_mode = c.crc;
    if (c.all_escaped) merge_escape_mask(link.escape_table, all_controls_mask);
    SendSlot& slot = t->slots[1];
    slot.seq = c.seq;
    // The count leaves out the packet's type letter: the body "A" has a count of 0, although one
    // byte is stored.
    slot.count = static_cast<std::uint16_t>(c.body.size() - 1);
    std::copy(c.body.begin(), c.body.end(), slot.bytes.begin());
    // The host must read the check in the form we send: a CRC when both modes are on, otherwise
    // the one-byte checksum.
    host.crc = c.plus && c.crc;
    // The host's record grows through all the cases, so the length before sending marks where this
    // packet begins.
    const std::string before = host.received();
    t->emit_slot(1);
    settle();
    const std::string wire = host.received().substr(before.size());
    const std::string expected =
        c.wire.empty() ? frame(c.seq, c.body, host.crc, c.all_escaped ? all_controls() : test_host::default_escapes())
                       : c.wire;
    EXPECT_EQ(wire, expected);
    ASSERT_FALSE(host.packets().empty());
    EXPECT_TRUE(host.packets().back().check_ok);
    EXPECT_EQ(host.packets().back().body, c.body);
    // Takes away the modes and the merged escapes; otherwise a case with every control escaped
    // would change the wire form of those after it.
    reset_link(link);
  }
}

// One call of await_packet with what the host sent before it was called.
struct Receive {
  const char* name;
  bool plus, crc;
  std::int16_t seq;  // the last packet accepted
  std::string from_host;
  // The caller has already read DLE and 'B', so `from_host` then begins with the digit.
  bool dle_b_seen = false;
  // The call ends at the first error instead of asking the host to send again.
  bool single_attempt = false;
  bool accepted = true;
  std::string body;            // when accepted
  std::string to_host;         // acknowledgements and NAKs the call sent
  std::vector<std::string> messages = {};
  std::int16_t seq_after = -1;  // when accepted
};

class AwaitPacket : public EngineTest, public ::testing::WithParamInterface<Receive> {};

TEST_P(AwaitPacket, AcceptsRepeatsAndRefusesAsTheRulesSay) {
  const Receive& c = GetParam();
  link.plus_mode = c.plus;
  link.crc_mode = c.crc;
  link.seq = c.seq;
  // Everything is on the line before the call, so repeats and the packets after a bad one are read
  // without further action by the host.
  uart.deliver(c.from_host);
  const bool accepted = t->await_packet(c.dle_b_seen, c.single_attempt);
  settle();
  EXPECT_EQ(accepted, c.accepted);
  if (c.accepted) {
    EXPECT_EQ(received_body(), c.body);
  }
  EXPECT_EQ(host.received(), c.to_host);
  EXPECT_EQ(status.messages, c.messages);
  // The error counter goes with the NAKs sent, not with the errors met: in B+ two bad copies in a
  // row give two messages but one NAK and a count of 1.
  const auto naks = static_cast<std::int32_t>(std::count(c.to_host.begin(), c.to_host.end(), '\x15'));
  EXPECT_EQ(t->counters.receive_errors, naks);
  if (c.accepted) {
    EXPECT_EQ(link.seq, c.seq_after);
    // Dropped duplicates and strays are not counted: in the duplicate case two good packets arrive
    // and the counter stands at 1.
    EXPECT_EQ(t->counters.packets_received, 1);
    // Accepting a packet blanks the message field, so an error message does not stay on show after
    // the transfer has recovered.
    EXPECT_EQ(status.fields[status_field::kMessage], " ");
  }
}

// Alters the last byte of the check. Exclusive-or with a value other than zero cannot leave a byte
// as it was, so the check is sure to fail whatever it was.
std::string bad(std::string packet) {
  packet.back() = static_cast<char>(packet.back() ^ 0x5A);
  return packet;
}

// More than the receive buffer takes; the case that uses it expects a NAK and then a normal packet
// accepted.
const std::string kLong(1100, 'x');

// The packet wanted carries the digit after `seq`, with 9 followed by 0. The digit of `seq` itself
// is a repeat: acknowledged again, because our first acknowledgement may have been lost, but not
// delivered. A failure packet is taken with any digit, and `seq` follows it, here from 1 to 7. An
// ENQ brings the last acknowledgement again and is no error, even inside a packet. Ten errors are
// borne and the eleventh ends the call, hence eleven time-out messages beside ten NAKs.
INSTANTIATE_TEST_SUITE_P(
    Cases, AwaitPacket,
    ::testing::Values(
        Receive{"the example, checksum", false, false, 0, "\x10" "B1A\x03\x4A", false, false, true, "A", "", {}, 1},
        Receive{"the example, CRC", true, true, 0, "\x10" "B1A\x03\x30\x97", false, false, true, "A", "", {}, 1},
        Receive{"an escaped ETX is data", false, false, 0, frame(1, "N\x03x", false), false, false, true,
                "N\x03x", "", {}, 1},
        Receive{"escaped DLE and a high control", true, true, 0,
                frame(1, "N\x10\x91", true, {0x10, 0x91, 0x03}), false, false, true, "N\x10\x91", "", {}, 1},
        Receive{"noise and a wait signal before the packet", false, false, 4,
                "zz\x10;\x10X" + frame(5, "N", false), false, false, true, "N", "", {}, 5},
        Receive{"DLE 'B' already taken", false, false, 8, frame(9, "TC", false).substr(2), true, false, true,
                "TC", "", {}, 9},
        Receive{"sequence 9 is followed by 0", false, false, 9, frame(0, "N", false), false, false, true, "N",
                "", {}, 0},
        Receive{"a duplicate is acknowledged again and dropped", true, false, 3,
                frame(3, "Nold", false) + frame(4, "Nnew", false), false, false, true, "Nnew", ack(3), {}, 4},
        Receive{"ENQ while waiting: the last digit again", false, false, 6, kEnq + frame(7, "N", false), false,
                false, true, "N", ack(6), {}, 7},
        Receive{"ENQ after DLE", false, false, 6, kDle + kEnq + frame(7, "N", false), false, false, true, "N",
                ack(6), {}, 7},
        Receive{"ENQ after DLE 'B'", false, false, 6, "\x10" "B" + kEnq + frame(7, "N", false), false, false,
                true, "N", ack(6), {}, 7},
        Receive{"out of sequence: dropped without a NAK", false, false, 1,
                frame(5, "N", false) + frame(2, "Ngood", false), false, false, true, "Ngood", "",
                {"Packet out of sequence"}, 2},
        Receive{"a failure packet whatever its digit", false, false, 1, frame(7, "FNo such file", false), false,
                false, true, "FNo such file", "", {}, 7},
        Receive{"plain B: a NAK for every error", false, false, 0,
                bad(frame(1, "N", false)) + bad(frame(1, "N", false)) + frame(1, "N", false), false, false, true,
                "N", kNak + kNak, {"CRC Error", "CRC Error"}, 1},
        Receive{"B+: one NAK a call", true, false, 0,
                bad(frame(1, "N", false)) + bad(frame(1, "N", false)) + frame(1, "N", false), false, false, true,
                "N", kNak, {"CRC Error", "CRC Error"}, 1},
        Receive{"B+ with CRC: one NAK a call", true, true, 0,
                bad(frame(1, "N", true)) + bad(frame(1, "N", true)) + frame(1, "N", true), false, false, true, "N",
                kNak, {"CRC Error", "CRC Error"}, 1},
        Receive{"a time-out on the second CRC byte is a check error", true, true, 0,
                frame(1, "N", true).substr(0, frame(1, "N", true).size() - 1), false, true, false, "", "",
                {"CRC Error"}},
        Receive{"a single attempt gives up at the first error without a NAK", false, false, 0,
                bad(frame(1, "N", false)) + frame(1, "N", false), false, true, false, "", "", {"CRC Error"}},
        Receive{"a silent line: ten NAKs in plain B, then failure", false, false, 0, "", false, false, false, "",
                std::string(10, '\x15'), std::vector<std::string>(11, "Timeout error")},
        Receive{"a silent line: one NAK in B+", true, false, 0, "", false, false, false, "", kNak,
                std::vector<std::string>(11, "Timeout error")},
        Receive{"an ENQ inside a packet ends it and is answered", true, true, 0,
                "\x10" "B1Nab" + kEnq + frame(1, "N", true), false, false, true, "N", ack(0), {}, 1},
        Receive{"an ENQ in place of its check ends it and is answered", false, false, 0,
                "\x10" "B1Nab\x03" + kEnq + frame(1, "N", false), false, false, true, "N", ack(0), {}, 1},
        Receive{"a body longer than the buffer is refused", false, false, 0,
                "\x10" "B1N" + kLong + "\x03\x00" + frame(1, "N", false), false, false, true, "N", kNak,
                {"Packet too long"}, 1}),
    [](const ::testing::TestParamInfo<Receive>& param) { return test_name(param.param.name); });

// While the next packet (6) is awaited, the host keeps sending something
// that takes the wait no further, more often than a byte's time limit: the
// call ends within its error limit, three such answers counting as one
// error. A host that needs its acknowledgement twice still gets its packet
// through.
struct MovesNothing {
  // One case, with `seq` at 5 when the wait begins.
  const char* name;
  bool plus;
  std::vector<std::string> answers;  // one every 10 s, the last for ever
  bool accepted;
  std::string to_host;  // what we sent
};

class AnswersThatMoveNothing : public EngineTest, public ::testing::WithParamInterface<MovesNothing> {};

TEST_P(AnswersThatMoveNothing, EndTheWaitWithinItsErrorLimit) {
  const MovesNothing& c = GetParam();
  link.plus_mode = c.plus;
  link.seq = 5;
  size_t next = 0;
  // Held in a std::function so that it can schedule itself again by name. The index stops at the
  // last answer, which is thus repeated. With three answers and `accepted` set, it stops after the
  // third; otherwise it goes on without end.
  std::function<void(ScriptedHost&)> answer = [&](ScriptedHost& h) {
    h.send(c.answers[std::min(next++, c.answers.size() - 1)]);
    if (next < c.answers.size() || !c.accepted) h.set_timeout(10, answer);
  };
  host.set_timeout(10, answer);
  const platform::Micros start = m.clock.now();
  // An hour of simulated time, far beyond the limit expected, so that a wait without end is
  // reported as a failure instead of hanging the test run.
  host.give_up_at = start + 3600 * platform::kMicrosPerSecond;
  bool accepted = false;
  try {
    accepted = t->await_packet(false, false);
  } catch (const test_host::RunTooLong&) {
    FAIL() << "the wait does not end";
  }
  settle();
  EXPECT_EQ(accepted, c.accepted);
  // Three answers make one error and the eleventh error ends the call: 33 answers, 10 seconds
  // apart, make 330 seconds. The accepted case ends with its third answer, after 30. As 10 seconds
  // is less than a byte's 30, no time-out plays a part.
  const double answers = c.accepted ? static_cast<double>(c.answers.size()) : 11 * 3;
  EXPECT_LE(seconds_since(start), answers * 10 + 1);
  EXPECT_EQ(host.received(), c.to_host);
}

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each third answer is an error: a NAK for each in plain B, the first only in
// B+; the eleventh ends the call.
std::string answered_flood(bool plus, const std::string& answer) {
  // For plain B this gives 33 answers with a NAK after each group of three but the last, ten in
  // all; for B+ the same 33 answers with one NAK, after the third.
  std::string out;
  for (int error = 1; error <= 11; ++error) {
    out += times(3, answer);
    if (error <= 10 && (!plus || error == 1)) out += kNak;
  }
  return out;
}

// A stray packet gets no reply of its own, so its expected output is a single NAK. The last case
// asks twice, one short of the three that make an error, so two acknowledgements go out and no
// NAK.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswersThatMoveNothing,
    ::testing::Values(
        MovesNothing{"an ENQ every 10 s, plain B", false, {kEnq}, false, answered_flood(false, ack(5))},
        MovesNothing{"an ENQ every 10 s, B+", true, {kEnq}, false, answered_flood(true, ack(5))},
        MovesNothing{"the last packet again every 10 s", true, {frame(5, "Nold", false)}, false,
                     answered_flood(true, ack(5))},
        MovesNothing{"a packet out of sequence every 10 s", true, {frame(8, "Nstray", false)}, false,
                     answered_flood(true, "")},
        MovesNothing{"a host that asks for its acknowledgement twice, then sends its packet", true,
                     {kEnq, kEnq, frame(6, "Nnext", false)}, true, ack(5) + ack(5)}),
    [](const ::testing::TestParamInfo<MovesNothing>& param) { return test_name(param.param.name); });

// The machine sleeps through each wait to the tick that ends it: a few
// wake-ups an attempt rather than one a tick (546 in 30 s).
TEST_F(PacketLayer, AnErrorTimeOutTakesThirtySecondsABytePerAttempt) {
  const platform::Micros start = m.clock.now();
  const std::uint64_t waits_before = m.pc.idle_waits();
  EXPECT_FALSE(t->await_packet(false, false));
  // Eleven attempts of 30 seconds each, 330 in all, with a tenth of a second allowed for each
  // attempt.
  EXPECT_NEAR(seconds_since(start), 11 * 30.0, 11 * 0.1);
  // At most 8 wake-ups an attempt, 88 in all; waking at each tick would take about 6000.
  EXPECT_LE(m.pc.idle_waits() - waits_before, 11u * 8);
}

TEST_F(PacketLayer, APendingPacketIsTakenWithoutReading) {
  uart.deliver(frame(1, "Nnext", false));
  // Stands for a packet that was read earlier and is still in the receive buffer, two bytes long.
  t->pending_packet = true;
  t->rx_length = 2;
  t->receive_buffer[0] = 'T';
  t->receive_buffer[1] = 'C';
  EXPECT_TRUE(t->await_packet(false, false));
  EXPECT_EQ(received_body(), "TC");
  // The flag has to be cleared by the call that hands the packet over, or the second call would
  // return "TC" again and leave "Nnext" on the line.
  EXPECT_FALSE(t->pending_packet);
  EXPECT_TRUE(t->await_packet(false, false));
  EXPECT_EQ(received_body(), "Nnext");
}

TEST_F(PacketLayer, EscWhileWaitingSendsTheFailurePacketNumberedAfterTheLast) {
  link.seq = 4;
  // The first look at the keyboard finds nothing and the second finds Esc, so the abort comes
  // while the wait is already under way.
  status.aborts = {abort_request::kNone, abort_request::kEsc};
  // The failure packet needs an acknowledgement like any other, so the host has to give one; this
  // is why no packet is outstanding at the end.
  host.on_event = [](ScriptedHost& h, const Event& e) {
    if (e.kind == Event::kPacket) h.send(ack(e.digit));
  };
  uart.deliver("noise");
  EXPECT_FALSE(t->await_packet(false, false));
  settle();
  ASSERT_EQ(host.packets().size(), 1u);
  // The digit after the last accepted packet's: 4 + 1.
  EXPECT_EQ(host.packets()[0].digit, 5);
  EXPECT_EQ(host.packets()[0].body, "FAAborted by user");
  EXPECT_TRUE(host.packets()[0].check_ok);
  EXPECT_EQ(status.messages, std::vector<std::string>{"Aborting download per your request"});
  EXPECT_TRUE(link.aborting);
  EXPECT_EQ(t->outstanding, 0);
}

TEST_F(PacketLayer, WhileAbortingNothingIsAcknowledgedAndTheSequenceStays) {
  link.aborting = true;
  link.seq = 2;
  status.aborts = {abort_request::kEsc};
  // An ENQ, a repeat of packet 2 and the new packet 3. Outside an abort the first two would be
  // answered; here all three pass in silence, and packet 3 is still handed to the caller.
  uart.deliver(kEnq + frame(2, "Ndup", false) + frame(3, "N", false));
  EXPECT_TRUE(t->await_packet(false, false));
  settle();
  EXPECT_EQ(host.received(), "");
  EXPECT_EQ(link.seq, 2);
  EXPECT_EQ(t->abort_presses, 1) << "an Esc while aborting only counts";
  EXPECT_FALSE(t->give_up);
}

TEST_F(PacketLayer, WhileAbortingBytesWaitTenSecondsAndTheUserCanInsist) {
  struct Case {
    // What successive looks at the keyboard return; once the list is used up, each further look
    // returns `then`.
    std::deque<int> aborts;
    int then;
    double seconds;  // until the read gives up
    bool give_up;
  };
  // With no key pressed the read ends after 10 seconds, against 30 outside an abort. In the last
  // case the list holds three presses and `then` supplies the fourth, which gives up at once.
  const Case cases[] = {
      {{}, abort_request::kNone, 10.0, false},
      {{}, abort_request::kInsist, 0.0, true},  // carrier lost, or the third Esc of the run
      {{0, 1, 0, 1, 1}, abort_request::kEsc, 0.0, true},  // the fourth press
  };
  for (const Case& c : cases) {
    // Set again for each case, because the presses and the decision to give up would otherwise
    // carry over from the one before.
    link.aborting = true;
    t->abort_presses = 0;
    t->give_up = false;
    status.aborts = c.aborts;
    status.then = c.then;
    const platform::Micros start = m.clock.now();
    // False in all three cases, so the elapsed time and `give_up` are what tell a time-out from
    // the user's insistence.
    EXPECT_FALSE(t->read_wire_byte());
    EXPECT_NEAR(seconds_since(start), c.seconds, 0.1);
    EXPECT_EQ(t->give_up, c.give_up);
  }
}

// One write for each full interval: 90 bytes at 30 make 3, 89 make 2, and 500 at 240 make 2. An
// interval of 0 acts as 256, so 600 bytes make 2 writes and 255 none.
TEST_F(PacketLayer, PortCountersRefreshEveryIntervalCharacters) {
  struct Case {
    std::uint8_t interval;
    int bytes;
    int writes;  // of field 5
  };
  for (const Case c : {Case{30, 90, 3}, Case{30, 89, 2}, Case{240, 500, 2}, Case{0, 600, 2}, Case{0, 255, 0}}) {
    SCOPED_TRACE(c.interval);
    link.status_interval = c.interval;
    // The bytes left over from the last case, 29 after 89 bytes at 30, would otherwise bring the
    // next write forward.
    t->received_since_refresh = 0;
    status.number_writes.clear();
    uart.deliver(std::string(static_cast<size_t>(c.bytes), 'x'));
    for (int i = 0; i < c.bytes; ++i) ASSERT_TRUE(t->read_wire_byte());
    EXPECT_EQ(status.number_writes[status_field::kPortRead], c.writes);
  }
}

TEST_F(PacketLayer, ALineThatTakesNothingStallsTheSenderOnceNotForEveryByte) {
  // With a limit of 0 the line accepts nothing, so output piles up until there is no room for
  // another byte.
  uart.line.set_output_limit(0);
  const platform::Micros start = m.clock.now();
  for (int i = 0; i < 5000; ++i) t->put_wire_byte('x');
  // One wait of 30 seconds; each later byte only looks whether the line moves.
  const double stalled = seconds_since(start);
  // Waiting 30 seconds for each byte would take many hours; the upper bound allows one full wait
  // and some seconds for the quick looks.
  EXPECT_GE(stalled, 30.0);
  EXPECT_LT(stalled, 45.0);
  EXPECT_TRUE(t->transmit_stalled);
  EXPECT_EQ(status.messages, std::vector<std::string>{"Transmit timeout"});
  // Bytes given up during the stall are not counted as sent.
  EXPECT_LT(t->counters.chars_sent, 5000);

  uart.line.set_output_limit(std::nullopt);  // the line takes bytes again
  // Lets the waiting output drain, so that 'y' finds room; a byte that gets through is what ends
  // the stalled state.
  settle();
  t->put_wire_byte('y');
  EXPECT_FALSE(t->transmit_stalled);
  settle();
  EXPECT_EQ(host.received().back(), 'y');
}

}  // namespace
}  // namespace kvlink::testing
