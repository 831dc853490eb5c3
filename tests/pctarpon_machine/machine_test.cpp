#include "pctarpon/protocol/state_machine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "pctarpon/tarpon.h"
#include "scripted_peer.h"

namespace pctarpon {
namespace {

using Log = std::vector<std::string>;

class Machine : public testing::Test, public platform::SimulatedMachine {
 protected:
  Machine() {
    peer.reset();
    console.capture(&out, &err);
    s.display_on = 1;
  }

  // Runs one transaction from the start input (0: from the current state).
  void run(char start_input) {
    // Only the start input is set here; state, packet number and flags carry over from whatever
    // the test or an earlier run left.
    s.start_input = start_input;
    protocol_machine(t);
  }

  Log repeated(const std::string& entry, int times) { return Log(static_cast<size_t>(times), entry); }

  Tarpon t{pc};
  // Refers into t, so it has to be declared after it.
  TransferSettings& s = t.transfer_settings;
  std::string out;
  std::string err;
};

Log operator+(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The "quiet" mark records that the setting was on while the files were being closed. Tests that
// also expect s.quiet to be 0 check that it was switched back afterwards.
const Log kClosedQuietly = {"close_send quiet", "close_receive quiet"};

TEST_F(Machine, ReceiverWithoutSendInitGivesUpAfterTheEleventhFailure) {
  const platform::Micros start = clock.now();
  run('v');
  // Each of the eleven timed-out reads is followed by a resend, the last one included, and only
  // then does the error packet go out.
  EXPECT_EQ(peer.log, (Log{"N0"} + repeated("resend", 11) + Log{"E0:Other side timed out."} +
                       kClosedQuietly));
  EXPECT_EQ(peer.reads, 11);
  EXPECT_EQ(err, "\r\r\nPC-TARPON> - Timed out.\r\n");
  EXPECT_EQ(out, "\a");  // the error packet's bell
  EXPECT_EQ(s.quiet, 0);
  EXPECT_GE(clock.now() - start, platform::kMicrosPerSecond / 2);  // the wait before the NAK
}

TEST_F(Machine, AnErrorPacketEndsEveryState) {
  // Relies on the states being consecutive, with idle first and send_window_drain last; a state
  // added outside that range would not be tried.
  for (int state = idle; state <= send_window_drain; ++state) {
    SCOPED_TRACE(state);
    peer.reset();
    err.clear();
    t.machine.state = state;
    // Keeps the flag consistent with the state, since three of the states belong to windowed
    // transfers.
    s.windowing_active = state == send_window || state == recv_window || state == send_window_drain;
    s.packet_number = 7;
    // Number 42 does not match the current packet number 7: an error packet counts whatever its
    // number, and the log shows that it gets no answer.
    peer.incoming = {{'E', 42, "Disk full"}};
    run(0);
    EXPECT_EQ(peer.log, kClosedQuietly);
    EXPECT_EQ(peer.reads, 1);
    EXPECT_EQ(err, "\r\r\nPC-TARPON> - Disk full\r\n");
    EXPECT_EQ(s.quiet, 0);
  }
}

TEST_F(Machine, AnErrorTextCannotDriveTheTerminal) {
  // Both the escape character and 0x9b, its one-byte eight-bit relative, come out as '?', while
  // the printable characters between them stay.
  peer.incoming = {{'E', 0, "\x1b[2Jgone\x9b"}};
  run(0);
  EXPECT_EQ(err, "\r\r\nPC-TARPON> - ?[2Jgone?\r\n");
}

TEST_F(Machine, AnEchoOfOurOwnPacketIsSkipped) {
  s.file_count = 2;  // a list of names: no expansion
  peer.next_file_results = {1};
  // The returning 'S' causes neither a resend nor an advance; the machine reads again and takes
  // the 'Y' as the real answer.
  peer.incoming = {{'S', 0, "params"}, {'Y', 0, "theirs"}, {'E', 1, "stop"}};
  run('s');
  EXPECT_EQ(peer.log, (Log{"flush", "S0:params", "take_peer_params:theirs", "F1:name"} +
                       kClosedQuietly));
  EXPECT_EQ(peer.reads, 3);
  EXPECT_EQ(s.check_type, 2);
  EXPECT_EQ(t.machine.state, send_data_wait);
}

TEST_F(Machine, AnAckWithTheWrongNumberResends) {
  s.file_count = 1;
  peer.next_file_results = {1};
  // Packet 0 is outstanding, so both the ACK of 5 and the NAK of 0 bring a resend. The ACK of 0
  // moves on and clears the retry count.
  peer.incoming = {{'Y', 5, ""}, {'N', 0, ""}, {'Y', 0, "theirs"}, {'E', 1, "stop"}};
  run('s');
  EXPECT_EQ(peer.log, (Log{"flush", "S0:params", "resend", "resend", "take_peer_params:theirs",
                           "F1:name"} +
                       kClosedQuietly));
  EXPECT_EQ(s.retry_count, 0);
}

TEST_F(Machine, GenericStartInputIsAnsweredWithNaksUntilTheLimit) {
  peer.incoming = {{'Y', 0, ""}, {'D', 0, "x"}};
  run('g');
  // One N0 opens the exchange and each of the two unexpected packets draws another. They use up no
  // tries: the silence that follows still gets eleven resends.
  EXPECT_EQ(peer.log, (Log{"N0", "N0", "N0"} + repeated("resend", 11) +
                       Log{"E0:Other side timed out."} + kClosedQuietly));
  EXPECT_EQ(err, "\r\r\nPC-TARPON> - Timed out.\r\n");
}

TEST_F(Machine, ReceivesABatch) {
  peer.incoming = {{'S', 0, "theirs"}, {'F', 1, "#name"}, {'D', 2, "abc"}, {'D', 3, "def"},
                   {'Z', 4, ""},       {'B', 5, ""}};
  run('v');
  // Each data packet is acknowledged before it is decoded. window_open answers 0, so the packets
  // keep going one at a time.
  EXPECT_EQ(peer.log, (Log{"N0", "take_peer_params:theirs", "Y0:params", "receive_file_header",
                           "Y1", "window_open", "Y2", "decode:abc", "Y3", "decode:def", "Y4",
                           "receive_eof", "close_receive", "Y5", "batch_ended"}));
  EXPECT_EQ(s.check_type, 2);
  EXPECT_EQ(err, "");
}

TEST_F(Machine, SendsAFileWithTwoAttributePackets) {
  s.file_count = -1;
  s.file_spec = "*.txt";
  peer.expand_results = {0, 3};  // found only in upper case
  peer.next_file_results = {1, 0};
  peer.peer_does_attributes = true;
  // A result of 1 means that more attributes follow, so 1 then 0 yields A2 and A3.
  peer.send_attributes_results = {1, 0};
  peer.data_packets = 2;
  // One ACK for each packet sent: S0, F1, A2, A3, D4, D5, Z6 and B7.
  for (int n = 0; n <= 7; ++n) peer.incoming.push_back({'Y', n, n == 0 ? "theirs" : ""});
  run('s');
  EXPECT_EQ(peer.log, (Log{"expand:*.txt", "expand:*.TXT", "flush", "S0:params",
                           "take_peer_params:theirs", "F1:name", "A2:attributes", "A3:attributes",
                           "D4:data", "window_open", "D5:data", "window_open", "Z6", "close_send",
                           "B7"}));
  EXPECT_EQ(peer.incoming.size(), 0u);
}

TEST_F(Machine, NothingToSendIsShownAndSendsNothing) {
  struct Case {
    std::deque<int> expand;
    std::deque<int> next_file;
    const char* shown;
  };
  const Case cases[] = {
      {{-1}, {}, "\r\n?Too many files\r\n"},
      {{0, 0}, {}, "\r\n?File not found\r\n"},
      {{1}, {0}, "\r\n?No readable file to send\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    peer.reset();
    out.clear();
    s.file_count = -1;
    s.file_spec = "x";
    peer.expand_results = c.expand;
    peer.next_file_results = c.next_file;
    run('s');
    EXPECT_EQ(out, c.shown);
    EXPECT_EQ(peer.reads, 0);
    // rfind from position 0 is a prefix test: the log may hold expansions but no packet.
    for (const std::string& entry : peer.log) EXPECT_EQ(entry.rfind("expand:", 0), 0u) << entry;
  }
}

TEST_F(Machine, CancelRequestsInTheDataAcks) {
  // Both flags set: one at a time the ACK says X, windowed it says Z.
  s.cancel_file = 1;
  s.cancel_batch = 1;
  t.machine.state = recv_data;
  s.packet_number = 4;
  peer.incoming = {{'D', 4, "abc"}, {'E', 5, "stop"}};
  run(0);
  EXPECT_EQ(peer.log, (Log{"Y4:X", "decode:abc"} + kClosedQuietly));

  peer.reset();
  // Closing the file in the first run cleared cancel_file, so the flags are set again.
  s.cancel_file = 1;
  s.cancel_batch = 1;
  s.windowing_active = 1;
  t.machine.state = recv_window;
  s.packet_number = 4;
  // The windowed ACK carries the number received, 9, and not the current packet number 4. The data
  // is neither decoded nor put in the window.
  peer.incoming = {{'D', 9, "abc"}, {'E', 5, "stop"}};
  run(0);
  EXPECT_EQ(peer.log, (Log{"Y9:Z", "flush", "flush"} + kClosedQuietly));
}

// Damaged packets count too: a line with nothing but noise on it ends the
// transfer like a silent one.
TEST_F(Machine, WindowedReadsCountTimeOutsNaksAndDamagedPackets) {
  s.windowing_active = 1;
  t.machine.state = recv_window;
  // A time-out has no number of its own, so slot 9 stands in for it; damaged packets and NAKs keep
  // theirs. The failures add up as 1 + 5 + 1 + 3 + 1 = 11, which is the limit, so the last packet
  // stays unread.
  peer.first_open_slot = 9;
  peer.incoming = {{'Q', 4, ""}};
  for (int i = 0; i < 5; ++i) peer.incoming.push_back({'T', -1, ""});
  peer.incoming.push_back({'Q', 6, ""});
  for (int i = 0; i < 3; ++i) peer.incoming.push_back({'T', -1, ""});
  peer.incoming.push_back({'N', 3, ""});
  peer.incoming.push_back({'D', 7, "never read"});
  run(0);
  EXPECT_EQ(peer.log, (Log{"window_receive_timeout:4"} +
                       repeated("window_receive_timeout:9", 5) + Log{"window_receive_timeout:6"} +
                       repeated("window_receive_timeout:9", 3) +
                       Log{"window_receive_timeout:3", "E0:Other side timed out."} +
                       kClosedQuietly));
  EXPECT_EQ(peer.reads, 11);
}

TEST_F(Machine, APacketNakedTooOftenAbandonsTheTransfer) {
  s.windowing_active = 1;
  t.machine.state = recv_window;
  s.packet_number = 12;
  // A result of 0 from the window ends the transfer on the first time-out, without waiting for
  // eleven failures.
  peer.window_result = 0;
  peer.first_open_slot = 12;
  run(0);
  EXPECT_EQ(peer.log, (Log{"window_receive_timeout:12", "E12:Timed out."} + kClosedQuietly));
  EXPECT_EQ(err, "\r\r\nPC-TARPON> - Timed out.\r\n");
  EXPECT_EQ(out, "\a");
}

TEST_F(Machine, ACancelInputEndsWithAnErrorPacket) {
  t.machine.state = send_data_wait;
  s.packet_number = 3;
  peer.incoming = {{'a', 3, ""}};
  run(0);
  // The closes carry no "quiet" mark here, unlike those after a time-out or a received error.
  EXPECT_EQ(peer.log, (Log{"E3:User cancelled transaction", "close_send", "close_receive"}));
}

}  // namespace
}  // namespace pctarpon
