// The nullmodem command itself, on real pseudo-terminals, with a small peer
// program on each end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace {

// Runs the real nullmodem binary as a child process and judges it from outside: by its exit
// status, by what it and its commands print, and by the bytes that cross its pseudo-terminals.
// Most tests go through run(), often with a command line built by with_peers(), and then pick
// numbers out of the collected text with value(), counts() and received(). The two tests that use
// the cable while it runs drive a Nullmodem object directly: read the two announced lines, open
// the ends, send SIGTERM, then wait for the statistics.
constexpr std::int64_t kSecond = 1'000'000'000;

// A running nullmodem, its output collected.
class Nullmodem {
 public:
  explicit Nullmodem(const std::vector<std::string>& args) : run_(with_binary(args)) {}

  // Reads standard output until it holds `lines` lines (10 s at most).
  std::vector<std::string> read_lines(size_t lines) {
    // Three things end the loop: enough newlines, the ten seconds, or pump() returning false.
    // After the last two the result can be short, or end in an unfinished line, so callers check
    // its size before they index it.
    const double give_up = testing_support::now_seconds() + 10;
    while (static_cast<size_t>(std::count(run_.out.begin(), run_.out.end(), '\n')) < lines &&
           testing_support::now_seconds() < give_up && run_.pump(100)) {
    }
    std::vector<std::string> result;
    // Parses a copy, so what was read here stays in out() for later checks.
    std::istringstream in(run_.out);
    for (std::string line; result.size() < lines && std::getline(in, line);) result.push_back(line);
    return result;
  }

  void signal(int sig) const { run_.signal(sig); }

  // Waits for the end (killing it after 30 s) and returns its exit status.
  int wait() {
    // The return value of the wait is dropped on purpose: the tests compare shell-style statuses,
    // which shell_status() gives.
    run_.wait(30);
    return run_.shell_status();
  }

  const std::string& out() const { return run_.out; }
  const std::string& err() const { return run_.err; }
  double seconds() const { return run_.elapsed; }

 private:
  static std::vector<std::string> with_binary(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {NULLMODEM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  testing_support::ChildProcess run_;
};

struct Result {
  int status;
  std::string out, err;
  double seconds;
};

Result run(const std::vector<std::string>& args) {
  Nullmodem nm(args);
  // The wait comes before the output is copied, since the statistics and the last peer lines are
  // complete only once the process has ended. The strings are copied into the Result because `nm`
  // is gone when this returns.
  const int status = nm.wait();
  return {status, nm.out(), nm.err(), nm.seconds()};
}

// Options, then the peer program with `a` on end A and with `b` on end B.
std::vector<std::string> with_peers(std::vector<std::string> options, const std::string& a,
                                    const std::string& b) {
  // Options {"--speed", "0"} with "ping 5" and "echo 5" become: --speed 0 -- PEER ping 5 -- PEER
  // echo 5, where PEER stands for PEER_PATH. The order of the two sides matters, as the first
  // command gets end A.
  for (const std::string* side : {&a, &b}) {
    options.push_back("--");
    options.push_back(PEER_PATH);
    // Splits at white space and knows no quoting, so a peer argument cannot contain a space. Tests
    // that need a shell command line build their argument list themselves.
    std::istringstream words(*side);
    for (std::string w; words >> w;) options.push_back(w);
  }
  return options;
}

// The numbers after `prefix` on each line of `text` that starts with it.
std::vector<std::int64_t> values(const std::string& text, const std::string& prefix) {
  // The prefix has to include the side's mark, as in "A| rtt_us ", or the two peers' lines could
  // not be told apart. stoll stops at the first character that is not a digit and throws if there
  // is no number at all.
  std::vector<std::int64_t> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) found.push_back(std::stoll(line.substr(prefix.size())));
  return found;
}

// For a number that must be reported exactly once. None or several fail the test, but it still
// gets a value: -1 for none, the first for several. EXPECT is used because gtest's ASSERT macros
// work only in functions returning void.
std::int64_t value(const std::string& text, const std::string& prefix) {
  const auto found = values(text, prefix);
  EXPECT_EQ(found.size(), 1u) << "no single '" << prefix << "' in:\n" << text;
  return found.empty() ? -1 : found.front();
}

struct Counts {
  std::uint64_t bytes = 0, flipped = 0, dropped = 0;
  bool operator==(const Counts&) const = default;
};

// Reads one direction's statistics line, such as "nullmodem: A->B 1048576 bytes, 0 flipped, 0
// dropped". If the line is missing the test fails and the counts stay zero.
Counts counts(const std::string& err, const char* direction) {
  Counts c;
  const std::string prefix = std::string("nullmodem: ") + direction + " ";
  const auto at = err.find(prefix);
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(err.c_str() + at + prefix.size(),
                          "%" SCNu64 " bytes, %" SCNu64 " flipped, %" SCNu64 " dropped", &c.bytes,
                          &c.flipped, &c.dropped),
              3)
        << err;
  }
  return c;
}

// What a transfer peer on `side` ("A" or "B") found.
struct Received {
  // Starts at -1 so that a missing report cannot pass for a count of zero, which is a valid result
  // for `differing` and `multibit`.
  long bytes = -1, differing = -1, multibit = -1;
};

// Takes the first line of the form "B| received 100000 differing 1000 multibit 0". Here `side` is
// the receiving end, so side B goes with direction "A->B" in counts().
Received received(const std::string& out, const char* side) {
  Received r;
  const std::string prefix = std::string(side) + "| received ";
  const auto at = out.find(prefix);
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(out.c_str() + at + prefix.size(), "%ld differing %ld multibit %ld",
                          &r.bytes, &r.differing, &r.multibit),
              3)
        << out;
  }
  return r;
}

TEST(Nullmodem, CarriesAMegabyteEachWayByteExactUnthrottled) {
  // The seeds are crossed: what A sends with seed 1, B expects with seed 1, and the other way
  // round with seed 2. Different data in the two directions lets a mix-up of them show.
  const Result r = run(with_peers(
      {"--speed", "0"},
      "transfer --send 1048576 --send-seed 1 --expect 1048576 --expect-seed 2",
      "transfer --send 1048576 --send-seed 2 --expect 1048576 --expect-seed 1"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(counts(r.err, "A->B"), (Counts{1048576, 0, 0}));
  EXPECT_EQ(counts(r.err, "B->A"), (Counts{1048576, 0, 0}));
}

TEST(Nullmodem, ThrottlesToTheGivenRate) {
  // 11,520 bytes of 10 bits are one second at 115200 bit/s.
  const Result r = run(with_peers({"--speed", "115200"}, "transfer --send 11520",
                                  "transfer --expect 11520"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Start and end come from two processes, so the difference means something only while both peers
  // read the same clock. Just the lower bound is checked, because a busy machine can make the
  // transfer slower but not faster than the line.
  EXPECT_GE(value(r.out, "B| done_ns ") - value(r.out, "A| start_ns "), kSecond);
}

TEST(Nullmodem, ThrottlesToTheRateTheSenderSets) {
  // The ends start at 9600 bit/s; A slows its end to 4800, so its 480 bytes
  // take a second, where 9600 would take half of one.
  const Result r = run(with_peers({}, "transfer --baud 4800 --send 480", "transfer --expect 480"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GE(value(r.out, "B| done_ns ") - value(r.out, "A| start_ns "), kSecond);
}

TEST(Nullmodem, DelaysEveryByteByTheLatency) {
  const Result r = run(with_peers({"--speed", "0", "--latency", "100"}, "ping 5", "echo 5"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rtts = values(r.out, "A| rtt_us ");
  // One round trip crosses the cable twice, hence at least 2 x 100 ms = 200,000 us.
  ASSERT_EQ(rtts.size(), 5u) << r.out;
  for (std::int64_t rtt : rtts) {
    EXPECT_GE(rtt, 200'000);   // 100 ms each way
    EXPECT_LT(rtt, 2'000'000);  // and not stuck
  }
}

// 100,000 bytes each way with faults; the peers report what arrived.
Result faulty(const std::string& error_rate, const std::string& drop_rate, const std::string& seed) {
  // With drops the full 100,000 bytes do not arrive, so a peer waiting for the count alone would
  // not finish; the 300 ms idle limit is there for that. Both directions carry the same amount, so
  // one expected fault count fits both.
  return run(with_peers(
      {"--speed", "0", "--error-rate", error_rate, "--drop-rate", drop_rate, "--seed", seed},
      "transfer --send 100000 --send-seed 1 --expect 100000 --expect-seed 2 --idle-ms 300",
      "transfer --send 100000 --send-seed 2 --expect 100000 --expect-seed 1 --idle-ms 300"));
}

TEST(Nullmodem, FlipsBitsRepeatablyAtTheGivenRate) {
  const Result one = faulty("0.01", "0", "7");
  const Result again = faulty("0.01", "0", "7");
  const Result other = faulty("0.01", "0", "8");
  for (const char* direction : {"A->B", "B->A"}) {
    SCOPED_TRACE(direction);
    const Counts c = counts(one.err, direction);
    EXPECT_EQ(c, counts(again.err, direction));
    // This compares totals, not positions. Two seeds can give the same total by chance, so a
    // change of seed or of the fault generator may call for another pair here.
    EXPECT_NE(c, counts(other.err, direction));
    EXPECT_EQ(c.bytes, 100'000u);
    EXPECT_EQ(c.dropped, 0u);
    // 100,000 bytes at 0.01 give 1000 expected flips with a standard deviation of about 31, so 200
    // leaves more than six deviations of room.
    EXPECT_NEAR(static_cast<double>(c.flipped), 1000, 200);
  }
  // Each flipped byte arrives with exactly one bit changed.
  for (const auto& [side, direction] : {std::pair{"B", "A->B"}, {"A", "B->A"}}) {
    // Checks the cable's own statistics against what the far peer saw. A flipped byte still counts
    // as carried, so all 100,000 arrive, and those that differ must equal the flips reported.
    const Received r = received(one.out, side);
    EXPECT_EQ(r.bytes, 100'000);
    EXPECT_EQ(r.differing, static_cast<long>(counts(one.err, direction).flipped));
    EXPECT_EQ(r.multibit, 0);
  }
}

TEST(Nullmodem, DropsBytesRepeatablyAtTheGivenRate) {
  const Result one = faulty("0", "0.01", "7");
  const Result again = faulty("0", "0.01", "7");
  for (const char* direction : {"A->B", "B->A"}) {
    SCOPED_TRACE(direction);
    const Counts c = counts(one.err, direction);
    EXPECT_EQ(c, counts(again.err, direction));
    EXPECT_EQ(c.flipped, 0u);
    EXPECT_NEAR(static_cast<double>(c.dropped), 1000, 200);
    // `bytes` counts what was carried, without the dropped ones, so the two must add up to what
    // was sent. A byte that is lost without being counted breaks this sum.
    EXPECT_EQ(c.bytes + c.dropped, 100'000u);
  }
  EXPECT_EQ(received(one.out, "B").bytes, static_cast<long>(counts(one.err, "A->B").bytes));
  EXPECT_EQ(received(one.out, "A").bytes, static_cast<long>(counts(one.err, "B->A").bytes));
}

TEST(Nullmodem, ExitsWithTheFirstFailingCommandsStatus) {
  struct Case {
    const char* a;
    const char* b;
    int status;
  };
  // The first failure in time decides, not the first command in order. Death by a signal is
  // reported as the shell does it, 128 + 9 = 137 for SIGKILL, and 127 is the shell's own status
  // for a program it cannot find.
  const Case cases[] = {
      {"exit 0", "exit 0", 0},
      {"exit 3", "exit 0", 3},
      {"exit 0", "exit 5", 5},
      {"sleep 0.3; exit 4", "exit 6", 6},  // B fails first
      {"kill -9 $$", "sleep 0.3", 137},
      {"exit 0", "exec /nonexistent/program", 127},
  };
  for (const Case& c : cases) {
    // Each script goes to sh as one argument, which with_peers() would split at its spaces.
    const Result r = run({"--", "sh", "-c", c.a, "--", "sh", "-c", c.b});
    EXPECT_EQ(r.status, c.status) << c.a << " / " << c.b << "\n" << r.err;
  }
}

TEST(Nullmodem, GivesEachCommandItsOwnRawEndAndMarksItsOutput) {
  struct Case {
    std::vector<std::string> options;
    const char* port_options;  // for our programs, beside the bare path in COM1
    int speed;
  };
  const Case cases[] = {
      {{}, "none", 9600},
      {{"--speed", "0"}, "unpaced", 9600},
      {{"--speed", "115200"}, "none", 115200},
  };
  for (const Case& c : cases) {
    const Result r = run(with_peers(c.options, "describe", "describe"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string ports[2];
    for (int side = 0; side < 2; ++side) {
      const std::string mark = side == 0 ? "A| " : "B| ";
      const auto at = r.out.find(mark + "port=/dev/pts/");
      ASSERT_NE(at, std::string::npos) << r.out;
      // Skips the mark and the five characters of "port=", then runs to the end of the line. For
      // "A| port=/dev/pts/7" at 0 the newline is at 18, so this takes 18 - 3 - 5 = 10 characters
      // from position 8: "/dev/pts/7".
      ports[side] = r.out.substr(at + mark.size() + 5, r.out.find('\n', at) - at - mark.size() - 5);
      // A comma would mean options appended to the path, and then other programs could not open
      // COM1 as a plain device.
      EXPECT_EQ(ports[side].find(','), std::string::npos) << ports[side];
      for (const std::string& line : {std::string("raw=1"), "speed=" + std::to_string(c.speed),
                                      std::string("options=") + c.port_options,
                                      std::string("controlling_tty=none"), std::string("stdin=null")})
        EXPECT_NE(r.out.find(mark + line + "\n"), std::string::npos) << line << "\n" << r.out;
      // Standard error is marked like standard output, but stays on the cable's own standard
      // error.
      EXPECT_NE(r.err.find(mark + "note\n"), std::string::npos) << r.err;
    }
    EXPECT_NE(ports[0], ports[1]);
  }
}

TEST(Nullmodem, TimeoutEndsHangingCommands) {
  // B ignores SIGTERM, so it takes the SIGKILL after the grace period.
  const Result r = run({"--timeout", "1", "--", "sleep", "30", "--", "sh", "-c",
                        "trap '' TERM; sleep 30; sleep 30"});
  EXPECT_EQ(r.status, 124);
  EXPECT_NE(r.err.find("nullmodem: timed out after 1 s"), std::string::npos) << r.err;
  EXPECT_GE(r.seconds, 1.0);
  // Well under the 30 s of the sleeps, so passing means that the commands were killed and did not
  // simply run out.
  EXPECT_LT(r.seconds, 15.0);
}

TEST(Nullmodem, BadCommandLinesExitWithTwo) {
  // Covers unknown options, missing, malformed or out-of-range values, stray words, one command or
  // an empty one where two are needed, and links with a bad end, no path, a repeated end or a
  // shared path. No list may be empty, since front() labels the failure.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--speed"},
      {"--speed", "fast"},
      {"--speed", "-1"},
      {"--latency", "-5"},
      {"--error-rate", "1.5"},
      {"--drop-rate=x"},
      {"--seed", "12ab"},
      {"--timeout", "0"},
      {"stray"},
      {"--", "true"},
      {"--", "--", "true"},
      {"--", "true", "--"},
      {"--link"},
      {"--link", "C=/tmp/x"},
      {"--link", "A="},
      {"--link", "A"},
      {"--link", "A=/tmp/x", "--link", "A=/tmp/y"},
      {"--link", "A=/tmp/x", "--link", "B=/tmp/x"},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args.front();
    EXPECT_TRUE(r.err.starts_with("nullmodem: ")) << r.err;
    // Standard output must stay empty, so that a script reading the paths from it does not take an
    // error message for one.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--speed", "--latency", "--error-rate", "--drop-rate", "--seed",
                             "--timeout", "--link", "COM1", "A| "})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Without commands: the two paths, a cable that survives an end being closed
// and reopened, and the statistics when stopped.
TEST(Nullmodem, StandaloneCableOutlivesItsEndsUntilStopped) {
  Nullmodem nm({"--speed", "0"});
  const std::vector<std::string> paths = nm.read_lines(2);
  ASSERT_EQ(paths.size(), 2u) << nm.err();

  const auto open_end = [](const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    return fd;
  };
  // Reads in a loop because the bytes may come in several pieces. A failed ASSERT leaves only this
  // lambda, so the test goes on after it. Surplus bytes that arrive with the last piece fail the
  // comparison.
  const auto expect_read = [](int fd, const std::string& text) {
    std::string got;
    while (got.size() < text.size()) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1) << "got only '" << got << "'";
      char buffer[64];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, text);
  };
  const int a = open_end(paths[0]);
  int b = open_end(paths[1]);
  // Carriage return, newline, Ctrl-C (0x03) and XON (0x11) are bytes that a terminal not in raw
  // mode may translate or swallow, so their arrival shows that the ends are raw.
  ASSERT_EQ(write(a, "ping\r\n\x03\x11", 8), 8);
  expect_read(b, "ping\r\n\x03\x11");
  close(b);
  // Written while nobody has end B open; the cable has to keep these bytes for the next reader.
  ASSERT_EQ(write(a, "while away", 10), 10);
  // Gives the cable time to meet the closed end before it is reopened. Without the pause the
  // reopening could come first and the case would go untested.
  usleep(100'000);
  b = open_end(paths[1]);
  expect_read(b, "while away");
  ASSERT_EQ(write(b, "back", 4), 4);
  expect_read(a, "back");
  close(a);
  close(b);

  nm.signal(SIGTERM);
  EXPECT_EQ(nm.wait(), 0);
  // 8 bytes of the first write and 10 of "while away" make 18 from A to B; "back" makes 4 the
  // other way.
  EXPECT_EQ(counts(nm.err(), "A->B"), (Counts{18, 0, 0}));
  EXPECT_EQ(counts(nm.err(), "B->A"), (Counts{4, 0, 0}));
}

// Any program, not only ours, can use an end: COM1 is a plain device path.
TEST(Nullmodem, AProgramThatOpensTheBarePathWorksUnthrottled) {
  // "plain path" is exactly the 10 bytes head asks for, so the reader ends without an end of file,
  // and the echo completes the line that is looked for. The 20 s timeout lies below the 30 s of
  // wait(), so a hanging reader is ended by nullmodem itself.
  const Result r = run({"--speed", "0", "--timeout", "20", "--", "sh", "-c",
                        "printf 'plain path' >\"$COM1\"", "--", "sh", "-c",
                        "head -c 10 <\"$COM1\"; echo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("B| plain path\n"), std::string::npos) << r.out;
}

// --link: the names appear while the cable runs, say which end is which,
// carry bytes, and vanish when it stops; a name left by a killed cable is
// taken again, anything else is not touched.
TEST(Nullmodem, LinkNamesAppearAndVanish) {
  const testing_support::TempDir links("nullmodem-links");
  const std::string dir = links.path.string();
  const std::string a = dir + "/ttyA";
  const std::string b = dir + "/ttyB";
  // A dangling link, as its target does not exist. End A's name is left free, so both the fresh
  // and the leftover case are covered in one run.
  ASSERT_EQ(symlink("/dev/pts/nonexistent-99999", b.c_str()), 0);  // left by a killed cable
  {
    // Uses both spellings, the value as a separate argument and after an equals sign.
    Nullmodem nm({"--speed", "0", "--link", "A=" + a, "--link=B=" + b});
    const std::vector<std::string> lines = nm.read_lines(2);
    ASSERT_EQ(lines.size(), 2u) << nm.err();
    // readlink() adds no terminating zero. The zeroed buffers, with one byte held back from the
    // size, keep the targets usable as C strings.
    char target[2][256] = {};
    ASSERT_GT(readlink(a.c_str(), target[0], sizeof target[0] - 1), 0);
    ASSERT_GT(readlink(b.c_str(), target[1], sizeof target[1] - 1), 0);
    EXPECT_EQ(lines[0], "A: " + a + " -> " + target[0]);
    EXPECT_EQ(lines[1], "B: " + b + " -> " + target[1]);
    EXPECT_TRUE(std::string(target[0]).starts_with("/dev/pts/")) << target[0];

    const int fa = open(a.c_str(), O_RDWR | O_NOCTTY);
    const int fb = open(b.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(write(fa, "by name", 7), 7);
    std::string got;
    while (got.size() < 7) {
      pollfd p{fb, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      char buffer[16];
      const ssize_t n = read(fb, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "by name");
    close(fa);
    close(fb);
    nm.signal(SIGTERM);
    EXPECT_EQ(nm.wait(), 0);
  }
  struct stat st {};
  // lstat looks at the link itself. With stat, a link left behind but dangling would also fail and
  // pass for a removed one.
  EXPECT_NE(lstat(a.c_str(), &st), 0);
  EXPECT_NE(lstat(b.c_str(), &st), 0);

  // A file of the user's under the name: the cable does not start.
  const std::string mine = dir + "/mine";
  close(open(mine.c_str(), O_CREAT | O_WRONLY, 0644));
  // Without commands a cable that did start would run until wait() kills it after 30 s, so a wrong
  // start shows as a wrong status.
  const Result refused = run({"--link", "A=" + mine});
  // Status 1, unlike the 2 of a bad command line: the arguments are well formed, but the name is
  // taken.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(mine + " exists"), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.out.empty()) << refused.out;
  // Fills `st` anew for the next check, which makes sure that the file was not replaced by a link
  // of the same name.
  EXPECT_EQ(lstat(mine.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
