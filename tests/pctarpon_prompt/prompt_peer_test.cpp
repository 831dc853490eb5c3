// The whole program against another side as prompt as the rules allow: the
// tests' peer answers every packet at once, ignores stale ACKs, times out
// after as long as the program does, and may have sent its Send-Init before
// the program reads. Both orders of start, with and without latency, on the
// UART model's in-memory line and the simulated clock.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pctarpon/protocol/state_machine.h"
#include "platform/memory_line.h"
#include "platform/uart.h"
#include "run_with_peer.h"
#include "tests/support/peer_on_line.h"
#include "tests/support/same_bytes.h"
#include "tests/support/sample_files.h"
#include "tests/support/tarpon_peer.h"
#include "tests/support/temp_dir.h"

namespace pctarpon {
namespace {

namespace fs = std::filesystem;
using platform::kMicrosPerSecond;
using platform::Micros;
using testing_support::random_bytes;
using testing_support::same_bytes;
using testing_support::text_bytes;

constexpr std::uint16_t kCtrlK = 0x250B;  // scan code high, character low

// Text whose bytes go out one for one: no prefix characters, no runs.
std::string plain_text(std::size_t n) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += alphabet[i % alphabet.size()];
  return text;
}

struct PromptRun : RunWithPeer {
  Micros began = clock.now();

  PromptRun(tarpon_peer::Options options, double peer_start, double latency)
      : RunWithPeer(std::move(options), peer_start, latency) {}

  // The program started `start` seconds after the run began: 's' sends the
  // files, 'v' receives. Its exit code (0 unless a control key ended it).
  int program(char action, double start, const std::vector<std::string>& files = {}) {
    run_until(start);
    s.action = s.start_input = action;
    s.file_list = files;
    s.file_count = static_cast<int>(files.size());
    int code = 0;
    try {
      run_protocol(t);
    } catch (const ProcessEnded& ended) {
      code = ended.code;
    }
    ended_at = elapsed();
    run_until(ended_at + 2);  // the last packets reach the other side
    return code;
  }

  double elapsed() { return static_cast<double>(clock.now() - began) / kMicrosPerSecond; }
  void run_until(double seconds) {
    while (elapsed() < seconds) pc.poll();
  }

  // When the peer first saw a packet, from `after` on; -1 when it did not.
  double first_seen(char type, int seq, double after = 0) const {
    for (const tarpon_peer::Event& e : peer().events()) {
      const double at = static_cast<double>(e.at_ms * 1000 - began) / kMicrosPerSecond;
      if (!e.sent && e.type == type && e.seq == seq && at >= after) return at;
    }
    return -1;
  }

  std::string report() const {
    return "program:\n" + out + err + "\nwire:\n" + peer().wire(began / 1000);
  }

  double ended_at = 0;
};

class Prompt : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory("peer");
  }

  static tarpon_peer::Options sending_peer(const std::vector<std::string>& files) {
    tarpon_peer::Options o;
    o.sending = true;
    o.send_at_start = true;
    o.check_type = 3;
    o.attributes = true;
    o.attributes_field = "1%20000";
    for (const std::string& f : files) o.files.push_back("peer/" + f);
    return o;
  }

  static tarpon_peer::Options receiving_peer(int window) {
    tarpon_peer::Options o;
    o.check_type = 3;
    o.window = window;
    o.directory = "peer";
    return o;
  }
};

// ---- Starting: either side first, with and without latency.

struct StartCase {
  const char* name;
  bool program_receives;
  double peer_start;  // the program starts at 0 and opens its line at once
  double latency;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class Starting : public Prompt, public testing::WithParamInterface<StartCase> {};

// The peer's first packet is waiting when the program first reads, or comes
// after the program's own went out to no one.
TEST_P(Starting, EitherOrderCompletesTheTransfer) {
  const StartCase& c = GetParam();
  const std::string bytes = random_bytes(20000, 16);
  const double peer_start = c.peer_start;
  const double program_start = 0;
  if (c.program_receives) {
    write_file("peer/random.bin", bytes);
    PromptRun r(sending_peer({"random.bin"}), peer_start, c.latency);
    EXPECT_EQ(r.program('v', program_start), 0);
    EXPECT_TRUE(r.peer().done()) << r.report();
    EXPECT_TRUE(same_bytes(read_file("RANDOM.BIN"), bytes)) << r.report();
    EXPECT_EQ(r.err, "") << r.report();
  } else {
    write_file("random.bin", bytes);
    PromptRun r(receiving_peer(31), peer_start, c.latency);
    EXPECT_EQ(r.program('s', program_start, {"random.bin"}), 0);
    EXPECT_TRUE(r.peer().done()) << r.report();
    EXPECT_TRUE(same_bytes(read_file("peer/RANDOM.BIN"), bytes)) << r.report();
    EXPECT_EQ(r.err, "") << r.report();
  }
}

const StartCase kStartCases[] = {
    {"ReceivingThePeerFirst", true, 0.5, 0},
    {"ReceivingThePeerFirst200ms", true, 0.5, 0.2},
    {"ReceivingTheProgramFirst", true, 4, 0},
    {"ReceivingTheProgramFirst200ms", true, 4, 0.2},
    {"SendingThePeerFirst", false, 0.5, 0},
    {"SendingThePeerFirst200ms", false, 0.5, 0.2},
    {"SendingTheProgramFirst", false, 4, 0},
    {"SendingTheProgramFirst200ms", false, 4, 0.2},
};

INSTANTIATE_TEST_SUITE_P(Cases, Starting, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& c) { return c.param.name; });

// ---- One packet of a prompt sender lost or damaged.

struct LossCase {
  const char* name;
  std::set<std::string> lost, damaged;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class OneFault : public Prompt, public testing::WithParamInterface<LossCase> {};

// The sender's time-out is as long as the receiver's, so its packet sent
// again comes while the receiver waits for a quiet line after its own.
TEST_P(OneFault, CostsOneTimeOutAndNoMore) {
  const LossCase& c = GetParam();
  const std::string bytes = random_bytes(2000, 3);
  write_file("peer/random.bin", bytes);
  tarpon_peer::Options o = sending_peer({"random.bin"});
  o.lose_first = c.lost;
  o.damage_first = c.damaged;
  PromptRun r(o, 0.5, 0.2);
  EXPECT_EQ(r.program('v', 0), 0);
  EXPECT_TRUE(r.peer().done()) << r.report();
  EXPECT_TRUE(same_bytes(read_file("RANDOM.BIN"), bytes)) << r.report();
  EXPECT_LE(r.peer().time_outs(), 1) << r.report();
}

const LossCase kLossCases[] = {
    {"TheFileHeaderLost", {"F1"}, {}},
    {"TheAttributesLost", {"A2"}, {}},
    {"ADataPacketLost", {"D5"}, {}},
    {"ADataPacketDamaged", {}, {"D5"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OneFault, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& c) { return c.param.name; });

// ---- Aborting and windowed sending.

// Ctrl-K while the window is full and the line has seconds of packets
// queued: the error packet still reaches the other side, at once.
TEST_F(Prompt, CtrlKAtASenderWithAFullWindowReachesTheOtherSide) {
  for (const double latency : {0.0, 0.2}) {
    SCOPED_TRACE(latency);
    write_file("random.bin", random_bytes(40000, 5));
    PromptRun r(receiving_peer(31), 0, latency);
    int queued = -1;
    double pressed = -1;
    r.far_end.watch = [&](const tarpon_peer::Peer& peer) {
      int data = 0;
      for (const tarpon_peer::Packet& p : peer.packets()) data += p.type == 'D';
      if (data < 20 || pressed >= 0) return;
      pressed = r.elapsed();
      queued = r.t.kit.ports[0].transmit.count;
      r.keyboard.push(kCtrlK);
    };
    EXPECT_EQ(r.program('s', 0, {"random.bin"}), 1);
    EXPECT_GT(queued, 2000) << "the window was not full";
    EXPECT_EQ(r.peer().error_text(), "Tranfer aborted by otherside.") << r.report();
    const double arrived = r.first_seen('E', r.s.packet_number, pressed);
    EXPECT_GE(arrived, 0) << r.report();
    EXPECT_LT(arrived - pressed, 1.0) << r.report();
    EXPECT_NE(r.out.find("^K - Aborting Tarpon "), std::string::npos) << r.out;
  }
}

// Every fifth ACK damaged: each damaged one is answered by its packet again
// at once, not after a time-out.
TEST_F(Prompt, ADamagedAckInAWindowIsAnsweredByItsPacketAgain) {
  const std::string text = text_bytes(12000);
  write_file("words.txt", text);
  tarpon_peer::Options o = receiving_peer(4);
  o.damage_every_nth_ack = 5;
  PromptRun r(o, 0, 0);
  EXPECT_EQ(r.program('s', 0, {"words.txt"}), 0);
  EXPECT_TRUE(r.peer().done()) << r.report();
  EXPECT_TRUE(same_bytes(read_file("peer/WORDS.TXT"), text));
  int damaged = 0;
  const std::vector<tarpon_peer::Event>& events = r.peer().events();
  for (size_t i = 0; i < events.size(); ++i) {
    const tarpon_peer::Event& ack = events[i];
    if (!ack.sent || std::string(ack.fault) != "damaged") continue;
    ++damaged;
    size_t again = i + 1;
    const auto resent = [&](const tarpon_peer::Event& e) {
      return !e.sent && e.type == 'D' && e.seq == ack.seq;
    };
    while (again < events.size() && !resent(events[again])) ++again;
    ASSERT_LT(again, events.size()) << "Y" << ack.seq << "\n" << r.report();
    EXPECT_LT(events[again].at_ms - ack.at_ms, 1000) << "Y" << ack.seq << "\n" << r.report();
  }
  EXPECT_GT(damaged, 10);
  EXPECT_EQ(r.peer().time_outs(), 0) << r.report();
}

// Ten data packets, 2 to 11, with window 4: the ACK of 8 is damaged, so the
// window is full up to the last packet and completes on the ACK of 8 sent
// again. The end of file still follows the last packet sent.
TEST_F(Prompt, TheEndOfFileFollowsTheLastPacketWhenTheWindowCompletesOnAnEarlierAck) {
  const std::string text = plain_text(10 * 84);  // MAXL 90, check type 3: 84 a packet
  write_file("ten.txt", text);
  tarpon_peer::Options o = receiving_peer(4);
  o.damage_first = {"Y8"};
  PromptRun r(o, 0, 0);
  EXPECT_EQ(r.program('s', 0, {"ten.txt"}), 0);
  EXPECT_TRUE(r.peer().done()) << r.report();
  EXPECT_TRUE(same_bytes(read_file("peer/TEN.TXT"), text)) << r.report();
  EXPECT_GE(r.first_seen('Z', 12), 0) << r.report();
}

// The peer itself: a packet it damages on purpose goes out with the parity
// of every other, so that only its block check is wrong.
TEST(TarponPeer, ADamagedPacketKeepsItsParity) {
  tarpon_peer::Options o;
  o.sending = true;
  o.send_at_start = true;
  o.even_parity = true;
  o.damage_first = {"S0"};
  tarpon_peer::Peer peer(o);
  peer.start(0);
  const std::string damaged = peer.take_output();
  ASSERT_FALSE(damaged.empty());
  for (const char c : damaged) EXPECT_EQ(std::popcount(static_cast<unsigned char>(c)) % 2, 0) << int{c};
  const std::string nak = "# N";  // LEN 3, packet 0
  peer.receive("\x01" + nak + tarpon_peer::block_check(1, nak) + "\r", 0);
  const std::string again = peer.take_output();  // as it should be: only the check differs
  ASSERT_EQ(again.size(), damaged.size());
  const size_t check_at = damaged.size() - 2;
  EXPECT_EQ(again.substr(0, check_at), damaged.substr(0, check_at));
  EXPECT_NE(again[check_at], damaged[check_at]);
}

}  // namespace
}  // namespace pctarpon
