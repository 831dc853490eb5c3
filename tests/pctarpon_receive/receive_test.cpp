// A receiver that gets no Send-Init: its NAK for packet 0 goes out again
// after every silent or damaged read until the retry limit ends the run.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_fixture.h"
#include "pctarpon/protocol/state_machine.h"

namespace pctarpon {
namespace {

const std::string kNak0 = "\x01# N3\r";

// The other side: takes each packet this side sends, notes when it came,
// and answers the first ones from a script.
class AnsweringPeer final : public platform::MemoryLine::Peer {
 public:
  struct Sent {
    Micros at;
    std::string packet;
  };
  std::vector<Sent> sent;
  std::deque<std::string> answers;

  Micros next_deadline() const override { return platform::kNever; }
  void catch_up(Micros now, platform::MemoryLine& line) override {
    const size_t end = line.output().find('\r');
    if (end == std::string::npos) return;
    std::string packet = line.take_output();
    sent.push_back({now, packet.substr(0, end + 1)});
    if (!answers.empty()) {
      line.send(answers.front());
      answers.pop_front();
    }
  }
};

struct ReceiveRun : LineRun {
  AnsweringPeer answering;
  ReceiveRun() {
    line.set_peer(&answering);
    t.transfer_settings.line_speed = 9600;
    t.transfer_settings.display_on = 1;
    t.transfer_settings.start_input = 'v';
  }
  double gap(size_t i) {
    return static_cast<double>(answering.sent[i].at - answering.sent[i - 1].at) / kMicrosPerSecond;
  }
};

TEST(Receive, ASilentSenderEndsTheRunAfterTheRetryLimit) {
  ReceiveRun r;
  ASSERT_TRUE(r.open());
  const Micros start = r.clock.now();
  protocol_machine(r.t);
  r.run_for(0.5);

  // The first NAK and one resend after each of the 11 failed reads, then
  // the error packet.
  const std::vector<AnsweringPeer::Sent>& sent = r.answering.sent;
  ASSERT_EQ(sent.size(), 13u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(sent[i].packet, kNak0) << i;
  EXPECT_EQ(sent[12].packet, "\x01" "8 EOther side timed out.]\r");
  EXPECT_NEAR(static_cast<double>(sent[0].at - start) / kMicrosPerSecond, 1.0, 1.0);
  for (size_t i = 1; i < 12; ++i) {
    // A 7-second read, then the wait for a quiet line.
    EXPECT_GT(r.gap(i), 7.0) << i;
    EXPECT_LE(r.gap(i), 9.1) << i;
  }
  EXPECT_EQ(r.out, "NT%T%T%T%T%T%T%T%T%T%T%E\a");
  EXPECT_EQ(r.err, "\r\r\nPC-TARPON> - Timed out.\r\n");
}

TEST(Receive, ADamagedReplyIsAnsweredWithTheNakAgain) {
  ReceiveRun r;
  ASSERT_TRUE(r.open());
  r.answering.answers = {"\x01# Y?\r", "\x01% Ehi<\r"};  // a bad check, then an error packet
  protocol_machine(r.t);

  const std::vector<AnsweringPeer::Sent>& sent = r.answering.sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].packet, kNak0);
  EXPECT_EQ(sent[1].packet, kNak0);
  EXPECT_LE(r.gap(1), 3.1) << "no time-out waited for";
  EXPECT_EQ(r.err, "\r\r\nPC-TARPON> - hi\r\n");
}

}  // namespace
}  // namespace pctarpon
