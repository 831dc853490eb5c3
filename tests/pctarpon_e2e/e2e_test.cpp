// Whole batches through the real programs: two pctarpons (or pctarpon and
// the tests' scripted peer) on the two ends of nullmodem, each in a
// directory of its own, in real time. Files are compared byte for byte, and
// the console logs both sides wrote are read back from nullmodem's marked
// output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_session.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct CableRun {
  int status = -1;
  std::string out;  // nullmodem's standard output: both sides' console logs, marked
  std::string err;

  // What one side ('A' or 'B') wrote on its standard output.
  std::string side(char mark) const {
    const std::string prefix = std::string(1, mark) + "| ";
    std::istringstream lines(out);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) text += line.substr(prefix.size()) + "\n";
    }
    return text;
  }

  // Bytes nullmodem carried from A to B ("A->B") or back ("B->A").
  std::int64_t carried(const std::string& direction) const {
    std::smatch m;
    const std::regex pattern("nullmodem: " + direction + " ([0-9]+) bytes");
    return std::regex_search(err, m, pattern) ? std::stoll(m[1]) : -1;
  }
};

// Bytes that look random, the same for the same seed.
std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::string bytes(n, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Text whose bytes go out one for one: no two equal in a row, no prefix
// character, so n bytes fill exactly n data characters.
std::string plain_text(std::size_t n) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += alphabet[i % alphabet.size()];
  return text;
}

// Lines of very different lengths, empty ones among them.
std::string lines_long_and_short() {
  std::string text;
  for (std::size_t length : {0, 1, 72, 3, 0, 400, 2, 1000, 15, 0, 250, 7}) {
    text += plain_text(length) + "\n";
  }
  return text;
}

// A local time as file dates keep it (DOS steps of two seconds).
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::time_t modified(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

void set_modified(const fs::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Transfer : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(sender());
    fs::create_directory(receiver());
  }

  fs::path sender() const { return dir_ / "send"; }
  fs::path receiver() const { return dir_ / "recv"; }

  // pctarpon started in `directory` with `args`.
  static Args pctarpon(const fs::path& directory, const Args& args) {
    Args command = {"env", "-C", directory.string(), PCTARPON_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  Args sending(const Args& args) const { return pctarpon(sender(), args); }
  Args receiving(const Args& args) const { return pctarpon(receiver(), args); }

  // Runs A and B on the two ends of nullmodem with `options`; waits for both.
  CableRun cable(const Args& options, const Args& a, const Args& b) {
    Args argv = {NULLMODEM_BINARY, "--timeout", "200"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), a.begin(), a.end());
    argv.push_back("--");
    argv.insert(argv.end(), b.begin(), b.end());

    testing_support::ChildProcess nullmodem(argv);
    nullmodem.wait();
    CableRun run;
    run.status = nullmodem.shell_status();
    run.out = nullmodem.out;
    run.err = nullmodem.err;
    return run;
  }

  void put(const std::string& name, const std::string& bytes) { write_file(sender() / name, bytes); }

  // Every file sent arrived under its upper-case name with the same bytes.
  void expect_arrived(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::string stored = name;
      for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      SCOPED_TRACE(stored);
      ASSERT_TRUE(fs::exists(receiver() / stored));
      EXPECT_TRUE(read_file(receiver() / stored) == read_file(sender() / name));
    }
  }
};

std::string show(const CableRun& run) { return "status " + std::to_string(run.status) + "\n" + run.out + run.err; }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const Args kAt9600 = {"--speed", "9600"};
const Args kUnpaced = {"--speed", "0"};

TEST_F(Transfer, ABatchArrivesByteIdenticalWithItsDates) {
  // With MAXL 90 and check type 3 a data packet holds 84 characters.
  const std::vector<std::string> names = {"empty.txt", "one.bin", "packet1.txt", "packets3.txt", "lines.txt",
                                          "binary.dat"};
  put("empty.txt", "");
  put("one.bin", "\xff");
  put("packet1.txt", plain_text(84));
  put("packets3.txt", plain_text(3 * 84));
  put("lines.txt", lines_long_and_short());
  put("binary.dat", random_bytes(1500, 7));
  for (size_t i = 0; i < names.size(); ++i) {
    set_modified(sender() / names[i], local_time(1999 + static_cast<int>(i), 2, 3, 4, 5, 6));
  }

  Args send = {"-b", "9600", "-s"};
  send.insert(send.end(), names.begin(), names.end());
  const CableRun run = cable(kAt9600, sending(send), receiving({"-b", "9600", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  expect_arrived(names);
  for (const std::string& name : names) {
    std::string stored = name;
    for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(modified(receiver() / stored), modified(sender() / name)) << name;
  }
  EXPECT_EQ(count(run.side('A'), " [OK]"), names.size()) << show(run);
  EXPECT_EQ(count(run.side('B'), " [OK]"), names.size()) << show(run);
}

TEST_F(Transfer, AMegabyteOfRandomBytesUnthrottled) {
  put("random.bin", random_bytes(1 << 20, 11));
  const CableRun run = cable(kUnpaced, sending({"-s", "random.bin"}), receiving({"-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  expect_arrived({"random.bin"});
}

TEST_F(Transfer, EighthBitPrefixingCarriesEveryByteOverSevenBits) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  put("bytes.bin", every_byte + random_bytes(1000, 3));
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-p", "e", "-s", "bytes.bin"}),
                        receiving({"-b", "9600", "-p", "e", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  expect_arrived({"bytes.bin"});
}

TEST_F(Transfer, TextModeOnBothSidesKeepsLineFeedLineEnds) {
  put("unix.txt", lines_long_and_short());
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-n", "-s", "unix.txt"}),
                        receiving({"-b", "9600", "-n", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  expect_arrived({"unix.txt"});
}

TEST_F(Transfer, TextModeSendsEachLineFeedAsCarriageReturnAndLineFeed) {
  put("unix.txt", "one\ntwo\n\nthree\n");
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-n", "-s", "unix.txt"}), receiving({"-b", "9600", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  EXPECT_EQ(read_file(receiver() / "UNIX.TXT"), "one\r\ntwo\r\n\r\nthree\r\n");
}

TEST_F(Transfer, RepeatCompressionCarriesLongRunsInAFractionOfTheirSize) {
  std::string runs;
  for (char c : std::string("a\0b\xff c", 6)) runs += std::string(700, c);
  put("runs.dat", runs);
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-s", "runs.dat"}), receiving({"-b", "9600", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  expect_arrived({"runs.dat"});
  // Every packet of the transaction, the file's 4200 bytes among them.
  EXPECT_LT(run.carried("A->B"), static_cast<std::int64_t>(runs.size() / 8)) << run.err;
}

TEST_F(Transfer, AnExistingFileIsKeptAndTheNewOneGetsANewName) {
  put("foo.txt", "new");
  write_file(receiver() / "FOO.TXT", "old");
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-s", "foo.txt"}), receiving({"-b", "9600", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  EXPECT_EQ(read_file(receiver() / "FOO.TXT"), "old");
  EXPECT_EQ(read_file(receiver() / "FOO.~1"), "new");
  EXPECT_NE(run.side('B').find("=> FOO.~1 "), std::string::npos) << show(run);
}

TEST_F(Transfer, OverwritingIsAskedForAndTheReceiversAlternateNameTakesTheFirstFile) {
  put("a.txt", "first");
  put("b.txt", "second");
  write_file(receiver() / "B.TXT", "old");
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-s", "a.txt", "b.txt"}),
                        receiving({"-b", "9600", "-w", "-a", "local.dat", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  EXPECT_EQ(read_file(receiver() / "LOCAL.DAT"), "first");
  EXPECT_FALSE(fs::exists(receiver() / "A.TXT"));
  EXPECT_EQ(read_file(receiver() / "B.TXT"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(receiver()), fs::directory_iterator()), 2);
}

TEST_F(Transfer, AListSkipsAMissingNameAndASentPathIsNotStored) {
  put("a.txt", "first");
  put("b.txt", "second");
  // The sender's alternate name, with a path, names the first file only.
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-a", "dir\\sub\\first.txt", "-s", "a.txt", "missing.txt", "b.txt"}),
                        receiving({"-b", "9600", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  EXPECT_NE(run.side('A').find("\r\nSkipping missing.txt\r\n"), std::string::npos) << show(run);
  EXPECT_EQ(read_file(receiver() / "FIRST.TXT"), "first");
  EXPECT_EQ(read_file(receiver() / "B.TXT"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(receiver()), fs::directory_iterator()), 2);
  EXPECT_NE(run.side('B').find("dir\\sub\\first.txt => FIRST.TXT"), std::string::npos) << show(run);
}

TEST_F(Transfer, NothingIsSentWhenNoFileMatches) {
  struct Case {
    Args names;
    std::string shown;
  };
  const Case cases[] = {
      {{"*.xyz"}, "\r\n?File not found\r\n"},
      {{"missing.txt"}, "\r\nSkipping missing.txt\r\n\r\n?No readable file to send\r\n"},
      {{"missing.txt", "gone.txt"}, "\r\nSkipping missing.txt\r\n\r\nSkipping gone.txt\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    Args send = {"-b", "9600", "-s"};
    send.insert(send.end(), c.names.begin(), c.names.end());
    const CableRun run = cable(kAt9600, sending(send), {"true"});
    ASSERT_EQ(run.status, 0) << show(run);
    EXPECT_EQ(run.side('A'), c.shown + "\a\n") << show(run);
    EXPECT_EQ(run.carried("A->B"), 0) << run.err;
  }
}

// The console logs of a small batch, both sides, as the transfer screen
// draws them: the receiver's NAK crosses the Send-Init, the receiver's ACK
// of it comes while the sender waits to send it again (so nothing is sent
// again), then every packet goes through the first time.
TEST_F(Transfer, BothConsoleLogsOfASmallBatch) {
  put("hello.txt", "hello\n");
  put("notes.txt", plain_text(300));
  for (const char* name : {"hello.txt", "notes.txt"}) set_modified(sender() / name, local_time(2001, 2, 3, 4, 5, 6));
  const CableRun run = cable(kAt9600, sending({"-b", "9600", "-s", "hello.txt", "notes.txt"}),
                             receiving({"-b", "9600", "-r"}));
  ASSERT_EQ(run.status, 0) << show(run);
  const std::string keys =
      "\r\nCTRL-F to cancel File,  CTRL-R to Resend current packet"
      "\r\nCTRL-B to cancel Batch, CTRL-K to abort Tarpon and exit"
      "\r\nCTRL-A for status report: ";
  const std::string date = "File creation date: 02/03/01 - 04:05:06 \r\n";
  EXPECT_EQ(run.side('A'), "SNF\r\n"
                           "hello.txt => HELLO.TXT, Size: 6\r\n" +
                               keys + "\r\n" + date +
                               "AZ [OK]F\r\n"
                               "notes.txt => NOTES.TXT, Size: 300\r\n"
                               " \r\n" +
                               date + "A.Z [OK]B\a\n");  // one dot: data packet 8
  EXPECT_EQ(run.side('B'), "NSF\r\n"
                           "HELLO.TXT => HELLO.TXT" +
                               keys + "A\r\nFile size (bytes): 6\r\n" + date +
                               "Z [OK]F\r\n"
                               "NOTES.TXT => NOTES.TXT A\r\n"
                               "File size (bytes): 300\r\n" +
                               date + ".Z [OK]B\a\n");
  EXPECT_EQ(run.err.find("|"), std::string::npos) << run.err;  // no message lines
}

// pctarpon against the tests' own peer, which chooses the block check: as
// receiver it answers Send-Init with the type, as sender it asks for it.
class AgainstThePeer : public Transfer, public testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(AgainstThePeer, TheBatchArrivesWithTheBlockCheckThePeerChose) {
  const auto [pctarpon_sends, check_type] = GetParam();
  put("text.txt", lines_long_and_short().substr(0, 1200));
  put("binary.bin", random_bytes(800, 5));
  const std::string peer_role = pctarpon_sends ? "receive" : "send";
  Args peer = {PEER_BINARY, peer_role, "--check", std::to_string(check_type)};
  CableRun run;
  if (pctarpon_sends) {
    peer.insert(peer.end(), {"--dir", receiver().string()});
    run = cable(kAt9600, sending({"-b", "9600", "-s", "text.txt", "binary.bin"}), peer);
  } else {
    peer.insert(peer.end(), {(sender() / "text.txt").string(), (sender() / "binary.bin").string()});
    run = cable(kAt9600, receiving({"-b", "9600", "-r"}), peer);
  }
  ASSERT_EQ(run.status, 0) << show(run);
  EXPECT_NE(run.side('B').find("check type " + std::to_string(check_type) + ", "), std::string::npos) << show(run);
  EXPECT_NE(run.side('B').find(" 0 bad"), std::string::npos) << show(run);
  if (pctarpon_sends) {
    EXPECT_NE(run.side('B').find("names: TEXT.TXT BINARY.BIN"), std::string::npos) << show(run);
  }
  expect_arrived({"text.txt", "binary.bin"});
}

INSTANTIATE_TEST_SUITE_P(BlockChecks, AgainstThePeer,
                         testing::Combine(testing::Bool(), testing::Values(1, 2, 3)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>>& param) {
                           return std::string(std::get<0>(param.param) ? "PctarponSends" : "PctarponReceives") +
                                  "Type" + std::to_string(std::get<1>(param.param));
                         });

// pctarpon receiving from the tests' peer as a prompt sender, in real time:
// the peer sends its Send-Init as it starts and answers pctarpon's NAK with
// it again at once. Started 2 seconds before pctarpon, its first Send-Init
// finds no one reading; started half a second after, while pctarpon waits
// out its first second, it is waiting there when pctarpon sends its NAK.
struct PromptStart {
  const char* name;
  double peer_lead;  // seconds the peer starts before pctarpon (negative: after)
  int latency_ms;
};

void PrintTo(const PromptStart& c, std::ostream* os) { *os << c.name; }

class FromAPromptSender : public Transfer, public testing::WithParamInterface<PromptStart> {};

TEST_P(FromAPromptSender, TheFileArrivesInEitherOrderOfStart) {
  const PromptStart& c = GetParam();
  put("random.bin", random_bytes(5000, 9));
  testing_support::Cable line({"--speed", "9600", "--latency", std::to_string(c.latency_ms)});
  ASSERT_FALSE(line.ends[1].empty());
  const Args peer_args = {"send", "--send-at-start", "--check", "3", "--limit", "150", "random.bin"};
  const auto start_peer = [&] {
    return std::make_unique<testing_support::Program>(sender().string(), line.ends[0], peer_args, false,
                                                      PEER_BINARY);
  };
  std::unique_ptr<testing_support::Program> peer;
  if (c.peer_lead > 0) {
    peer = start_peer();
    usleep(static_cast<useconds_t>(c.peer_lead * 1e6));
  }
  testing_support::Program pctarpon(receiver().string(), line.ends[1], {"-b", "9600", "-r"});
  if (c.peer_lead <= 0) {
    usleep(static_cast<useconds_t>(-c.peer_lead * 1e6));
    peer = start_peer();
  }
  EXPECT_EQ(pctarpon.wait(160), 0) << pctarpon.output();
  EXPECT_EQ(peer->wait(10), 0) << peer->output();
  EXPECT_EQ(pctarpon.output().find("Timed out."), std::string::npos) << pctarpon.output();
  expect_arrived({"random.bin"});
}

INSTANTIATE_TEST_SUITE_P(Starts, FromAPromptSender,
                         testing::Values(PromptStart{"PeerFirst", 2, 0}, PromptStart{"PeerFirst200ms", 2, 200},
                                         PromptStart{"SendInitWaiting", -0.5, 0},
                                         PromptStart{"SendInitWaiting200ms", -0.5, 200}),
                         [](const testing::TestParamInfo<PromptStart>& c) { return std::string(c.param.name); });

}  // namespace
