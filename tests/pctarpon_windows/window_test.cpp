/*
 * Feeds scripted packets to the window operations and compares what they send, write and report
 * with tables of expected results. One table drives a receiver alone and one a sender alone; a
 * third joins the two, so that each side's packets become the other's input. The Side objects
 * collect a log in the order things happen, so a table entry fixes the order of ACKs, NAKs,
 * resends and writes as well as their number. A window has to be started before its first packet
 * is taken, and a sender's chunks have to be in place before that, because starting it already
 * sends one.
 */
#include "pctarpon/protocol/windows.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_link.h"

namespace pctarpon {
namespace {

using Log = std::vector<std::string>;

// The data is the packet's own number in decimal, so a write of packet 10 appears in the log as
// "w10".
LinkPacket D(int n) { return {'D', n, std::to_string(n)}; }
LinkPacket Y(int n) { return {'Y', n, ""}; }
LinkPacket N(int n) { return {'N', n, ""}; }
// A damaged packet still carries the number that was read from it, and that number can decide
// which packet is NAKed.
LinkPacket Q(int n) { return {'Q', n, ""}; }
// The -1 is never used as a packet number: for a time-out, take puts the first open slot in its
// place.
const LinkPacket T{'T', -1, ""};
const LinkPacket Z{'Z', -1, ""};
// The sending test catches this type itself and sets the cancel flag; it is not passed to
// Sender::take.
const LinkPacket ctrl_f{'X', -1, ""};  // the user cancels the file

// The brackets keep neighbouring chunks apart once they are joined: chunks(3) gives <0>, <1> and
// <2>, so a lost, doubled or swapped chunk changes the text.
std::vector<std::string> chunks(int count) {
  std::vector<std::string> c;
  for (int i = 0; i < count; ++i) c.push_back("<" + std::to_string(i) + ">");
  return c;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

// The name becomes the last part of the test's name, so names within a table must be unique and
// made of characters GoogleTest accepts there.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

// GoogleTest finds PrintTo through the parameter's namespace, so the macro has to be used in the
// namespace of the case type. Without it a failure would show the raw bytes of the struct.
#define NAMED_BY_ITS_NAME(Case) \
  void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The arguments are the number, the low edge and the high edge, both edges included. A window from
// 62 to 3 holds 62, 63, 0, 1, 2 and 3. The values -1 and 64 are refused even when the window
// covers all 64 numbers.
TEST(InWindow, WrapsPast63AndRejectsNumbersOutsideTheRange) {
  EXPECT_TRUE(in_window(1, 62, 3));
  EXPECT_TRUE(in_window(62, 62, 3));
  EXPECT_TRUE(in_window(3, 62, 3));
  EXPECT_FALSE(in_window(10, 62, 3));
  EXPECT_FALSE(in_window(61, 62, 3));
  EXPECT_TRUE(in_window(10, 10, 10));
  EXPECT_FALSE(in_window(-1, 0, 63));
  EXPECT_FALSE(in_window(64, 0, 63));
}

struct ReceiveCase {
  const char* name;
  int window_size;
  int first;  // the number of the first data packet expected
  std::vector<LinkPacket> arriving;
  Log sent_and_written;
  Outcome last;
  // The window's edges after the last arrival, both included.
  int low, high;
};

// Data is acknowledged on arrival but written only when the window slides past it. In the first
// case 10 to 13 fill the window, and 14 slides it to 11-14 and writes 10. Packet 16 then needs two
// steps: 11 is written and the missing 15 is NAKed, then 12 is written, leaving 13-16. In the
// time-out case 10 and 12 are held, so 11 is the first gap: a damaged 13 is NAKed as 13, while the
// unusable numbers -1, 12 and 40 all give N11.
const ReceiveCase kReceiveCases[] = {
    {"OutOfOrderHeldThenWrittenAsTheWindowSlides", 4, 10,
     {D(10), D(12), D(11), D(13), D(14), D(16)},
     {"Y10", "Y12", "Y11", "Y13", "Y14", "w10", "Y16", "w11", "N15", "w12"},
     Outcome::go_on, 13, 16},
    {"PacketsNakedOnTheSlideAreTakenWhenTheyCome", 4, 10,
     {D(10), D(11), D(12), D(13), D(16), D(14), D(15), D(17)},
     {"Y10", "Y11", "Y12", "Y13", "Y16", "w10", "N14", "w11", "N15", "w12", "Y14", "Y15", "Y17",
      "w13"},
     Outcome::go_on, 14, 17},
    {"APacketPastTheWindowWhileTheLowerEdgeIsMissingIsAProtocolError", 4, 10,
     {D(11), D(16)}, {"Y11", "Y16"}, Outcome::failed, 10, 13},
    {"OldPacketsAndPacketsBeyondReachAreIgnoredWithoutAnAck", 4, 10,
     {D(10), D(11), D(12), D(13), D(14), D(9), D(30)},
     {"Y10", "Y11", "Y12", "Y13", "Y14", "w10"}, Outcome::go_on, 11, 14},
    // A file's first data packet is taken before the window opens on the
    // next number; when its ACK is lost, the sender sends it again.
    {"ThePacketJustBelowTheWindowIsAcknowledgedAgainAndNotWritten", 4, 10,
     {D(9), D(10), D(11), D(12), D(13), D(14), D(10)},
     {"Y9", "Y10", "Y11", "Y12", "Y13", "Y14", "w10", "Y10"}, Outcome::go_on, 11, 14},
    {"NumbersWrapFrom63To0", 4, 62,
     {D(62), D(0), D(63), D(1), D(2), D(3)},
     {"Y62", "Y0", "Y63", "Y1", "Y2", "w62", "Y3", "w63"}, Outcome::go_on, 0, 3},
    {"TimeOutsAndDamagedPacketsNakWhatIsMissing", 4, 10,
     {D(10), D(12), T, Q(13), Q(-1), Q(12), Q(40)},
     {"Y10", "Y12", "N11", "N13", "N11", "N11", "N11"}, Outcome::go_on, 10, 13},
    {"AFullWindowHeldNaksTheNumberAfterItUntilTheLimit", 3, 10,
     {D(10), D(11), D(12), T, T, T, T, T, T, T, T, T, T, T, T},
     {"Y10", "Y11", "Y12", "N13", "N13", "N13", "N13", "N13", "N13", "N13", "N13", "N13", "N13",
      "N13"},
     Outcome::failed, 10, 12},
    {"EndOfFileWritesWhatIsHeldUpToTheFirstGap", 4, 10,
     {D(10), D(11), D(13), Z},
     {"Y10", "Y11", "Y13", "w10", "w11"}, Outcome::end_of_file, 12, 13},
};

NAMED_BY_ITS_NAME(ReceiveCase)

class Receiving : public testing::TestWithParam<ReceiveCase> {};

TEST_P(Receiving, AcksHoldsWritesAndNaks) {
  const ReceiveCase& c = GetParam();
  auto side = std::make_unique<Side>();
  Receiver receiver{*side};
  receiver.start(c.first, c.window_size);
  Outcome outcome = Outcome::go_on;
  for (const LinkPacket& p : c.arriving) {
    // Only the last arrival may end the run; an earlier failure or end of file stops the test
    // here.
    ASSERT_EQ(outcome, Outcome::go_on);
    outcome = receiver.take(p);
  }
  EXPECT_EQ(side->log, c.sent_and_written);
  EXPECT_EQ(outcome, c.last);
  EXPECT_EQ(side->t.window.window_low, c.low);
  EXPECT_EQ(side->t.window.window_high, c.high);
}

INSTANTIATE_TEST_SUITE_P(Cases, Receiving, testing::ValuesIn(kReceiveCases),
                         case_name<ReceiveCase>);

struct SendCase {
  const char* name;
  int window_size;
  int first;  // the number of the first data packet, sent as the window opens
  int packets;  // data packets in the file
  // Each entry reports waiting input once and is then used up. No other Side is attached in these
  // cases, so nothing else makes the line look busy.
  std::vector<int> input_after;  // input waits right after these packets go out
  std::vector<LinkPacket> arriving;
  // Starts with the data packet sent by start, before anything arrives.
  Log sent;
  std::vector<Outcome> outcomes;
};

using O = Outcome;

// In the draining case the ACK of 5 lets 6 and 7 out and the file is used up, which gives drain.
// The NAK resends 7, its ACK leaves 6 open, the time-out resends 6, and the ACK of 6 ends the
// file. In the eleventh-sending case D5 and ten resends make eleven, so the eleventh NAK fails.
const SendCase kSendCases[] = {
    {"ANakForTheFirstPacketResendsItAndAnAckFillsTheWindow", 3, 5, 10, {},
     {N(5), Y(6), Y(5)},
     {"D5", "%5", "D6", "D7", "D8", "D9"}, {O::go_on, O::go_on, O::go_on}},
    {"InputWaitingAfterAPacketHoldsTheNextOneBack", 3, 5, 10, {8},
     {N(5), Y(6), Y(5), Y(7)},
     {"D5", "%5", "D6", "D7", "D8", "D9", "D10"}, {O::go_on, O::go_on, O::go_on, O::go_on}},
    {"WindowOneLetsOnePacketOutForEachAck", 1, 5, 3, {},
     {Y(5), Y(6), Y(7)},
     {"D5", "D6", "D7"}, {O::go_on, O::go_on, O::end_of_file}},
    {"TheFileEndingWithTwoUnacknowledgedDrainsBeforeItsEnd", 3, 5, 3, {},
     {Y(5), N(7), Y(7), T, Y(6)},
     {"D5", "D6", "D7", "%7", "%6"}, {O::drain, O::go_on, O::go_on, O::go_on, O::end_of_file}},
    {"NumbersWrapFrom63To0", 3, 62, 10, {},
     {N(62), Y(62), Y(0), Y(63)},
     {"D62", "%62", "D63", "D0", "D1", "D2", "D3"}, {O::go_on, O::go_on, O::go_on, O::go_on}},
    {"ACancelStopsTheFilling", 3, 5, 10, {},
     {N(5), ctrl_f, Y(5)},
     {"D5", "%5", "D6", "D7"}, {O::go_on, O::go_on, O::end_of_file}},
    {"APacketAskedForAfterItsEleventhSendingFails", 3, 5, 1, {},
     {N(5), N(5), N(5), N(5), N(5), N(5), N(5), N(5), N(5), N(5), N(5)},
     {"D5", "%5", "%5", "%5", "%5", "%5", "%5", "%5", "%5", "%5", "%5"},
     {O::go_on, O::go_on, O::go_on, O::go_on, O::go_on, O::go_on, O::go_on, O::go_on, O::go_on,
      O::go_on, O::failed}},
    // The receiver holds the whole window and NAKs the number after it: the
    // ACK of the lowest packet was lost, so that packet goes out again.
    {"ANakPastAFullWindowResendsTheLowestUnacknowledgedPacket", 3, 5, 10, {},
     {N(5), Y(6), Y(7), N(8), Y(5)},
     {"D5", "%5", "D6", "D7", "%5", "D8", "D9", "D10"},
     {O::go_on, O::go_on, O::go_on, O::go_on, O::go_on}},
    {"ANakPastTheLastPacketWhileDrainingResendsTheLowestUnacknowledged", 4, 5, 3, {},
     {Y(5), Y(7), N(8), Y(6)},
     {"D5", "D6", "D7", "%6"}, {O::drain, O::go_on, O::go_on, O::end_of_file}},
    // A receiver that has not yet got the first data packet repeats the ACK
    // of the packet before it: the first packet goes out again at once.
    {"AnAckForTheNumberBelowTheWindowResendsItsFirstPacket", 3, 5, 10, {},
     {Y(4), Y(5), Y(4)},
     {"D5", "%5", "D6", "D7", "D8"}, {O::go_on, O::go_on, O::go_on}},
    {"AnAckForTheNumberBelowTheWindowResendsItsFirstPacketWhileDraining", 4, 5, 1, {},
     {Y(4), Y(4), Y(5)},
     {"D5", "%5", "%5"}, {O::drain, O::go_on, O::end_of_file}},
};

NAMED_BY_ITS_NAME(SendCase)

class Sending : public testing::TestWithParam<SendCase> {};

TEST_P(Sending, FillsResendsAndDrains) {
  const SendCase& c = GetParam();
  auto side = std::make_unique<Side>();
  side->chunks = chunks(c.packets);
  side->input_after_sending.insert(c.input_after.begin(), c.input_after.end());
  Sender sender{*side};
  // send_data advances the number before sending, so start gets the one before: 5 becomes 4.
  // Adding 63 instead of subtracting 1 keeps a first number of 0 in range, as 63.
  sender.start((c.first + 63) % 64, c.window_size);
  std::vector<Outcome> outcomes;
  for (const LinkPacket& p : c.arriving) {
    if (p.type == ctrl_f.type) {
      side->t.transfer_settings.cancel_file = 1;
      // A cancel is no packet, but it still needs an outcome to keep the list in step with the
      // arrivals.
      outcomes.push_back(Outcome::go_on);
      continue;
    }
    outcomes.push_back(sender.take(p));
  }
  EXPECT_EQ(side->log, c.sent);
  EXPECT_EQ(outcomes, c.outcomes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sending, testing::ValuesIn(kSendCases),
                         case_name<SendCase>);

// Both sides over an in-memory link that loses one packet. The receiver
// always times out first, so each of its NAKs reaches the sender before the
// sender's own time-out would: the timing in which a lost ACK used to make
// the two trade NAKs until one gave up.
struct LossCase {
  const char* name;
  int window_size;
  int packets;
  LinkPacket lost;  // its first sending is lost
  bool receiver_loses;  // lost on the way from the receiver
};

// Numbering starts at 5, so 10 packets run from 5 to 14. Each transfer has fewer than 64 packets,
// so a number names just one of them.
const LossCase kLossCases[] = {
    {"TheAckOfTheLowestPacketOfAFullWindow", 4, 20, Y(9), true},
    {"TheAckOfTheOnlyPacketOfWindowOne", 1, 6, Y(7), true},
    {"AnAckWhileDraining", 4, 10, Y(13), true},
    {"ADataPacket", 4, 20, D(9), false},
};

NAMED_BY_ITS_NAME(LossCase)

class OneLoss : public testing::TestWithParam<LossCase> {};

TEST_P(OneLoss, DoesNotEndTheTransfer) {
  const LossCase& c = GetParam();
  auto sending = std::make_unique<Side>();
  auto receiving = std::make_unique<Side>();
  sending->other = receiving.get();
  receiving->other = sending.get();
  sending->chunks = chunks(c.packets);
  bool lost = false;
  auto lose_once = [&](const LinkPacket& p) {
    if (lost || p.type != c.lost.type || p.seq != c.lost.seq) return false;
    // Records the loss and returns true in one step, so a later sending of the same packet gets
    // through.
    return lost = true;
  };
  (c.receiver_loses ? receiving : sending)->lose = lose_once;

  Sender sender{*sending};
  Receiver receiver{*receiving};
  receiver.start(5, c.window_size);
  // Starts one below the receiver's 5, because the number is advanced before the first packet goes
  // out.
  sender.start(4, c.window_size);
  Outcome sender_outcome = Outcome::go_on;
  // The limit turns an endless exchange into a failure of the check after the loop.
  for (int step = 0; step < 1000 && sender_outcome != Outcome::end_of_file; ++step) {
    Outcome outcome;
    if (!receiving->inbox.empty()) {
      outcome = receiver.take(receiving->inbox.front());
      receiving->inbox.pop_front();
    } else if (!sending->inbox.empty()) {
      // The packet is removed only after take returns, so the sender's inbox is not empty
      // meanwhile and line_has_input reports waiting input throughout the call.
      outcome = sender_outcome = sender.take(sending->inbox.front());
      sending->inbox.pop_front();
    } else {
      // Time passes only when neither side has anything to read.
      outcome = receiver.take(T);
    }
    ASSERT_NE(outcome, Outcome::failed) << "step " << step;
  }
  ASSERT_EQ(sender_outcome, Outcome::end_of_file);
  // Without this, a case whose packet was never sent would pass without having tested a loss.
  EXPECT_TRUE(lost);
  // The receiver still holds acknowledged packets that no slide has written; the end of file
  // writes them before the comparison.
  receiver.take(Z);
  EXPECT_EQ(receiving->written, joined(sending->chunks));
}

INSTANTIATE_TEST_SUITE_P(Cases, OneLoss, testing::ValuesIn(kLossCases),
                         case_name<LossCase>);

}  // namespace
}  // namespace pctarpon
