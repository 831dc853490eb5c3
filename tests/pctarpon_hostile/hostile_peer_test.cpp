// The whole program against another side that breaks the rules: sizes,
// dates and names that no honest sender announces, packets and numbers out
// of bounds, Send-Init fields out of range, noise without end. Whatever
// comes, the program ends within a time limit (with a clear message when it
// gives up), stores what it receives in its own directory only, and writes
// no file but the one announced. On the UART model's in-memory line and the
// simulated clock.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_peer.h"
#include "line_fixture.h"
#include "pctarpon/protocol/state_machine.h"
#include "tests/support/temp_dir.h"

namespace pctarpon {
namespace {

namespace fs = std::filesystem;

constexpr double kLimitSeconds = 900;  // simulated; a run still going then has hung

// The other side's Send-Init as an honest peer sends it: MAXL 90, TIME 10,
// no padding, CR, '#', 8th-bit prefixing if asked, check 3, '~', attributes
// and windows, window 31.
const std::string kHonest = "z* @-#Y3~,?";
// The same with attributes only.
const std::string kNoWindows = "z* @-#Y3~(?";

Frame F(int seq, const std::string& name) { return {'F', seq, name}; }
Frame A(int seq, const std::string& field) { return {'A', seq, field}; }
Frame D(int seq, const std::string& data) { return {'D', seq, data}; }
Frame Z(int seq) { return {'Z', seq, ""}; }
Frame B(int seq) { return {'B', seq, ""}; }

// An attribute entry: tag, printable length, value.
std::string entry(char tag, const std::string& value) {
  return std::string{tag, static_cast<char>(value.size() + 32)} + value;
}

// A step of a sending peer: a frame, and (when not empty) the bytes sent in
// its place the first time.
struct Step {
  Frame frame;
  std::string first = {};
};

// The other side as sender: its Send-Init when the program's NAK invites it,
// then each step in turn as the one before is acknowledged. A NAK for the
// step, or the program repeating the ACK before it, sends the step again.
HostilePeer::Script sender(std::string init, int check_type, std::vector<Step> steps) {
  struct State {
    int next = -1;  // -1 until the Send-Init is acknowledged
    bool sent_first = false;
  };
  auto state = std::make_shared<State>();
  return [=](HostilePeer& p, const Sent& s) {
    State& st = *state;
    auto send_step = [&] {
      if (st.next >= static_cast<int>(steps.size())) return;
      const Step& step = steps[static_cast<size_t>(st.next)];
      Frame f = step.frame;
      f.check_type = check_type;
      if (!st.sent_first && !step.first.empty()) p.send_raw(step.first);
      else p.send(f);
      st.sent_first = true;
    };
    if (s.type == 'E') {
      st.next = static_cast<int>(steps.size());
    } else if (st.next < 0) {
      if (s.type == 'N' && s.seq == 0) p.send({'S', 0, init});
      if (s.type == 'Y' && s.seq == 0) {
        p.check_type = check_type;
        st.next = 0;
        send_step();
      }
    } else if (st.next < static_cast<int>(steps.size())) {
      const int seq = steps[static_cast<size_t>(st.next)].frame.seq;
      if (s.type == 'Y' && s.seq == seq) {
        ++st.next;
        st.sent_first = false;
        send_step();
      } else if ((s.type == 'N' && s.seq == seq) || (s.type == 'Y' && s.seq == (seq + 63) % 64)) {
        send_step();
      }
    }
  };
}

// The other side as receiver: answers the Send-Init with `init` and
// acknowledges every packet by its number.
HostilePeer::Script receiver(std::string init, int check_type) {
  return [=](HostilePeer& p, const Sent& s) {
    if (s.type == 'S') {
      p.send({'Y', 0, init});
      p.check_type = check_type;
    } else if (s.type != 'Y' && s.type != 'N' && s.type != 'E') {
      p.send({'Y', s.seq, "", check_type});
    }
  };
}

class Hostile : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory("in");
    fs::current_path("in");
    run.line.set_peer(&peer);
    s.line_speed = 9600;
    s.display_on = 1;
    s.line_name = "COM1";
    t.file_store.free_space = [](const std::string&) -> std::int64_t { return std::int64_t{1} << 30; };
  }

  // One transaction: 'v' receives, 's' sends the files named.
  void run_program(char action, std::vector<std::string> files = {}) {
    s.start_input = action;
    s.file_list = files;
    s.file_count = static_cast<int>(files.size());
    try {
      run_protocol(t);
      run.run_for(1);  // the last packet reaches the other side
    } catch (const RunTooLong&) {
      ADD_FAILURE() << "still running after " << peer.limit_seconds << " s";
    }
  }

  // Every entry of the program's directory and of the one above it, with
  // the contents of the files.
  static std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
      found[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()) : "<not a file>";
    }
    return found;
  }
  std::map<std::string, std::string> received() const { return files_in("."); }

  // The text of the first error packet the program sent, or "".
  std::string error_sent() const {
    for (const Sent& p : peer.sent) {
      if (p.type == 'E') return p.data;
    }
    return "";
  }

  LineRun run;
  HostilePeer peer{run.clock.now(), kLimitSeconds};
  Tarpon& t = run.t;
  TransferSettings& s = t.transfer_settings;
};

using Files = std::map<std::string, std::string>;

// ---- Sizes and dates.

struct AttributeCase {
  const char* name;
  std::string field;
  std::string error;  // the error packet's text, or "" when the file arrives
  std::string shown;  // on the transfer screen
};
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class Attributes : public Hostile, public testing::WithParamInterface<AttributeCase> {};

TEST_P(Attributes, AreShownAndCheckedWithoutTrustingThem) {
  const AttributeCase& c = GetParam();
  peer.script = sender(kHonest, 3, {{F(1, "a.txt")}, {A(2, c.field)}, {D(3, "hello")}, {Z(4)}, {B(5)}});
  run_program('v');
  EXPECT_EQ(error_sent(), c.error);
  EXPECT_EQ(received(), (c.error.empty() ? Files{{"A.TXT", "hello"}} : Files{}));
  EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
}

const AttributeCase kAttributeCases[] = {
    {"AHugeSize", entry('1', std::string(40, '9')), "Not enough disk space", "File size (bytes): 9007199254740990"},
    {"AHugeSizeInKilobytes", entry('!', std::string(40, '9')), "Not enough disk space",
     "Approximate file size (Kbytes): "},
    {"ANegativeSize", entry('1', "-4096"), "", "File size (bytes): -4096"},
    {"AHugeNegativeSizeInKilobytes", entry('!', "-" + std::string(30, '9')), "",
     "Approximate file size (Kbytes): -"},
    {"ASizeThatIsNoNumber", entry('1', "lots"), "", "File size (bytes): 0"},
    {"ALengthPastTheEndOfTheField", "1~12", "", "File size (bytes): 12"},
    {"AnUnknownTagAndAnEmptyValue", entry('?', "x") + entry('1', ""), "", "File size (bytes): 0"},
    {"ADateOutOfRange", entry('#', "99999999 99:99:99"), "", "File creation date: 99/99/99 - 99:99:99"},
    {"ADateThatIsNoDate", entry('#', "-1"), "", "File creation date: "},
    {"ADateOfEightyCharacters", entry('#', std::string(80, '7')), "", "File creation date: 77/77/77"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Attributes, testing::ValuesIn(kAttributeCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Hostile, ADateOutOfRangeLeavesTheFileWithItsOwnDate) {
  peer.script = sender(kHonest, 3,
                       {{F(1, "a.txt")}, {A(2, entry('#', "21990231 25:61:61"))}, {D(3, "x")}, {Z(4)}, {B(5)}});
  run_program('v');
  struct stat st {};
  ASSERT_EQ(stat("A.TXT", &st), 0);
  EXPECT_GT(st.st_mtime, time(nullptr) - 600) << "the date was not taken";
}

// ---- Names.

TEST_F(Hostile, NamesNeverLeaveTheDirectoryNorNameADevice) {
  struct Name {
    std::string sent;
    std::string stored;
  };
  const Name names[] = {
      {"../../escape.txt", "ESCAPEXTXT"},
      {"..\\..\\up.txt", "UPXTXT"},
      {"/etc/passwd", "PASSWD"},
      {"C:\\DOS\\COMMAND.COM", "COMMAND.COM"},
      {"sub/dir/deep.c", "DEEP.C"},
      {"..", "X.X"},
      {".", "X."},
      {"", "X"},
      {"*.*", "X.~1"},  // X.X again: kept, and this one renamed (blanks end a DOS name)
      {"a#Ab", "AXB"},  // a ^A inside
      {"con", "CON"},
      {"nul", "NUL"},
      {"/dev/null", "NULL"},
      {"lpt1", "LPT1"},
      {"   ", "X.~2"},  // blanks alone would name the directory: X, taken already
  };
  std::vector<Step> steps;
  Files expected;
  int seq = 1;
  for (const Name& name : names) {
    const std::string data = "file " + std::to_string(seq);
    steps.push_back({F(seq, name.sent)});
    steps.push_back({D(seq + 1, data)});
    steps.push_back({Z(seq + 2)});
    expected[name.stored] = data;
    seq += 3;
  }
  steps.push_back({B(seq)});
  peer.script = sender(kNoWindows, 3, steps);
  run_program('v');
  EXPECT_EQ(error_sent(), "");
  EXPECT_EQ(received(), expected);
  EXPECT_EQ(files_in(".."), (Files{{"in", "<not a file>"}})) << "nothing beside the directory";
}

// The directory holds a link to a file outside it, and a directory.
struct InTheWayCase {
  const char* name;
  std::string sent;
  int rename_existing;
  std::string error;
  Files stored;  // beside the link and the directory
};
void PrintTo(const InTheWayCase& c, std::ostream* os) { *os << c.name; }

class InTheWay : public Hostile, public testing::WithParamInterface<InTheWayCase> {};

TEST_P(InTheWay, IsNeverWrittenThrough) {
  const InTheWayCase& c = GetParam();
  write_file("../outside.txt", "keep");
  fs::create_symlink("../outside.txt", "LINK");
  fs::create_directory("SUB");
  s.rename_existing = c.rename_existing;
  peer.script = sender(kHonest, 3, {{F(1, c.sent)}, {A(2, "")}, {D(3, "evil")}, {Z(4)}, {B(5)}});
  run_program('v');
  EXPECT_EQ(error_sent(), c.error);
  EXPECT_EQ(read_file("../outside.txt"), "keep");
  Files stored = received();
  EXPECT_EQ(stored.erase("LINK"), 1u);
  EXPECT_EQ(stored.erase("SUB"), 1u);
  EXPECT_EQ(stored, c.stored);
  EXPECT_TRUE(fs::is_symlink("LINK"));
}

const InTheWayCase kInTheWayCases[] = {
    {"ALinkGetsANewName", "link", 1, "", {{"LINK.~1", "evil"}}},
    {"ALinkIsNotOverwritten", "link", 0, "Can't open file", {}},
    {"ADirectory", "sub", 1, "Can't open file", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InTheWay, testing::ValuesIn(kInTheWayCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Hostile, AnOverlongNameIsCutAndItsEscapesAreNotShownRaw) {
  // Repeat groups make a field of 90 characters decode into 2800 letters.
  std::string name;
  for (int i = 0; i < 30; ++i) name += "~~N";
  peer.script = sender(kNoWindows, 3,
                       {{F(1, name)}, {D(2, "x")}, {Z(3)}, {F(4, "#[[2Jwiped")}, {D(5, "y")}, {Z(6)}, {B(7)}});
  run_program('v');
  EXPECT_EQ(received(), (Files{{std::string(99, 'N'), "x"}, {"X[2JWIPED", "y"}}));
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "an escape sequence from the other side reached the screen";
}

// ---- Packets out of bounds.

struct PacketCase {
  const char* name;
  std::string first;    // sent the first time in place of the second data packet
  std::string written;  // the file as it ends
};
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

// Each case one at a time and with windows.
class BadPackets : public Hostile, public testing::WithParamInterface<std::tuple<PacketCase, bool>> {};

TEST_P(BadPackets, AreRefusedOrTakenAndTheTransferGoesOn) {
  const auto& [c, windows] = GetParam();
  peer.script = sender(windows ? kHonest : kNoWindows, 3,
                       {{F(1, "a.txt")}, {D(2, "one")}, {D(3, "two"), c.first}, {Z(4)}, {B(5)}});
  run_program('v');
  EXPECT_EQ(error_sent(), "");
  EXPECT_EQ(received(), (Files{{"A.TXT", c.written}}));
}

Frame with_len(Frame f, int len) {
  f.len = len;
  f.check_type = 3;
  return f;
}
Frame with_check(Frame f) {
  f.check_type = 3;
  return f;
}

const PacketCase kPacketCases[] = {
    // Longer than the 90 this side asked for, but within its buffers: taken.
    {"LongerThanTheAgreedMaximum", wire(with_check(D(3, std::string(89, 'L')))), "one" + std::string(89, 'L')},
    {"ALengthPastAnyBuffer", wire(with_len(D(3, "two"), 223)), "onetwo"},
    {"ANegativeLength", wire(with_len(D(3, "two"), -20)), "onetwo"},
    {"ThreeHundredBytesWithoutAnEnd", "\x01" + std::string(300, 'q'), "onetwo"},
    {"ANumberAbove63", wire(with_check(D(94, "two"))), "onetwo"},
    {"ANumberFarAbove63", wire(with_check(D(200, "two"))), "onetwo"},
    {"ANegativeNumber", wire(with_check(D(-5, "two"))), "onetwo"},
    {"ATypeWithTheEighthBitSet", wire(with_check({0xC4, 3, "two"})), "onetwo"},
    {"AnUnknownType", wire(with_check({'K', 3, "two"})), "onetwo"},
    {"AnEndOfBatchTooEarly", wire(with_check(B(3))), "onetwo"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadPackets, testing::Combine(testing::ValuesIn(kPacketCases), testing::Bool()),
                         [](const auto& c) {
                           return std::string(std::get<0>(c.param).name) +
                                  (std::get<1>(c.param) ? "Windowed" : "OneAtATime");
                         });

// The same kinds of packet from a receiver, in answer to the first data
// packet; the honest answers follow.
class BadAnswers : public Hostile, public testing::WithParamInterface<PacketCase> {};

TEST_P(BadAnswers, AreRefusedAndTheFileStillGoesOut) {
  std::string data;
  for (int i = 0; i < 1500; ++i) data += static_cast<char>('!' + (i * 7) % 90);
  write_file("out.bin", data);
  auto honest = receiver(kHonest, 3);
  bool answered = false;
  peer.script = [&](HostilePeer& p, const Sent& sent) {
    if (sent.type == 'D' && !answered) {
      answered = true;
      p.send_raw(GetParam().first);
      return;
    }
    honest(p, sent);
  };
  run_program('s', {"out.bin"});
  EXPECT_EQ(error_sent(), "");
  EXPECT_NE(run.out.find(" [OK]"), std::string::npos) << run.out;
}

const PacketCase kAnswerCases[] = {
    {"AnAckNumberedAbove63", wire(with_check({'Y', 94, ""})), ""},
    {"ANakWithANegativeNumber", wire(with_check({'N', -5, ""})), ""},
    {"AnAckLongerThanTheAgreedMaximum", wire(with_check({'Y', 3, std::string(89, 'Y')})), ""},
    {"ALengthPastAnyBuffer", wire(with_len({'Y', 3, ""}, 223)), ""},
    {"AnUnknownType", wire(with_check({'K', 3, ""})), ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadAnswers, testing::ValuesIn(kAnswerCases),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Send-Init fields out of range, both ways.

struct InitCase {
  const char* name;
  std::string init;
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

const InitCase kInitCases[] = {
    {"AllAtTheTopOfTheRange", std::string(11, '\x7f')},
    {"AllBlank", std::string(11, ' ')},
    {"AllControlCharacters", std::string(11, '\x05')},
    {"AllTilde", std::string(90, '~')},  // TIME 94, NPAD 94, '~' for every prefix
    {"PaddingWithTheMark", "z*+A-#Y1~,?"},  // the pad character is SOH
    {"Empty", ""},
};

class SendInit : public Hostile, public testing::WithParamInterface<InitCase> {};

TEST_P(SendInit, FromASenderStillGivesSettingsThatWork) {
  peer.script = sender(GetParam().init, 1, {{F(1, "a.txt")}, {D(2, "data")}, {Z(3)}, {B(4)}});
  run_program('v');
  EXPECT_EQ(error_sent(), "");
  EXPECT_EQ(received(), (Files{{"A.TXT", "data"}}));
  EXPECT_GE(s.send_max_length, 10);
  EXPECT_LE(s.send_max_length, 90);
  EXPECT_GE(s.peer_timeout, 1);
  EXPECT_LE(s.window_size, 31);
}

TEST_P(SendInit, FromAReceiverStillGivesSettingsThatWork) {
  write_file("out.bin", std::string(500, '\x81') + "tail");
  peer.script = receiver(GetParam().init, 1);
  run_program('s', {"out.bin"});
  EXPECT_EQ(error_sent(), "");
  EXPECT_NE(run.out.find(" [OK]"), std::string::npos) << run.out;
  // Every packet within a MAXL of 90, which replaces any out of range.
  for (const Sent& p : peer.sent) EXPECT_LE(p.data.size(), 90u - 1 - 3) << static_cast<char>(p.type);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendInit, testing::ValuesIn(kInitCases),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Giving up.

TEST_F(Hostile, NoiseWithoutEndWhileWindowedEndsTheTransfer) {
  peer.limit_seconds = 120;
  bool flooding = false;
  auto honest = sender(kHonest, 3, {{F(1, "a.txt")}, {A(2, "")}, {D(3, "kept")}, {D(4, "never")}});
  peer.script = [&](HostilePeer& p, const Sent& sent) {
    if (flooding) return;
    if (sent.type == 'Y' && sent.seq == 3) {
      flooding = true;  // the first data packet is in; from now on only noise
      p.flood("\x01" "(#D" "noise and more noise" "\r", 0.5);
      return;
    }
    honest(p, sent);
  };
  run_program('v');
  EXPECT_LT(peer.now(), 30);
  EXPECT_NE(run.err.find("PC-TARPON> - Timed out."), std::string::npos) << run.err;
  EXPECT_EQ(error_sent(), "Other side timed out.");
  EXPECT_EQ(received(), (Files{{"A.TXT", "kept"}})) << "a partly received file stays";
}

TEST_F(Hostile, AnErrorPacketIsShownWithoutItsControlCharacters) {
  peer.script = sender(kHonest, 3, {{F(1, "a.txt")}, {A(2, "")}, {{'E', 3, "bad\x1b[2J\x07news"}}});
  run_program('v');
  EXPECT_NE(run.err.find("PC-TARPON> - bad"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_EQ(received(), (Files{{"A.TXT", ""}})) << "a partly received file stays";
}

// ---- Faults the fault soak found.

// The first data packet of a file is damaged: the receiver, which opens its
// window only on that packet, repeats the ACK of the packet before. The
// windowed sender sends it again at once, not on its own time-out, which
// comes while such a receiver discards what arrives.
TEST_F(Hostile, ARepeatedAckBeforeTheWindowResendsTheFirstDataPacketAtOnce) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('!' + (i * 7) % 90);
  write_file("out.bin", data);
  auto honest = receiver(kHonest, 3);
  double repeated_at = -1;
  peer.script = [&](HostilePeer& p, const Sent& sent) {
    if (sent.type == 'D' && repeated_at < 0) {
      repeated_at = p.now();
      p.send({'Y', (sent.seq + 63) % 64, "", 3});
      return;
    }
    honest(p, sent);
  };
  run_program('s', {"out.bin"});
  EXPECT_NE(run.out.find(" [OK]"), std::string::npos) << run.out;
  std::vector<double> first_packet;
  for (const Sent& p : peer.sent) {
    if (p.type == 'D' && p.seq == 3) first_packet.push_back(p.at);
  }
  ASSERT_GE(first_packet.size(), 2u);
  EXPECT_LT(first_packet[1] - repeated_at, 1.0);
}

// The ACK of a file's first data packet is lost: the sender sends the packet
// again, and the receiver, whose window starts after it, acknowledges it
// again without writing it twice.
TEST_F(Hostile, TheFirstDataPacketSentAgainIsAcknowledgedAgainAndWrittenOnce) {
  peer.script = sender(kHonest, 3, {{F(1, "a.txt")}, {A(2, "")}, {D(3, "abc")}, {D(3, "abc")}, {D(4, "def")}, {Z(5)}, {B(6)}});
  run_program('v');
  EXPECT_EQ(error_sent(), "");
  EXPECT_EQ(received(), (Files{{"A.TXT", "abcdef"}}));
  EXPECT_LT(peer.now(), 30);
}

}  // namespace
}  // namespace pctarpon
