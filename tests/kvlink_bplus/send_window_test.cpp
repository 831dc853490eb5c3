// Sending through the window: acknowledgements of one or both outstanding
// packets, resynchronising with the host, sending again, the error score,
// a packet in place of an acknowledgement, and the failure packet.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "kvlink/bplus/wire.h"

namespace kvlink::testing {
namespace {

using test_host::ack;
using test_host::frame;

const std::string kNak = "\x15";

// Keeps the order of arrival and any repeats, so comparing the result with an expected list checks
// both the sequence and which packets were sent again.
std::vector<int> digits(const std::vector<Event>& packets) {
  std::vector<int> out;
  for (const Event& e : packets) out.push_back(e.digit);
  return out;
}

// What the host has seen so far, for its script.
struct Seen {
  // The counts include the event being handled, because the test raises them before it calls the
  // script: packets is already 1 while the script looks at the first packet. Resends count too.
  int packets = 0;
  int enqs = 0;
  int naks = 0;
};

// Packets "N1", "N2", ... go out through the window; the host answers each
// event of the remote by its script.
struct AckCase {
  const char* name;
  std::uint16_t window;
  int packets;
  std::function<void(ScriptedHost&, const Event&, const Seen&)> script;
  // Also false when queue() fails, since drain_window() is then not called.
  bool drained;
  std::vector<int> digits_sent;  // every packet the host received, resends included
  // Errors are counted apart from the score: a NAK followed by a resync that shows everything
  // arrived is one error with a score of 0.
  std::int32_t send_errors;
  // A round of sending again adds 3 and a good acknowledgement takes 1 off, with 0 as the floor.
  // One round followed by success therefore leaves 3 - 1 = 2.
  std::uint16_t error_score;
  std::string body_pending = {};  // a packet that came in place of an acknowledgement
};

class Acknowledgements : public EngineTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Acknowledgements, TheWindowEmptiesAsTheHostAnswers) {
  const AckCase& c = GetParam();
  link.window = c.window;
  Seen seen;
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    if (e.kind == Event::kPacket) ++seen.packets;
    if (e.kind == Event::kEnq) ++seen.enqs;
    if (e.kind == Event::kNak) ++seen.naks;
    c.script(h, e, seen);
  };
  bool queued = true;
  // With a full window queue() waits for room, so with window 1 and three packets the first
  // acknowledgements are read here and not in drain_window(). The loop stops at the first packet
  // that cannot be queued.
  for (int i = 1; i <= c.packets && queued; ++i) queued = queue("N" + std::to_string(i));
  const bool drained = queued && t->drain_window();
  settle();
  EXPECT_EQ(drained, c.drained);
  EXPECT_EQ(digits(host.packets()), c.digits_sent);
  for (const Event& e : host.packets()) EXPECT_TRUE(e.check_ok);
  EXPECT_EQ(t->counters.send_errors, c.send_errors);
  EXPECT_EQ(status.numbers[status_field::kErrorsSent], c.send_errors);
  EXPECT_EQ(link.error_score, c.error_score);
  // A host packet that arrives during the wait must be kept for whoever reads next. The body is
  // compared before and after await_packet(), so taking the pending packet must not overwrite it.
  EXPECT_EQ(t->pending_packet, !c.body_pending.empty());
  if (!c.body_pending.empty()) {
    EXPECT_EQ(received_body(), c.body_pending);
    EXPECT_TRUE(t->await_packet(false, false)) << "the pending packet is taken without reading";
    EXPECT_EQ(received_body(), c.body_pending);
  }
  if (c.drained) {
    // An empty window shows in two ways that have to agree: the count is zero and both ends of the
    // queue meet.
    EXPECT_EQ(t->outstanding, 0);
    EXPECT_EQ(t->tail, t->head);
  }
}

// The host acknowledges with the digit of the last packet it took whole.
void ack_on_enq(ScriptedHost& h, const Event& e, int digit) {
  // One answer per ENQ is enough for a resync, because enq_resync() sends two ENQs and looks for
  // the same acknowledgement twice.
  if (e.kind == Event::kEnq) h.send(ack(digit));
}

// The link starts at sequence number 0, so our packets are 1, 2, 3, and digit 0 names the packet
// before the first. A resync answered with 0 thus says that nothing outstanding arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, Acknowledgements,
    ::testing::Values(
        AckCase{"two outstanding acknowledged by the second", 2, 2,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // Packet 1 gets no answer of its own: an acknowledgement covers its packet and
                  // those before it, so digit 2 frees both places.
                  if (e.kind == Event::kPacket && s.packets == 2) h.send(ack(2));
                },
                true, {1, 2}, 0, 0},
        AckCase{"each acknowledged in turn, window 1", 1, 3,
                [](ScriptedHost& h, const Event& e, const Seen&) {
                  if (e.kind == Event::kPacket) h.send(ack(e.digit));
                },
                true, {1, 2, 3}, 0, 0},
        AckCase{"a NAK, and the resync shows both lost: both sent again", 2, 2,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // The NAK is the one error. The resync then yields 0, so 1 and 2 go again and
                  // reach the host as its third and fourth packets; only the fourth is
                  // acknowledged, which ends the wait.
                  if (e.kind == Event::kPacket && s.packets == 2) h.send(kNak);
                  if (e.kind == Event::kPacket && s.packets == 4) h.send(ack(2));
                  ack_on_enq(h, e, 0);
                },
                true, {1, 2, 1, 2}, 1, 2},
        AckCase{"a NAK, and the resync shows both arrived: nothing sent again", 2, 2,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // The NAK still counts as an error, but the resync yields 2, which covers both
                  // packets. With nothing sent again the score stays 0.
                  if (e.kind == Event::kPacket && s.packets == 2) h.send(kNak);
                  ack_on_enq(h, e, 2);
                },
                true, {1, 2}, 1, 0},
        AckCase{"a NAK, and the resync shows the first arrived", 2, 2,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // Digit 1 frees the first packet and not the second, so 2 alone goes again, as
                  // the third packet the host sees. Two errors are expected here, yet the score is
                  // that of a single resend: 3 - 1 = 2.
                  if (e.kind == Event::kPacket && s.packets == 2) h.send(kNak);
                  if (e.kind == Event::kPacket && s.packets == 3) h.send(ack(2));
                  ack_on_enq(h, e, 1);
                },
                true, {1, 2, 2}, 2, 2},
        AckCase{"the acknowledgement of the packet before, without a resync, is ignored", 2, 2,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // Both acknowledgements leave in one send, so digit 0 is read first while 1 and
                  // 2 are outstanding. Outside a resync it must not be taken as a sign of loss, or
                  // both packets would go again.
                  if (e.kind == Event::kPacket && s.packets == 2) h.send(ack(0) + ack(2));
                },
                true, {1, 2}, 0, 0},
        AckCase{"an unexpected acknowledgement starts a resync", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // Digit 7 is neither an outstanding packet nor the one before it, so it tells
                  // nothing about what arrived. The resync settles that with digit 1, at the cost
                  // of one error and no resend.
                  if (e.kind == Event::kPacket && s.packets == 1) h.send(ack(7));
                  ack_on_enq(h, e, 1);
                },
                true, {1}, 1, 0},
        AckCase{"a time-out starts a resync and the lost packet goes again", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // The first copy is left unanswered, which forces the time-out; the second copy
                  // is the one acknowledged.
                  if (e.kind == Event::kPacket && s.packets == 2) h.send(ack(1));
                  ack_on_enq(h, e, 0);
                },
                true, {1, 1}, 1, 2},
        AckCase{"a wait signal and noise are passed over", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen&) {
                  // The bytes before the acknowledgement hold a wait signal (DLE ';'), loose
                  // characters and a DLE followed by a letter. None of them may count as an error
                  // or set off a resync.
                  if (e.kind == Event::kPacket) h.send("x\x10;yz\x10Q" + ack(1));
                },
                true, {1}, 0, 0},
        AckCase{"a stray ETX is answered with a NAK", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen&) {
                  // The host acknowledges only after it has seen our NAK, so the case cannot pass
                  // unless the NAK is really sent.
                  if (e.kind == Event::kPacket) h.send("\x03");
                  if (e.kind == Event::kNak) h.send(ack(1));
                },
                true, {1}, 1, 0},
        AckCase{"a packet from the host acknowledges the oldest", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen&) {
                  // Both sides draw on one run of sequence numbers: a host packet numbered 2
                  // follows our 1 and so proves that 1 arrived. No acknowledgement is sent at all,
                  // yet the window drains.
                  if (e.kind == Event::kPacket) h.send(frame(2, "Nreply", false));
                },
                true, {1}, 0, 0, "Nreply"},
        AckCase{"a resync answered by a packet start takes the packet", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen& s) {
                  // Our packet gets no answer, so a time-out (the one error) leads to the resync.
                  // Its first ENQ is met with a packet, which both ends the resync and
                  // acknowledges packet 1.
                  if (e.kind == Event::kEnq && s.enqs == 1) h.send(frame(2, "TC", false));
                },
                true, {1}, 1, 0, "TC"},
        AckCase{"a failure packet from the host is acknowledged and ends the wait", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen&) {
                  // The next number would be 2, but a failure packet is accepted whatever its
                  // digit. The wait fails without adding an error, and the body is left pending
                  // for the caller to read.
                  if (e.kind == Event::kPacket) h.send(frame(8, "FCancelled", false));
                },
                false, {1}, 0, 0, "FCancelled"},
        AckCase{"more than ten errors end the wait", 1, 1,
                [](ScriptedHost& h, const Event& e, const Seen&) {
                  // The packet arrives once and is sent again ten times, so the host sees it 11
                  // times; the eleventh NAK takes the count past ten and ends the wait. Ten
                  // resends at 3 each, with no good acknowledgement, make the score 30.
                  if (e.kind == Event::kPacket) h.send(kNak);
                  ack_on_enq(h, e, 0);
                },
                false, std::vector<int>(11, 1), 11, 30}),
    [](const ::testing::TestParamInfo<AckCase>& param) { return test_name(param.param.name); });

// The host answers our packet 2 with something that begins like a packet
// but is not the next one, and then with its acknowledgement: the attempt
// to read a packet ends where that one does, and the acknowledgement after
// it is taken at once, with no time-out and nothing sent again.
struct NotTheNextPacket {
  const char* name;
  std::string before_ack;
  // Compared with everything we send after our packet, so an extra NAK, ENQ or resend fails the
  // case as well as a missing answer.
  std::string answered;  // what we send the host besides our packet
};

class PacketInPlaceOfTheAck : public EngineTest, public ::testing::WithParamInterface<NotTheNextPacket> {};

TEST_P(PacketInPlaceOfTheAck, EndsTheAttemptAndTheAcknowledgementAfterItCounts) {
  const NotTheNextPacket& c = GetParam();
  link.seq = 1;  // the host's packet 1 was taken; ours is 2
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    // The false start and the acknowledgement go out as one run of bytes. If the reader swallowed
    // too much, the acknowledgement would be lost and the wait would have to time out.
    if (e.kind == Event::kPacket) h.send(c.before_ack + ack(2));
    ack_on_enq(h, e, 2);
  };
  ASSERT_TRUE(queue("N2"));
  const platform::Micros start = m.clock.now();
  EXPECT_TRUE(t->drain_window());
  // This is time on the simulated clock. A single byte time-out takes 10 s, so staying under one
  // second shows that none occurred.
  EXPECT_LT(seconds_since(start), 1.0);
  settle();
  EXPECT_EQ(t->counters.send_errors, 0);
  EXPECT_FALSE(t->pending_packet);
  EXPECT_EQ(digits(host.packets()), std::vector<int>{2});
  EXPECT_EQ(host.received().substr(host.packets()[0].wire.size()), c.answered);
  // Had the stray packet been accepted, the number would have moved on from our 2.
  EXPECT_EQ(link.seq, 2);
}

// Digit 1 is the host's last packet, 6 is far off and 2 is our own number, so the first three are
// refused for their digits. The damaged one carries 3, the right next number, and is refused for
// its check alone; its explicit length of 7 keeps the final zero byte. The literals are split
// after \x10 because the B would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketInPlaceOfTheAck,
    ::testing::Values(
        NotTheNextPacket{"the host repeats its last packet", frame(1, "+\x01\x02", false), ""},
        NotTheNextPacket{"a packet out of sequence", frame(6, "Nstray", false), ""},
        NotTheNextPacket{"a packet with the number of ours is acknowledged again", frame(2, "Nsame", false),
                         ack(2)},
        NotTheNextPacket{"an ENQ inside the packet's start is answered", "\x10" "B\x05", ack(2)},
        NotTheNextPacket{"a damaged packet", std::string("\x10" "B3Nx\x03\x00", 7), ""}),
    [](const ::testing::TestParamInfo<NotTheNextPacket>& param) { return test_name(param.param.name); });

// The host keeps answering our packet 1 with something that acknowledges
// nothing, more often than a byte's time limit, and answers our ENQs with the
// acknowledgement of the packet before. The wait ends within its error
// limit; a correct host that lost our packet and repeats its last
// acknowledgement gets it again.
struct AcknowledgesNothing {
  const char* name;
  std::string answer;
  double every;  // seconds between answers
  bool aborting;
  bool drained;
  std::int32_t send_errors;
  double within;  // seconds the wait may take at most
  // When false the host ignores our ENQs, so each resync runs to its own time limit and the
  // allowed time grows.
  bool answers_resync = true;
};

class AnswersThatAcknowledgeNothing : public EngineTest,
                                      public ::testing::WithParamInterface<AcknowledgesNothing> {};

TEST_P(AnswersThatAcknowledgeNothing, EndTheWaitWithinItsErrorLimit) {
  const AcknowledgesNothing& c = GetParam();
  link.aborting = c.aborting;
  int ours = 0;
  // Sets itself up again after each answer, so the host goes on talking until the timer is
  // cleared. It refers to itself by reference and must therefore outlive the wait.
  std::function<void(ScriptedHost&)> answer_again = [&](ScriptedHost& h) {
    h.send(c.answer);
    h.set_timeout(c.every, answer_again);
  };
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    if (c.answers_resync) ack_on_enq(h, e, 0);
    // Our packet arrives the second time only, and is acknowledged then.
    if (e.kind == Event::kPacket && ++ours == 2 && c.drained) {
      h.clear_timeout();
      h.send(ack(1));
    }
  };
  host.set_timeout(c.every, answer_again);
  const platform::Micros start = m.clock.now();
  // A wait that never ends would otherwise hang the test: after a simulated hour the host raises
  // RunTooLong, which is reported as a failure below.
  host.give_up_at = start + 3600 * platform::kMicrosPerSecond;
  ASSERT_TRUE(queue("N1"));
  bool drained = false;
  try {
    drained = t->drain_window();
  } catch (const test_host::RunTooLong&) {
    FAIL() << "the wait does not end";
  }
  EXPECT_EQ(drained, c.drained);
  EXPECT_LE(seconds_since(start), c.within);
  EXPECT_EQ(t->counters.send_errors, c.send_errors);
}

// The time allowed is errors x 3 answers x interval, plus a second of slack: 11 x 3 x 10 + 1 = 331
// s for the slow stale acknowledgement, and 4 x 3 x 5 + 1 = 61 s while aborting, where the fourth
// error ends the wait. Counting answers, and not just silence, is what bounds these waits, since a
// byte keeps arriving before its time limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswersThatAcknowledgeNothing,
    ::testing::Values(
        // Three in a row count as one error, as a time-out would.
        AcknowledgesNothing{"a stale acknowledgement every 10 s", ack(0), 10, false, false, 11, 11 * 3 * 10 + 1},
        AcknowledgesNothing{"a stale acknowledgement every 0.1 s", ack(0), 0.1, false, false, 11, 11 * 3 * 0.1 + 1},
        AcknowledgesNothing{"a packet that cannot be taken every 10 s", frame(5, "Nnot next", false), 10, false,
                            false, 11, 11 * 3 * 10 + 1},
        AcknowledgesNothing{"while aborting, an acknowledgement of another packet every 5 s", ack(7), 5, true,
                            false, 4, 4 * 3 * 5 + 1},
        AcknowledgesNothing{"an ENQ every 10 s", "\x05", 10, false, false, 11, 11 * 3 * 10 + 1},
        // Each resync then waits 30 s in all, and up to the next byte after.
        AcknowledgesNothing{"an ENQ every 10 s, our ENQs unanswered", "\x05", 10, false, false, 11,
                            11 * (3 * 10 + 30 + 10) + 1, false},
        AcknowledgesNothing{"a correct host that lost our packet repeats its acknowledgement every 10 s", ack(0),
                            10, false, true, 1, 3 * 10 + 1}),
    [](const ::testing::TestParamInfo<AcknowledgesNothing>& param) { return test_name(param.param.name); });

using SendWindow = EngineTest;

TEST_F(SendWindow, AFailurePacketFromTheHostIsAcknowledgedWithItsDigit) {
  host.on_event = [](ScriptedHost& h, const Event& e) {
    // Answers data packets only, so that no other packet of ours can draw a second failure packet.
    if (e.kind == Event::kPacket && e.body[0] == 'N') h.send(frame(8, "FCancelled", false));
  };
  ASSERT_TRUE(queue("N1"));
  EXPECT_FALSE(t->drain_window());
  settle();
  // An acknowledgement is two bytes, DLE and the digit. The digit must be the host's 8, although 2
  // was next in sequence.
  EXPECT_EQ(host.received().substr(host.received().size() - 2), ack(8));
}

TEST_F(SendWindow, TheThirdPacketWaitsForAnAcknowledgementWithWindow2) {
  link.window = 2;
  std::vector<platform::Micros> acks_sent;
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    if (e.kind != Event::kPacket) return;
    h.send_after(1.0, ack(e.digit));  // a slow host
    // Notes when the acknowledgement leaves the host, not when it is read, so it is the earliest
    // moment at which a waiting packet could go.
    acks_sent.push_back(h.now() + platform::kMicrosPerSecond);
  };
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(queue("N" + std::to_string(i)));
  ASSERT_TRUE(t->drain_window());
  settle();
  const std::vector<Event> p = host.packets();
  ASSERT_EQ(digits(p), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_LT(p[1].at, acks_sent[0]) << "the second goes before the first is acknowledged";
  EXPECT_GE(p[2].at, acks_sent[0]) << "the third waits for the first acknowledgement";
  EXPECT_GE(p[3].at, acks_sent[1]);
  EXPECT_EQ(t->counters.packets_sent, 4);
  EXPECT_EQ(status.numbers[status_field::kPacketsSent], 4);
}

TEST_F(SendWindow, FourResendsWithoutAGoodAcknowledgementCutTheWindowTo1) {
  link.window = 2;
  int rounds = 0;
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    // Looking at digit 2 alone gives one answer per round, though both packets arrive in it. Each
    // NAK leads to a resync answered with 0, so both go again and the score rises by 3; the fourth
    // round reaches 12 and cuts the window.
    if (e.kind == Event::kPacket && e.digit == 2) {
      // The first four times both are lost; then both arrive.
      h.send(++rounds <= 4 ? kNak : ack(2));
    }
    ack_on_enq(h, e, 0);
  };
  ASSERT_TRUE(queue("N1"));
  ASSERT_TRUE(queue("N2"));
  ASSERT_TRUE(t->drain_window());
  EXPECT_EQ(rounds, 5);
  EXPECT_EQ(link.window, 1);
  EXPECT_EQ(link.error_score, 11);  // 4 x 3, less one good acknowledgement

  // From now on one packet at a time, though the score is below 12 again.
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    if (e.kind == Event::kPacket) h.send_after(1.0, ack(e.digit));
  };
  const size_t before = host.packets().size();
  ASSERT_TRUE(queue("N3"));
  ASSERT_TRUE(queue("N4"));
  ASSERT_TRUE(t->drain_window());
  settle();
  const std::vector<Event> p = host.packets();
  ASSERT_EQ(p.size(), before + 2);
  // The acknowledgement of packet 3 leaves a second after it arrives, so a gap of at least a
  // second shows that packet 4 waited for it.
  EXPECT_GE(p[before + 1].at - p[before].at, platform::kMicrosPerSecond);
  EXPECT_EQ(link.window, 1);
}

TEST_F(SendWindow, ThreeResendsLeaveTheWindowAt2) {
  link.window = 2;
  int rounds = 0;
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    // Three rounds give 3 x 3 = 9, short of the 12 that cuts the window, and the final
    // acknowledgement brings it to 8.
    if (e.kind == Event::kPacket && e.digit == 2) h.send(++rounds <= 3 ? kNak : ack(2));
    ack_on_enq(h, e, 0);
  };
  ASSERT_TRUE(queue("N1"));
  ASSERT_TRUE(queue("N2"));
  ASSERT_TRUE(t->drain_window());
  EXPECT_EQ(link.error_score, 8);
  EXPECT_EQ(link.window, 2);
}

TEST_F(SendWindow, TheFailurePacketTakesTheNumberAfterTheLastUsed) {
  link.window = 2;
  link.seq = 7;
  // Starts at -1 because 0 is the digit expected.
  int failure_digit = -1;
  host.on_event = [&](ScriptedHost& h, const Event& e) {
    if (e.kind == Event::kPacket && e.body[0] == 'F') {
      failure_digit = e.digit;
      h.send(ack(e.digit));
    }
  };
  ASSERT_TRUE(queue("N8"));
  ASSERT_TRUE(queue("N9"));  // both outstanding, never acknowledged
  // Called with the window full. The failure packet must go out without waiting for 8 and 9, and
  // its number wraps from 9 to 0. Its acknowledgement clears the whole window, not just its own
  // place.
  t->report_failure("EFile read failure");
  settle();
  EXPECT_EQ(digits(host.packets()), (std::vector<int>{8, 9, 0}));
  EXPECT_EQ(host.packets().back().body, "FEFile read failure");
  EXPECT_EQ(failure_digit, 0);
  EXPECT_TRUE(link.aborting);
  EXPECT_EQ(t->outstanding, 0);
  EXPECT_EQ(t->tail, 1);
  EXPECT_EQ(t->head, 1);
}

TEST_F(SendWindow, WhileAbortingHostPacketsAreSkippedAndTheFourthErrorEnds) {
  link.aborting = true;
  host.on_event = [](ScriptedHost& h, const Event& e) {
    // The body holds an ETX and a DLE, which frame() has to escape. Skipping must honour the
    // escapes: stopping at the inner ETX would leave the rest of the packet to be read as answers.
    if (e.kind == Event::kPacket) h.send(frame(2, std::string("N\x03\x10", 3), false) + ack(5));
  };
  ASSERT_TRUE(queue("N1"));
  const platform::Micros start = m.clock.now();
  EXPECT_FALSE(t->drain_window());
  settle();
  EXPECT_EQ(t->counters.send_errors, 4);
  EXPECT_EQ(t->counters.packets_received, 0) << "skipped, not received";
  EXPECT_EQ(events_of(Event::kAck).size(), 0u) << "nothing acknowledged";
  // The stray acknowledgement is ignored; then each error and resync waits 10 s a byte.
  EXPECT_NEAR(seconds_since(start), 3 * 10.0 + 3 * 10.0 + 10.0, 1.0);
}

TEST_F(SendWindow, EscWhileAnAcknowledgementIsAwaitedSendsTheFailurePacket) {
  status.aborts = {abort_request::kEsc};
  host.on_event = [](ScriptedHost& h, const Event& e) {
    if (e.kind == Event::kPacket && e.body[0] == 'F') h.send(ack(e.digit));
    ack_on_enq(h, e, 0);
  };
  ASSERT_TRUE(queue("N1"));
  EXPECT_FALSE(t->drain_window());
  settle();
  EXPECT_EQ(status.messages, std::vector<std::string>{"Aborting the upload per your request"});
  // Two ENQs are one resync. Its answer of 0 says N1 was lost, yet the second packet the host gets
  // is the failure packet and not N1 again.
  EXPECT_EQ(events_of(Event::kEnq).size(), 2u);
  ASSERT_EQ(host.packets().size(), 2u);
  EXPECT_EQ(host.packets()[1].body, "FAAborted by user");
  EXPECT_EQ(host.packets()[1].digit, 2);
  EXPECT_TRUE(link.aborting);
}

// The result is the character after the DLE, not the digit's value, and -1 when no pair turns up
// within 30 s. Two ENQs go out whatever the outcome.
TEST_F(SendWindow, EnqResyncNeedsTheSameAcknowledgementTwice) {
  struct Case {
    std::string from_host;
    int result;
    double seconds;
  };
  // In the second case 1 is dropped once 2 follows, and 2 then needs its own repeat. Noise is
  // passed over, even between a DLE and its digit. DLE 'B', a packet start, is returned at once
  // without a repeat. A lone 5, or 5 and then 6, is no agreement and runs to the time limit.
  const Case cases[] = {
      {"\x10" "3\x10" "3", '3', 0},
      {"\x10" "1\x10" "2\x10" "2", '2', 0},
      {"xx\x10yy4zz\x10" "4", '4', 0},
      {"\x10" "4\x10x\x10" "4", '4', 0},
      {"\x10;\x10" "B", 'B', 0},
      {"", -1, 30},
      {"\x10" "5", -1, 30},
      {"\x10" "5\x10" "6", -1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_host);
    const size_t enqs = events_of(Event::kEnq).size();
    // Delivered before the call, so the answers are already waiting and a successful resync takes
    // no simulated time.
    uart.deliver(c.from_host);
    const platform::Micros start = m.clock.now();
    EXPECT_EQ(t->enq_resync(), c.result);
    EXPECT_NEAR(seconds_since(start), c.seconds, 0.1);
    settle();
    EXPECT_EQ(events_of(Event::kEnq).size(), enqs + 2);
  }
}

}  // namespace
}  // namespace kvlink::testing
