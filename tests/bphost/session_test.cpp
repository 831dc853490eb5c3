// bphost itself, the real command on a pseudo-terminal, against a scripted
// remote of the tests' own: the session's bytes, the + exchange both ways,
// downloads, uploads and resumes, the faults it injects and the rules it
// holds the remote to.
#include <gtest/gtest.h>

#include "tests/bphost/session_fixture.h"

namespace bphost_test {
namespace {

const std::vector<std::string> kQuick = {"--timeout", "0.3"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more = kQuick) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The host's packets as the remote took them, bodies only, in order.
std::vector<std::string> bodies(const RemoteLog& log, char type) {
  std::vector<std::string> found;
  for (const ReceivedPacket& p : log.packets)
    if (p.good && !p.body.empty() && p.body[0] == type) found.push_back(p.body);
  return found;
}

using Bphost = BphostSession;

TEST_F(Bphost, ThePacketExampleGoesOutByteForByte) {
  // The + packet cut to one byte, 'A': the host's first packet after the
  // reset is then digit '1', body 0x41, its checksum 0x4A.
  write_file("srv/f", "x");
  const auto r = run({}, with({"--no-identify", "--plus-length", "1", "--plus-byte", "0=65", "--download", "f"}));
  const std::string expected = std::string("\x05") + "\x10" "B1A\x03\x4A";
  EXPECT_EQ(r.remote.raw.substr(0, expected.size()), expected);
  // The remote knows no packet 'A' and says so; the host acknowledges it.
  EXPECT_EQ(r.step(1)["result"], "failed");
  EXPECT_EQ(r.step(1)["remote_failure"], "NUnknown%20Packet%20Type");
  EXPECT_EQ(r.status, 1) << r.out;
}

TEST_F(Bphost, IdentifiesResetsAndDownloadsWithItsParameters) {
  const std::string file = sample(3000);
  write_file("srv/data.bin", file);
  const auto r = run({}, with({"--download", "data.bin=DATA.BIN"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.remote.raw.substr(0, 3), "\x1BI\x05");
  EXPECT_EQ(r.first("session")["identify"], "ok");
  EXPECT_EQ(r.first("session")["id"], "#KV1,CC,AC,CA,PB,DT");
  EXPECT_EQ(r.first("session")["enq_resets"], "1");
  ASSERT_EQ(r.remote.downloaded.count("DATA.BIN"), 1u);
  EXPECT_TRUE(r.remote.downloaded.at("DATA.BIN") == file);
  // Its + packet as offered: window 2 (one ahead), 8 units, CRC, the
  // default mask, resume.
  EXPECT_EQ(r.remote.host_plus,
            std::string("+\x01\x01\x08\x01\x01\x00\x14\x00\xD4\x00\x00\x00\x00\x00\x01\x00\x00", 18));
  const Record s = r.step(1);
  EXPECT_EQ(s["result"], "done");
  EXPECT_EQ(s["check"], "crc");
  EXPECT_EQ(s["block"], "1024");
  EXPECT_EQ(s["window"], "2");
  EXPECT_EQ(s["moved"], "3000");
  // Blocks of 1024, then the closing packet; the menu text afterwards.
  const auto data = bodies(r.remote, 'N');
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].size(), 1025u);
  EXPECT_EQ(data[2].size(), 3000u - 2048u + 1u);
  EXPECT_NE(r.remote.terminal.find("back at the menu"), std::string::npos) << r.remote.terminal;
  EXPECT_NE(r.out.find("session clean"), std::string::npos) << r.out;
}


TEST_F(Bphost, AWrongIdentificationSumIsARuleBroken) {
  write_file("srv/f", "x");
  RemoteConfig config;
  config.id_reply = "#KV1,CC,AC,CA,PB,DT,1234\r";
  const auto r = run(config, with({"--retries", "1", "--download", "f"}));
  EXPECT_EQ(r.first("session")["identify"], "bad");
  EXPECT_EQ(r.all("rule-break").size(), 1u);
  EXPECT_EQ(r.status, 3) << r.out;
  // The transfer still ran.
  EXPECT_EQ(r.step(1)["result"], "done");

  // A proper reply, but not the text the host was told to expect.
  const auto other = run({}, with({"--expect-id", "#KV2", "--download", "f"}));
  EXPECT_EQ(other.first("session")["identify"], "ok");
  EXPECT_EQ(other.status, 3);
  EXPECT_NE(other.out.find("identified itself as \"#KV1,CC,AC,CA,PB,DT\", not \"#KV2\""),
            std::string::npos) << other.out;
}

TEST_F(Bphost, NoAnswerToEnqEndsTheSession) {
  write_file("srv/f", "x");
  RemoteConfig config;
  config.answer_enq = false;
  const auto r = run(config, with({"--retries", "2", "--download", "f", "--download", "f"}));
  EXPECT_EQ(r.remote.enqs, 3);
  EXPECT_EQ(r.step(1)["result"], "failed");
  EXPECT_EQ(r.step(1)["reason"], "no%20answer%20to%20ENQ");
  EXPECT_EQ(r.step(2)["result"], "not-run");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Bphost, ARemoteBackAtItsTerminalIsLedThroughTheTransferAgain) {
  // The remote takes the request and forgets it; the host's ENQ, sent when
  // nothing comes, then finds it in terminal mode, and it starts over.
  const std::string file = sample(2000);
  write_file("srv/f", file);
  RemoteConfig config;
  config.drop_first_request = true;
  const auto r = run(config, with({"--download", "f"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.remote.enqs, 2);
  EXPECT_EQ(r.remote.transfers_started, 2);
  EXPECT_TRUE(r.remote.downloaded.at("f") == file);
  EXPECT_EQ(r.first("session")["enq_resets"], "2");
}

TEST_F(Bphost, PlainBUsesTheChecksumAnd512ByteBlocks) {
  const std::string file = sample(1300);
  write_file("srv/f", file);
  const auto r = run({}, with({"--plain", "--download", "f"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.remote.host_plus.empty());
  const auto data = bodies(r.remote, 'N');
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].size(), 513u);
  EXPECT_EQ(data[1].size(), 513u);
  EXPECT_EQ(data[2].size(), 277u);
  EXPECT_TRUE(r.remote.downloaded.at("f") == file);
  EXPECT_EQ(r.step(1)["check"], "checksum");
}

TEST_F(Bphost, ThePlusPacketBothWays) {
  // What the host offers, what the remote offers, and what both then use.
  struct Case {
    std::vector<std::string> host;
    int remote_units, remote_crc;
    std::string plus;  // the host's + packet
    const char* block;
    const char* check;
    const char* window;
  } cases[] = {
      {{}, 4, 1, std::string("+\x01\x01\x08\x01\x01\x00\x14\x00\xD4\x00\x00\x00\x00\x00\x01\x00\x00", 18),
       "512", "crc", "2"},
      {{"--window", "1", "--block-size", "256", "--check", "checksum", "--no-resume", "--escape",
        "0000000080000001"},
       8, 1, std::string("+\x00\x00\x02\x00\x01\x00\x00\x00\x00\x00\x80\x00\x00\x01\x00\x00\x00", 18),
       "256", "checksum", "1"},
      {{"--block-size", "128"}, 1, 0,
       std::string("+\x01\x01\x01\x01\x01\x00\x14\x00\xD4\x00\x00\x00\x00\x00\x01\x00\x00", 18), "128",
       "crc", "2"},
      // Cut before the mask: the remote adds nothing of the host's.
      {{"--plus-length", "13", "--plus-byte", "3=0"}, 8, 1,
       std::string("+\x01\x01\x00\x01\x01\x00\x14\x00\xD4\x00\x00\x00", 13), "512", "crc", "2"},
  };
  for (const Case& c : cases) {
    const std::string file = sample(700);
    write_file("srv/f", file);
    RemoteConfig config;
    config.block_units = c.remote_units;
    config.offer_crc = c.remote_crc;
    config.files["UP"] = sample(900, 3);
    std::vector<std::string> args = c.host;
    for (const char* a : {"--download", "f", "--upload", "UP"}) args.push_back(a);
    const auto r = run(config, with(args));
    SCOPED_TRACE(testing::PrintToString(c.host));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.remote.host_plus, c.plus);
    EXPECT_EQ(r.step(1)["block"], c.block);
    EXPECT_EQ(r.step(1)["check"], c.check);
    EXPECT_EQ(r.step(1)["window"], c.window);
    EXPECT_EQ(std::to_string(r.remote.block_size), c.block);
    EXPECT_TRUE(r.remote.downloaded.at("f") == file);
    EXPECT_TRUE(read_file("srv/UP") == config.files["UP"]);
  }
}

TEST_F(Bphost, EscapesTheUnionOfBothMasksAndTheRemoteMustToo) {
  // The host asks for 0x80 and 0x01, the remote for 0x9F: after the
  // exchange none of them, nor the default set, goes out bare.
  write_file("srv/f", sample(2000));
  RemoteConfig config;
  config.mask = std::string("\x14\x00\xD4\x00\x00\x00\x00\x01", 8);
  config.files["UP"] = sample(2000, 5);
  const auto r = run(config, with({"--escape", "4000000080000000", "--download", "f", "--upload", "UP"}));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string& raw = r.remote.raw;
  const auto data_start = raw.find("\x10" "B", raw.find("TDBf"));
  ASSERT_NE(data_start, std::string::npos);
  for (char c : {'\x80', '\x01', '\x9F', '\x11', '\x13', '\x15'})
    EXPECT_EQ(raw.find(c, data_start), std::string::npos) << int(static_cast<unsigned char>(c));

  // A remote that leaves them bare is caught.
  config.bare_controls = true;
  const auto bare = run(config, with({"--escape", "4000000080000000", "--upload", "UP"}));
  EXPECT_EQ(bare.status, 3) << bare.out;
  EXPECT_NE(bare.out.find("unescaped in a '+' packet"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("sent 0x80 unescaped in a 'N' packet"), std::string::npos) << bare.out;
}

TEST_F(Bphost, UploadsWithTheRemotesWindowAndStoresTheFile) {
  RemoteConfig config;
  config.files["REPORT.DAT"] = sample(5000, 9);
  const auto r = run(config, with({"--upload", "REPORT.DAT"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(read_file("srv/REPORT.DAT") == config.files["REPORT.DAT"]);
  const Record s = r.step(1);
  EXPECT_EQ(s["result"], "done");
  EXPECT_EQ(s["size"], "5000");
  EXPECT_EQ(s["remote_window"], "2");
  EXPECT_EQ(s["packets"], "6");  // 5 data packets and the closing one
}

TEST_F(Bphost, AMissingUploadEndsWithTheRemotesFailure) {
  const auto r = run({}, with({"--upload", "C:\\NONE.TXT"}));
  EXPECT_EQ(r.step(1)["result"], "failed");
  EXPECT_EQ(r.step(1)["file"], "NONE.TXT");
  EXPECT_EQ(r.step(1)["remote_failure"], "MFile%20not%20found");
  EXPECT_FALSE(std::filesystem::exists("srv/NONE.TXT"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(Bphost, ResumesWhenThePartialFileMatches) {
  const std::string file = sample(3000);
  write_file("srv/f", file);
  RemoteConfig config;
  config.partial["f"] = file.substr(0, 1000);
  const auto r = run(config, with({"--file-info", "--resume-delay", "0.5", "--download", "f"}));
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.remote.resume_requests.size(), 1u);
  EXPECT_TRUE(r.remote.downloaded.at("f") == file);
  EXPECT_EQ(r.step(1)["resume"], "matched");
  EXPECT_EQ(r.step(1)["offset"], "1000");
  EXPECT_EQ(r.step(1)["moved"], "2000");
  EXPECT_EQ(r.remote.file_info, (std::vector<std::string>{"TIB 3000"}));
  EXPECT_GE(r.remote.waits_received, 1);
}

TEST_F(Bphost, RefusesAResumeThatDoesNotMatchAndNeverStartsAgainAtZero) {
  const std::string file = sample(3000);
  write_file("srv/f", file);
  struct Case {
    std::string partial;
    const char* failure;
  } cases[] = {
      {file.substr(0, 999) + "!", "CResume CRC does not match"},
      {file + "more", "CResume offset past the end of the file"},
  };
  for (const Case& c : cases) {
    RemoteConfig config;
    config.partial["f"] = c.partial;
    const auto r = run(config, with({"--download", "f"}));
    EXPECT_EQ(r.remote.failures_received, (std::vector<std::string>{c.failure}));
    EXPECT_TRUE(bodies(r.remote, 'N').empty());
    EXPECT_EQ(r.remote.downloaded.count("f"), 0u);
    EXPECT_EQ(r.step(1)["resume"], "refused");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Bphost, SeveralTransfersInOneSession) {
  write_file("srv/a", sample(1500, 1));
  write_file("srv/c", sample(10, 2));
  RemoteConfig config;
  config.files["B"] = sample(2500, 3);
  const auto r = run(config, with({"--download", "a", "--upload", "B", "--text", "hello\\r\\n",
                                   "--download", "c=C.TXT", "--menu-text", "MENU\\r\\n"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.remote.enqs, 3);
  EXPECT_EQ(r.remote.transfers_started, 3);
  EXPECT_TRUE(r.remote.downloaded.at("a") == sample(1500, 1));
  EXPECT_TRUE(r.remote.downloaded.at("C.TXT") == sample(10, 2));
  EXPECT_TRUE(read_file("srv/B") == config.files["B"]);
  // The first byte of each menu text ends the remote's run; the rest shows.
  EXPECT_NE(r.remote.terminal.find("ENU\r\nhello\r\n"), std::string::npos) << r.remote.terminal;
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(r.step(n)["result"], "done") << n;

  // With one ENQ only, the link and its numbers carry on from run to run.
  const auto once = run(config, with({"--enq", "once", "--download", "a", "--upload", "B"}));
  EXPECT_EQ(once.status, 0) << once.out;
  EXPECT_EQ(once.remote.enqs, 1);
}

TEST_F(Bphost, EveryFaultOnPacketsItSendsIsInjectedAndTheFileStillArrives) {
  const std::string file = sample(8000);
  write_file("srv/f", file);
  const auto r = run({}, with({"--block-size", "512", "--fault", "damage-packet@1:2", "--fault",
                               "lose-packet@1:4", "--fault", "repeat-packet@1:6", "--fault", "enq@1:8",
                               "--fault", "wait@1:10", "--download", "f"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.remote.downloaded.at("f") == file);
  for (const char* kind : {"damage-packet", "lose-packet", "repeat-packet", "enq", "wait"})
    EXPECT_EQ(r.fault(kind), "1") << kind;
  int damaged = 0;
  for (const ReceivedPacket& p : r.remote.packets) damaged += !p.good;
  EXPECT_EQ(damaged, 1);
  EXPECT_GE(r.remote.naks_sent, 1);
  EXPECT_GE(r.remote.waits_received, 1);
  EXPECT_GE(std::stoi(r.step(1)["resent"]), 2);
}

TEST_F(Bphost, EveryFaultOnAcknowledgementsIsInjectedAndTheFileStillArrives) {
  RemoteConfig config;
  config.files["UP"] = sample(9000, 4);
  const auto r = run(config, with({"--fault", "damage-ack@1:1", "--fault", "lose-ack@1:3", "--fault",
                                   "repeat-ack@1:5", "--fault", "nak@1:7", "--upload", "UP"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(read_file("srv/UP") == config.files["UP"]);
  for (const char* kind : {"damage-ack", "lose-ack", "repeat-ack", "nak"})
    EXPECT_EQ(r.fault(kind), "1") << kind;
  EXPECT_GE(r.remote.naks_received, 1);
  EXPECT_GE(r.remote.resyncs, 1);
}

TEST_F(Bphost, AFailurePacketAtAChosenPointEndsTheStepAsPlanned) {
  write_file("srv/f", sample(4000));
  RemoteConfig config;
  config.files["UP"] = sample(4000, 2);
  const auto r = run(config, with({"--block-size", "512", "--fail-text", "CHost is closing",
                                   "--fault", "fail@1:3", "--fault", "fail@2:2", "--download", "f",
                                   "--upload", "UP"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.remote.failures_received, (std::vector<std::string>{"CHost is closing", "CHost is closing"}));
  EXPECT_EQ(bodies(r.remote, 'N').size(), 2u);
  EXPECT_EQ(r.step(1)["result"], "planned");
  EXPECT_EQ(r.step(2)["result"], "planned");
  EXPECT_EQ(r.fault("fail"), "2");
  EXPECT_FALSE(std::filesystem::exists("srv/UP"));
}

TEST_F(Bphost, GoingSilentForAWhileAndForGood) {
  const std::string file = sample(3000);
  write_file("srv/f", file);
  // Silent for 2.5 s before packet 2: the remote times out and asks again;
  // then the host goes on and the file arrives.
  const auto awhile = run({}, with({"--silence", "2.5", "--fault", "silent@1:2", "--download", "f"}));
  EXPECT_EQ(awhile.status, 0) << awhile.out;
  EXPECT_TRUE(awhile.remote.downloaded.at("f") == file);
  EXPECT_GE(awhile.remote.naks_sent, 1);
  EXPECT_EQ(awhile.fault("silent"), "1");

  // For good: the session ends there, as planned, the rest skipped.
  const auto for_good = run({}, with({"--fault", "silent@1:2", "--download", "f", "--download", "f"}));
  EXPECT_EQ(for_good.status, 0) << for_good.out;
  EXPECT_EQ(for_good.step(1)["result"], "planned");
  EXPECT_EQ(for_good.step(2)["result"], "skipped");
  EXPECT_EQ(bodies(for_good.remote, 'N').size(), 1u);
}

TEST_F(Bphost, ARemoteKilledMidTransferEndsTheSessionWithinItsRetries) {
  // The remote stops reading and answering in the middle of a download, as
  // a program killed with the line still open: the host's time-outs run
  // out, its failure packet goes unanswered, the next step finds no answer
  // to its ENQ, and the session ends by itself.
  write_file("srv/big", sample(100000));
  RemoteConfig config;
  config.dies_after_bytes = 20000;
  const auto r = run(config, with({"--retries", "3", "--download", "big", "--download", "big"}), 30);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.step(1)["result"], "failed");
  EXPECT_EQ(r.step(1)["reason"], "too%20many%20errors%20or%20time-outs%20in%20the%20file's%20data");
  EXPECT_EQ(r.step(2)["result"], "failed");
  EXPECT_EQ(r.step(2)["reason"], "no%20answer%20to%20ENQ");
}

TEST_F(Bphost, FaultsByChanceFromASeed) {
  const std::string file = sample(20000);
  write_file("srv/f", file);
  RemoteConfig config;
  config.files["UP"] = sample(20000, 6);
  const std::vector<std::string> faults = {
      "--seed", "3", "--block-size", "512", "--fault", "damage-packet=0.1", "--fault", "lose-packet=0.1",
      "--fault", "repeat-packet=0.1", "--fault", "damage-ack=0.1", "--fault", "lose-ack=0.1",
      "--fault", "repeat-ack=0.1", "--fault", "nak=0.1", "--fault", "enq=0.05", "--fault", "wait=0.1",
      "--retries", "30", "--download", "f", "--upload", "UP"};
  const auto r = run(config, with(faults), 120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.remote.downloaded.at("f") == file);
  EXPECT_TRUE(read_file("srv/UP") == config.files["UP"]);
  for (const char* kind : {"damage-packet", "lose-packet", "repeat-packet", "damage-ack", "lose-ack",
                           "repeat-ack", "nak", "enq", "wait"})
    EXPECT_NE(r.fault(kind), "0") << kind << r.out;
}

TEST_F(Bphost, ARemoteThatBreaksTheRulesIsNamed) {
  struct Case {
    void (*set)(RemoteConfig&);
    const char* finding;
  } cases[] = {
      {[](RemoteConfig& c) { c.oversize_by = 8; }, "more than the block size 1024"},
      {[](RemoteConfig& c) { c.ignore_window = true; }, "was acknowledged (window 2)"},
  };
  for (const Case& c : cases) {
    RemoteConfig config;
    config.files["UP"] = sample(6000, 8);
    c.set(config);
    const auto r = run(config, with({"--upload", "UP"}));
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace bphost_test
