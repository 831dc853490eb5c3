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

using Session = BphostSession;

TEST_F(Session, ThePacketExampleGoesOutByteForByte) {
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

TEST_F(Session, IdentifiesResetsAndDownloadsWithItsParameters) {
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

}  // namespace
}  // namespace bphost_test
