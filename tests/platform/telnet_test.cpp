/*
 * Checks how the Telnet codec negotiates options and converts bytes in both directions. Incoming
 * bytes go through feed(), which hands back the payload and the replies the codec wants sent;
 * outgoing bytes go through encode(). The codec keeps its option state and any half-read command
 * between calls, so the order of calls within a test matters: start() sends our requests, and the
 * remote's answers then switch binary on for each direction separately.
 */
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using namespace telnet;

std::string cmd(std::uint8_t command, std::uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(command), static_cast<char>(option)};
}

struct Received {
  std::string data;
  std::string replies;
};

// Each call starts with empty strings, so the result holds what these bytes alone produced, while
// the codec carries its state on to the next call.
Received feed(TelnetCodec& codec, const std::string& bytes) {
  Received r;
  codec.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), r.data, r.replies);
  return r;
}

std::string encode(const TelnetCodec& codec, const std::string& bytes) {
  std::string out;
  codec.encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
  return out;
}

TEST(Telnet, WeOfferAndAskForBinaryAndNoGoAheadBothWays) {
  TelnetCodec codec;
  EXPECT_EQ(codec.start(), cmd(kWill, kBinary) + cmd(kDo, kBinary) + cmd(kWill, kSuppressGoAhead) +
                               cmd(kDo, kSuppressGoAhead));
  EXPECT_FALSE(codec.sending_binary());
  // The answers to our requests are not answered again.
  const Received r = feed(codec, cmd(kDo, kBinary) + cmd(kWill, kBinary) + cmd(kDo, kSuppressGoAhead) +
                                     cmd(kWill, kSuppressGoAhead));
  EXPECT_EQ(r.replies, "");
  EXPECT_EQ(r.data, "");
  EXPECT_TRUE(codec.sending_binary());
  EXPECT_TRUE(codec.receiving_binary());
}

// Each request the remote makes, one at a time, after our start: what we
// answer, so that nothing echoes and no two sides loop.
TEST(Telnet, TheRemotesRequestsAndOurAnswers) {
  struct Case {
    const char* what;
    std::string in;
    std::string replies;
    bool sending_binary;
    bool receiving_binary;
  };
  // After start() these two are the remote's answers to our requests, so they switch binary on
  // both ways and add nothing to a case's expected replies.
  const std::string agreed = cmd(kDo, kBinary) + cmd(kWill, kBinary);
  const std::vector<Case> cases = {
      {"the remote's echo is refused", agreed + cmd(kWill, kEcho), cmd(kDont, kEcho), true, true},
      {"so is ours", agreed + cmd(kDo, kEcho), cmd(kWont, kEcho), true, true},
      {"and every other option", agreed + cmd(kDo, 24) + cmd(kWill, 31),
       cmd(kWont, 24) + cmd(kDont, 31), true, true},
      {"a repeated yes changes nothing", agreed + cmd(kDo, kBinary) + cmd(kWill, kBinary), "", true,
       true},
      {"binary refused both ways", cmd(kDont, kBinary) + cmd(kWont, kBinary), "", false, false},
      {"binary given up later is acknowledged", agreed + cmd(kDont, kBinary) + cmd(kWont, kBinary),
       cmd(kWont, kBinary) + cmd(kDont, kBinary), false, false},
      {"a no to what is off already is not answered", cmd(kWont, kEcho) + cmd(kDont, kEcho), "",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetCodec codec;
    codec.start();
    const Received r = feed(codec, c.in);
    EXPECT_EQ(r.replies, c.replies);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(codec.sending_binary(), c.sending_binary);
    EXPECT_EQ(codec.receiving_binary(), c.receiving_binary);
  }
}

TEST(Telnet, ARemoteThatAsksFirstIsAnsweredOnce) {
  TelnetCodec codec;  // without start: the remote opens the negotiation
  EXPECT_EQ(feed(codec, cmd(kDo, kBinary) + cmd(kWill, kBinary)).replies,
            cmd(kWill, kBinary) + cmd(kDo, kBinary));
  // Sending binary is on already, so a second DO changes nothing and gets no answer.
  EXPECT_EQ(feed(codec, cmd(kDo, kBinary)).replies, "");
}

TEST(Telnet, DataComesOffTheStreamWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string data;
    bool binary;
  };
  // Kept apart from the literals because a hex escape takes in every hex digit after it: "\xffb"
  // would be read as one escape, not as 0xFF and 'b'.
  const std::string ff(1, '\xff');
  const std::vector<Case> cases = {
      {"doubled 0xFF is one data byte", {"a" + ff + ff + "b"}, "a" + ff + "b", true},
      {"also when the pair is split", {"a" + ff, ff + "b"}, "a" + ff + "b", true},
      {"only 0xFF bytes", {ff + ff + ff + ff + ff + ff}, ff + ff + ff, true},
      {"a subnegotiation is taken off", {"x" + ff + "\xfa\x18\x01" + ff + "\xf0y"}, "xy", true},
      {"a doubled 0xFF inside it too", {"x" + ff + "\xfa\x18" + ff + ff + ff, "\xf0y"}, "xy", true},
      {"other commands carry nothing", {"p" + ff + "\xf1q" + ff + "\xf9r"}, "pqr", true},
      {"a command split after its option byte", {"m" + ff, "\xfb", std::string(1, '\x01'), "n"}, "mn",
       true},
      {"CR NUL is CR while not binary", {"1\r", std::string(1, '\0') + "2"}, "1\r2", false},
      {"CR LF stays", {"1\r\n2"}, "1\r\n2", false},
      {"a NUL not after CR stays", {std::string("a\0b", 3)}, std::string("a\0b", 3), false},
      {"CR NUL pairs as data when binary", {std::string("\r\0\r\0", 4)}, std::string("\r\0\r\0", 4),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetCodec codec;
    codec.start();
    if (c.binary) feed(codec, cmd(kDo, kBinary) + cmd(kWill, kBinary));
    std::string data;
    // One call per piece puts the cut between two receive() calls, so the codec has to remember a
    // lone 0xFF or a trailing CR.
    for (const std::string& piece : c.pieces) data += feed(codec, piece).data;
    EXPECT_EQ(data, c.data);
  }
}

TEST(Telnet, DataGoesOutInTheConnectionsForm) {
  TelnetCodec codec;
  codec.start();
  // The length is given because the NUL inside would otherwise end the string early.
  const std::string bytes("\xff\r\0\r\n\x01", 6);
  // Not binary yet: 0xFF is doubled and each CR gets a NUL, so CR NUL becomes CR NUL NUL, CR LF
  // becomes CR NUL LF, and 6 bytes grow to 9.
  EXPECT_EQ(encode(codec, bytes), std::string("\xff\xff\r\0\0\r\0\n\x01", 9));
  // A DO alone is enough, since encoding depends on our sending direction; from here only 0xFF is
  // doubled, and 6 bytes become 7.
  feed(codec, cmd(kDo, kBinary));
  EXPECT_EQ(encode(codec, bytes), std::string("\xff\xff\r\0\r\n\x01", 7));
  EXPECT_EQ(TelnetCodec::break_command(), "\xff\xf3");
}

}  // namespace
}  // namespace platform
