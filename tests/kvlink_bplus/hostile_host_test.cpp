// KVLINK against a host that breaks the rules, through the real dispatcher,
// download and upload on the simulated clock: bodies longer than the
// receive buffer, file information that is no size, answers to a resume
// request that do not fit it, names of every hostile kind, floods of ENQs
// and wait signals, failure packets at every point, and a host that goes
// silent at every point (as one that has been killed). Whatever the host
// does, every run of the dispatcher ends within the retry bounds of the
// wait it is in, the status window is closed as often as it opened, nothing
// outside the current and transfer directories is written, read or told,
// and the user is told what happened on the message line.
//
// The longest run of each case is recorded as the property
// longest_run_seconds (see --gtest_output=xml).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_tree.h"
#include "transfer_fixture.h"
#include "turn_host.h"

namespace kvlink::testing {
namespace {

namespace fs = std::filesystem;
using test_host::TurnHost;
using Turn = TurnHost::Turn;
using testing_support::file_tree;

// The first 12 characters, "what lies ou", are what the test looks for in the remote's packets, so
// a packet that carries no more than the start of the file is caught too.
const std::string kSecret = "what lies outside, never to be read or told";
// Sixteen bytes long, so its first six, "the ho", can serve as a partial file that is shorter than
// the whole.
const std::string kData = "the host's file\n";

// Bounds of the waits, in simulated seconds. A packet wait gives up after
// 11 reads of 30 s; an acknowledgement wait after 11 errors of a 30 s
// time-out and a 30 s resynchronisation read; a failure packet's
// acknowledgement after 4 errors of 10 s and 10 s; the wait for a DLE after
// the + exchange takes 5 s, and the read after a transfer 30 s. A few
// seconds more for the line and the ticks.
constexpr double kPacketWait = 11 * 30 + 2;
// 662 s. The cases that wait this out also demand at least kAckWait - 62 = 600 s, which is ten
// full errors of 60 s, so a wait that gives up early fails as surely as one that runs on.
constexpr double kAckWait = 11 * 60 + 2;
// 82 s, far below the two long waits, so a run bounded by it cannot have fallen into a full packet
// or acknowledgement wait after its failure packet.
constexpr double kFailureAck = 4 * 20 + 2;
// 32 s leaves room for the one read after a transfer and for no 30 s time-out before it. Cases
// that expect such a time-out add kOneAckError.
constexpr double kAfterTransfer = 30 + 2;
// One error of an acknowledgement wait: its time-out, then the answer to the
// resynchronisation.
constexpr double kOneAckError = 30 + 1;

// The host's + packet: window, CRC and resume offered as asked.
std::string plus_packet(bool crc = true, bool resume = true) {
  // The CRC flag is byte 4 and the resume flag byte 15 of an 18-byte body.
  std::string p = {'+', 1, 2, 8, static_cast<char>(crc ? 1 : 0), 1, 0};
  // The length is given because the literal holds NULs: without it the string would end after its
  // first byte and the resume flag would move forward to byte 9.
  p += std::string("\x14\x00\xD4\x00\x00\x00\x00\x00", 8);
  p += {static_cast<char>(resume ? 1 : 0), 0, 1};
  return p;
}

// The body is copied into the function, since the turn is played long after the caller's string
// has gone. With `acknowledge` false the host leaves the remote's last packet unacknowledged, so
// the body arrives in place of the acknowledgement.
Turn send(const std::string& body, bool acknowledge = true) {
  return {[body](TurnHost& h) { h.next(body); }, acknowledge};
}
// The bytes go out as they stand, without framing or check value, so a case can send a lone ENQ,
// half a packet or a malformed acknowledgement.
Turn raw(const std::string& bytes, bool acknowledge = true) {
  return {[bytes](TurnHost& h) { h.raw(bytes); }, acknowledge};
}
// A packet in place of the host's last one, which the remote refused.
Turn instead(const std::string& body) {
  // A packet sent with send() after a refusal would carry a new sequence number, while the remote
  // still waits for the refused one.
  return {[body](TurnHost& h) { h.instead(body); }, true};
}
// For what the other helpers cannot express: floods, packets cut short and sequence bytes of the
// case's choosing.
Turn act(std::function<void(TurnHost&)> f, bool acknowledge = true) { return {std::move(f), acknowledge}; }
// Nothing: the host says no more until the remote speaks again.
Turn silence(bool acknowledge = true) { return {nullptr, acknowledge}; }

// The ENQ that terminal mode answers, then the + exchange.
std::vector<Turn> bplus(std::vector<Turn> rest, bool crc = true, bool resume = true) {
  // The case's own turns begin where a transfer request is due. The remote's own + packet is
  // acknowledged by the first of them, so silence(false) there would leave it unanswered.
  std::vector<Turn> turns = {raw("\x05"), send(plus_packet(crc, resume))};
  turns.insert(turns.end(), rest.begin(), rest.end());
  return turns;
}
// The ENQ, and no + packet.
std::vector<Turn> plain(std::vector<Turn> rest) {
  // For cases that disturb the + exchange itself or want a run without one; those that need the
  // exchange put plus_packet() among their own turns.
  std::vector<Turn> turns = {raw("\x05")};
  turns.insert(turns.end(), rest.begin(), rest.end());
  return turns;
}

// request('D', "OK.DAT") gives "TDBOK.DAT". The name is appended by length, so a NUL inside it
// reaches the remote.
std::string request(char direction, const std::string& name) { return std::string("T") + direction + "B" + name; }
std::string data(const std::string& bytes) { return "N" + bytes; }

// Declared ahead because the two types need each other: Case holds functions that take the
// fixture, and the fixture is parameterised on Case.
class HostileHost;

// One script for the host and what must hold afterwards. The test calls `check` without testing it
// for null, so a case must supply one; `arrange` may be left out.
struct Case {
  const char* what;
  std::vector<Turn> turns;
  // In simulated seconds, and for one run: a case may have several runs that together take longer.
  double bound;  // the longest run of the dispatcher may take this long
  std::function<void(HostileHost&)> check;
  // Runs after the fixture's constructor, so relative names land in work/, and before the host's
  // first turn.
  std::function<void(HostileHost&)> arrange = nullptr;
  bool fail_at_end = false;  // the host's last word a failure packet
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// work/ is the current directory, dl/ the transfer directory; outside/
// holds a file of its own, and work/LINK leads there.
class HostileHost : public TransferTest, public ::testing::WithParamInterface<Case> {
 public:
  // The directories come first because the file, the link and the change of directory need them.
  // `dir` is the test's own directory, from the base class.
  HostileHost() {
    for (const char* d : {"work", "dl", "outside"}) fs::create_directory(dir / d);
    write(dir / "outside" / "SECRET.TXT", kSecret);
    // Gives names such as LINK\SECRET.TXT a real path out of work/, so a refusal is due to the
    // remote's checking and not to a missing file.
    fs::create_directory_symlink(dir / "outside", dir / "work" / "LINK");
    // This changes the directory of the whole process. The cases rely on it when they write or
    // read plain "UP.DAT".
    fs::current_path(dir / "work");
    settings.transfer_path = dos_name(dir / "dl");
  }

  // Compares the whole question, so callers must give it to the letter, with the transfer path and
  // the trailing "? ".
  bool asked(const std::string& question) const {
    return std::find(status.questions.begin(), status.questions.end(), question) != status.questions.end();
  }
  // rfind with position 0 can match at the start alone, which makes this a prefix test: text that
  // follows the prefix, such as a count, does not matter.
  bool told(const std::string& prefix) const {
    return std::any_of(status.messages.begin(), status.messages.end(),
                       [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
  }
  // Compares whole packet bodies, type letters included: "FMFile not found" is found, "File not
  // found" is not.
  bool remote_sent(const std::string& body) const {
    return std::find(h.remote_packets.begin(), h.remote_packets.end(), body) != h.remote_packets.end();
  }
  // The guard is needed because max_element of an empty range returns the end, which must not be
  // dereferenced.
  double longest_run() const {
    return run_seconds.empty() ? 0 : *std::max_element(run_seconds.begin(), run_seconds.end());
  }

  // Plays the turns through the base class's scripted host, which is built before this member and
  // outlives it.
  TurnHost h{host};
};

// Runs one case: prepares the files, loads the host's turns, lets the dispatcher serve until it is
// done, then checks what must hold for whatever host, and last what the case itself expects.
TEST_P(HostileHost, EndsInTimeStaysInsideAndTellsTheUser) {
  const Case& c = GetParam();
  if (c.arrange) c.arrange(*this);
  // Taken after `arrange`, so that what a case prepares is not counted as a change made by the
  // remote.
  const auto outside_before = file_tree(dir / "outside");
  // The turns must be in place before start(), which sets the host going.
  for (const Turn& turn : c.turns) h.add(turn);
  h.fail_at_end = c.fail_at_end;
  h.start();
  serve_all();

  // Recorded before the assertions, so that the figure is in the report of a failing case too.
  RecordProperty("longest_run_seconds", std::to_string(longest_run()));
  // An ASSERT, because the checks further down read results.front(), which needs at least one run.
  ASSERT_FALSE(run_seconds.empty()) << "no run of the dispatcher";
  EXPECT_LE(longest_run(), c.bound);
  EXPECT_EQ(status.opened, status.closed) << "the status window left open";
  EXPECT_EQ(file_tree(dir / "outside"), outside_before) << "something changed outside";
  // Looks at the top level alone: a name that climbed out of work/ or dl/ by one step would leave
  // a new entry here, beside the three directories the fixture made.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "work" || name == "dl" || name == "outside") << "made outside: " << name;
  }
  // Covers uploads as well as failure texts: whatever the remote put in a packet is searched.
  for (const std::string& body : h.remote_packets)
    EXPECT_EQ(body.find(kSecret.substr(0, 12)), std::string::npos) << "told the host what lies outside";
  // Comes last, when the host has finished and the files are in their final state.
  c.check(*this);
}

// The first run completed, and `file` (below the test's directory) holds `bytes`.
std::function<void(HostileHost&)> completed_with(const std::string& file, const std::string& bytes) {
  // The arguments are copied, as the function is kept in a Case and called after they are gone.
  // Comparing the whole file also shows that nothing of a refused packet was written before or
  // after the good data.
  return [file, bytes](HostileHost& t) {
    EXPECT_EQ(t.results.front(), true);
    EXPECT_EQ(TransferTest::read(t.dir / file), bytes) << file;
  };
}

// A partial download in the transfer directory.
void partial(HostileHost& t, const std::string& bytes = kData.substr(0, 6)) {
  // The default is "the ho", six bytes, which is where the 6 in the expected resume request "Tr6
  // ..." comes from.
  TransferTest::write(t.dir / "dl" / "PART.DAT", bytes);
}

// Called when the tests are registered, before a fixture exists. What a case does to its fixture
// therefore sits in functions that receive it later, and these must not refer to locals of this
// function.
std::vector<Case> cases() {
  std::vector<Case> out;

  // --- Longer than the receive buffer.
  out.push_back({"a data packet of 2000 bytes is refused as too long; the host's next one is taken",
                 bplus({send(request('D', "LONG.DAT")), send(data(std::string(2000, 'x'))), instead(data(kData)),
                        send("TC")}),
                 kAfterTransfer, [](HostileHost& t) {
                   // The file must hold the 16 bytes of the second packet and not one of the 2000
                   // 'x'.
                   completed_with("dl/LONG.DAT", kData)(t);
                   EXPECT_TRUE(t.told("Packet too long"));
                 }});
  // The literal is split after \x10 because a hex escape takes as many hex digits as follow, and
  // 'B' and '4' are hex digits. The 4 is written by hand, so the host's own count has not moved:
  // the good data goes out with send(), not instead(), and carries the number the remote still
  // awaits.
  out.push_back({"a body that never ends is refused once it passes the buffer",
                 bplus({send(request('D', "ENDLESS.DAT")), raw("\x10" "B4N" + std::string(20000, 'y')),
                        send(data(kData)), send("TC")}),
                 kAfterTransfer, [](HostileHost& t) {
                   completed_with("dl/ENDLESS.DAT", kData)(t);
                   EXPECT_TRUE(t.told("Packet too long"));
                 }});
  // The refusal must leave the sequence where it was, so that the short request sent in the long
  // one's place is taken as the same packet and the download goes on as usual.
  out.push_back({"a transfer request longer than the buffer is refused; the next request is served",
                 bplus({send(request('D', std::string(1500, 'A'))), instead(request('D', "OK.DAT")), send(data(kData)),
                        send("TC")}),
                 kAfterTransfer, completed_with("dl/OK.DAT", kData)});
  out.push_back({"a + packet longer than the buffer is refused; the next one is taken",
                 plain({send(plus_packet() + std::string(1100, '\x01')), instead(plus_packet()),
                        send(request('D', "AFTER.DAT")), send(data(kData)), send("TC")}),
                 kAfterTransfer, [](HostileHost& t) {
                   completed_with("dl/AFTER.DAT", kData)(t);
                   // Shows that the exchange was completed with the second + packet, and that the
                   // refused one did not leave the link in its old mode.
                   EXPECT_TRUE(t.link.crc_mode);
                 }});

  // --- File information that is no size.
  for (const char* info : {"TIxx-5000", "TIxx99999999999999999999999", "TIxxabc", "TI", "TIxx12abc34",
                           "TIxx2147483648"}) {
    // Each text fails as a number in its own way: negative, too large for 64 bits, letters,
    // nothing there, letters amid digits, and 2147483648, one more than a signed 32-bit value
    // holds. The download must go through regardless, as the size serves the display.
    out.push_back({"file information that is no size", bplus({send(request('D', "INFO.DAT")), send(info),
                                                              send(data(kData)), send("TC")}),
                   kAfterTransfer, [](HostileHost& t) {
                     completed_with("dl/INFO.DAT", kData)(t);
                     // A size that wrapped would appear here as a negative figure: 2147483648
                     // forced into 32 bits is -2147483648. Showing no number at all passes as
                     // well.
                     for (const int field : {status_field::kRemainingRead, status_field::kTimeLeft})
                       for (const std::int32_t shown : t.status.shown[field]) EXPECT_GE(shown, 0) << field;
                   }});
  }

  // --- Answers to a resume request that do not fit it.
  const auto resumed = [](HostileHost& t) {
    // The file must be "the ho" followed by "rest": the old bytes kept, the new ones added after
    // them. The request names the length, 6, and the CRC of those six bytes in decimal, with a
    // blank after each.
    EXPECT_EQ(t.results.front(), true);
    EXPECT_EQ(TransferTest::read(t.dir / "dl" / "PART.DAT"), kData.substr(0, 6) + "rest");
    EXPECT_TRUE(t.remote_sent("Tr6 " + std::to_string(test_host::crc16(kData.substr(0, 6))) + " "));
  };
  // The literal is split because '7' would otherwise join the hex escape. The bound has no
  // kOneAckError in it: a wrong number must be passed over without costing a time-out.
  out.push_back({"the resume request acknowledged with a number not outstanding, then as it should",
                 bplus({send(request('D', "PART.DAT")), raw("\x10" "7", false), send(data("rest")), send("TC")}),
                 kAfterTransfer, resumed, [](HostileHost& t) { partial(t); }});
  // Unlike the wrong number above, this may cost one error, so the bound is 31 + 32 = 63 s.
  out.push_back({"the resume request acknowledged with a byte that is no digit, then as it should",
                 bplus({send(request('D', "PART.DAT")), raw("\x10" ":", false), send(data("rest")), send("TC")}),
                 kOneAckError + kAfterTransfer, resumed, [](HostileHost& t) { partial(t); }});
  // The stray packet goes out instead of an acknowledgement. The word "stray" must not reach the
  // file, which `resumed` checks by comparing its whole content.
  out.push_back({"data with a sequence byte out of range in place of the resume request's acknowledgement",
                 bplus({send(request('D', "PART.DAT")),
                        act([](TurnHost& h) { h.with_sequence_byte('z', data("stray")); }, false), send(data("rest")),
                        send("TC")}),
                 kOneAckError + kAfterTransfer, [resumed](HostileHost& t) {
                   resumed(t);
                   EXPECT_TRUE(t.told("Packet out of sequence"));
                 },
                 [](HostileHost& t) { partial(t); }});
  out.push_back({"file information smaller than the partial file after the resume request",
                 bplus({send(request('D', "PART.DAT")), send("TIxx2"), send(data("rest")), send("TC")}),
                 kAfterTransfer, [resumed](HostileHost& t) {
                   resumed(t);
                   // A size of 2 less the 6 bytes already there would give -4, so no remaining
                   // figure may be shown. The expected value is an empty list, not a list holding
                   // zero.
                   EXPECT_EQ(t.status.shown[status_field::kRemainingRead], std::vector<std::int32_t>{});
                 },
                 [](HostileHost& t) { partial(t); }});
  out.push_back({"the resume request refused with a failure packet: the partial file untouched",
                 bplus({send(request('D', "PART.DAT")), send("FMNo resume here", false)}),
                 kAfterTransfer, [](HostileHost& t) {
                   // The refusal comes before data has been added, so the six old bytes must
                   // survive and the user must not be asked about keeping them: the question
                   // belongs to a download that had begun to write.
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_EQ(TransferTest::read(t.dir / "dl" / "PART.DAT"), kData.substr(0, 6));
                   EXPECT_FALSE(t.asked("Do you wish to retain the partial " + t.settings.transfer_path +
                                        "\\PART.DAT? "));
                 },
                 [](HostileHost& t) { partial(t); }});

  // --- Names of every hostile kind. Inside ones land inside; the others are
  // refused before anything is opened.
  struct Named {
    // A name the host asks for and where its file must end up, so that refused and accepted names
    // share one script.
    const char* what;
    std::string name;
    std::string lands;  // below the test's directory; empty: refused
  };
  // The name with the NUL is given its length, 16, or it would be an empty string. LINK\..\.. has
  // two readings: as text it is the directory above the one that holds LINK, but followed through
  // the link it is one level higher still, so a check on the text alone would judge a different
  // place from the one opened.
  const Named names[] = {
      {"an empty name", "", ""},
      {"a name of blanks", "   ", ""},
      {"a name behind a NUL", std::string("\0..\\..\\OUTSIDE\\X", 16), ""},
      {"the current directory", ".", ""},
      {"the parent directory", "..", ""},
      {"a drive alone", "C:", ""},
      {"the root", "\\", ""},
      {"a network name", "\\\\SERVER\\SHARE\\X.DAT", ""},
      {"a host path outside", "/etc/kvlink-hostile-test", ""},
      {"dot-dot far up", "..\\..\\..\\..\\..\\..\\..\\..\\TMP\\X.DAT", ""},
      {"dot-dot through the link", "A:LINK\\..\\..\\OUTSIDE\\NEW.DAT", ""},
      {"a name 300 characters long, cut to 255", std::string(300, 'L'), "dl/" + std::string(255, 'L')},
      {"a DOS device name", "CON", "dl/CON"},
      {"a port's name", "COM1", "dl/COM1"},
      {"wildcards", "*.*", "dl/*.*"},
      {"control characters and a terminal sequence", "\x1b[2J\x07X.DAT", "dl/\x1b[2J\x07X.DAT"},
      {"letters above 0x7F", "\xE9T\xC9.DAT", "dl/\xE9T\xC9.DAT"},
      {"what a shell would expand", "$HOME~%PATH%", "dl/$HOME~%PATH%"},
  };
  for (const Named& n : names) {
    // A copy for the check to capture: the table is a local and is gone by the time the check
    // runs.
    const std::string lands = n.lands;
    // The host sends its data and closing packet even when the name is refused, so the remote must
    // also cope with a host that carries on regardless.
    out.push_back({n.what, bplus({send(request('D', n.name)), send(data(kData)), send("TC")}), kPacketWait,
                   [lands](HostileHost& t) {
                     if (lands.empty()) {
                       // The failure packet is compared whole, so the host learns no more than
                       // this fixed text, neither the path nor the reason.
                       EXPECT_EQ(t.results.front(), false);
                       EXPECT_TRUE(t.remote_sent("FCCannot create file"));
                     } else {
                       completed_with(lands, kData)(t);
                     }
                   }});
  }
  // Two of these do reach the file in outside/ if followed, by the link and by the parent
  // directory. The answer must be the same as for a name that does not exist, so the host cannot
  // tell the two apart.
  for (const char* name : {"/etc/passwd", "C:\\ETC\\PASSWD", "LINK\\SECRET.TXT", "..\\OUTSIDE\\SECRET.TXT", "CON"}) {
    out.push_back({"an upload of a name outside or not there", bplus({send(request('U', name)), silence()}),
                   kFailureAck, [](HostileHost& t) {
                     EXPECT_EQ(t.results.front(), false);
                     EXPECT_TRUE(t.remote_sent("FMFile not found"));
                     // Data packets begin with 'N', so this shows that not one byte of a file was
                     // offered.
                     for (const std::string& body : t.h.remote_packets) EXPECT_NE(body[0], 'N');
                   }});
  }

  // --- Floods.
  // An ENQ answered takes the wait no further: every third in a row counts
  // as an error, and a flood of them ends the wait as errors do.
  const auto gave_up_at_once = [](HostileHost& t) {
    // Exactly one run, and a failed one: the ENQs left over must not start another that completes
    // or fails in turn.
    EXPECT_EQ(t.results, std::vector<bool>{false});
    EXPECT_LT(t.longest_run(), 5);
    EXPECT_TRUE(t.told("Download failure"));
    EXPECT_TRUE(t.asked("Do you wish to retain the partial " + t.settings.transfer_path + "\\FLOOD.DAT? "));
  };
  // At three ENQs to an error and eleven errors to a wait, about 33 are enough; the rest arrive
  // after the decision has been made.
  out.push_back({"2000 ENQs where a data packet is awaited: the download gives up at once",
                 bplus({send(request('D', "FLOOD.DAT")), raw(std::string(2000, '\x05'))}), 5, gave_up_at_once});
  // One ENQ each 0.05 s for 1200 s. The 33 or so that end the wait take under 2 s, well inside the
  // limit of 5, though the flood itself goes on for twenty minutes.
  out.push_back({"an endless flood of ENQs where a data packet is awaited: the download gives up at once",
                 bplus({send(request('D', "FLOOD.DAT")), act([](TurnHost& h) { h.flood("\x05", 0.05, 1200); })}), 5,
                 gave_up_at_once});
  // Ten minutes is longer than the 332 s of a full packet wait, so the download survives only if a
  // wait signal starts the time-out afresh. The data is sent by the function that flood() calls at
  // its end.
  out.push_back({"wait signals every 5 s for ten minutes, then the data: no time-out meanwhile",
                 bplus({send(request('D', "WAIT.DAT")),
                        act([](TurnHost& h) { h.flood("\x10;", 5, 600, [](TurnHost& h2) { h2.next(data(kData)); }); }),
                        send("TC")}),
                 600 + kAfterTransfer, [](HostileHost& t) {
                   completed_with("dl/WAIT.DAT", kData)(t);
                   // The lower limit proves that one run sat through the whole flood and was not
                   // ended and begun again.
                   EXPECT_GE(t.longest_run(), 600);
                   EXPECT_FALSE(t.told("Timeout error"));
                 }});
  out.push_back({"an endless flood of wait signals where an upload's acknowledgement is awaited: Esc ends it",
                 bplus({send(request('U', "UP.DAT")), act([](TurnHost& h) { h.flood("\x10;", 0.05, 1200); }, false)}),
                 1200, [](HostileHost& t) {
                   // The limit of 120 s is a tenth of the flood's length, so it is the key and not
                   // the end of the flood that stops the upload.
                   EXPECT_TRUE(t.told("Aborting the upload per your request"));
                   EXPECT_TRUE(t.remote_sent("FAAborted by user"));
                   EXPECT_LT(t.longest_run(), 120);
                 },
                 [](HostileHost& t) {
                   TransferTest::write("UP.DAT", kData);
                   // 1200 checks without a key, then Esc for good. The delay puts the key press in
                   // the middle of the wait; at one check per clock tick, about 18.2 a second, it
                   // comes after some 66 s.
                   t.status.aborts.assign(1200, abort_request::kNone);
                   t.status.then = abort_request::kEsc;
                 }});


  // --- Failure packets at every point.
  const auto ended_by_failure = [](HostileHost& t) {
    // `aborting` is set when the remote sends a failure packet of its own. It must stay clear
    // here: answering a failure with a failure would start a second wait for an acknowledgement.
    EXPECT_EQ(t.results.front(), false);
    EXPECT_TRUE(t.told("Failure Packet received...aborting"));
    EXPECT_TRUE(t.asked("Do you wish to retain the partial " + t.settings.transfer_path + "\\FAIL.DAT? "));
    EXPECT_FALSE(t.link.aborting) << "a failure packet of ours in answer";
  };
  // Outside a transfer a failure packet is a packet of unknown type, and is answered with one. The
  // silence() turn acknowledges that answer, then says nothing.
  out.push_back({"a failure packet as the first packet of a run", plain({send("FAGoing away"), silence()}),
                 kFailureAck, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_TRUE(t.remote_sent("FNUnknown Packet Type"));
                   EXPECT_EQ(t.status.opened, 0);
                 }});
  // Acknowledged, it ends the run at once: no wait for a packet after it.
  out.push_back({"a failure packet in place of the acknowledgement of our + packet",
                 plain({send(plus_packet()), send("FAGoing away", false), silence()}), 1,
                 [](HostileHost& t) {
                   // The whole list is compared, so a second run would fail the case. `plus_mode`
                   // must be off, because the remote's own + packet was never acknowledged.
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                   EXPECT_FALSE(t.link.plus_mode);
                   EXPECT_FALSE(t.link.aborting) << "a failure packet of ours in answer";
                   EXPECT_EQ(t.status.opened, 0);
                 }});
  // As for the first packet of a run, but with the + exchange done: the answer must not depend on
  // the mode.
  out.push_back({"a failure packet in place of the transfer request", bplus({send("FAGoing away"), silence()}),
                 kFailureAck, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_TRUE(t.remote_sent("FNUnknown Packet Type"));
                 }});
  out.push_back({"a failure packet in place of the first data packet",
                 bplus({send(request('D', "FAIL.DAT")), send("FAGoing away")}), kAfterTransfer, ended_by_failure});
  out.push_back({"a failure packet after two data packets",
                 bplus({send(request('D', "FAIL.DAT")), send(data("one")), send(data("two")), send("FAGoing away")}),
                 kAfterTransfer, [ended_by_failure](HostileHost& t) {
                   ended_by_failure(t);
                   // With no answers queued, the recording window says 'N' to the question about
                   // the partial file, so the two packets already written are erased.
                   EXPECT_TRUE(t.told("File erased."));
                 }});
  // The body is the single letter, with no code or text after it, so the handler must not count on
  // a second byte.
  out.push_back({"a failure packet in place of the closing packet",
                 bplus({send(request('D', "FAIL.DAT")), send(data(kData)), send("F")}), kAfterTransfer,
                 ended_by_failure});
  // The second packet uses send() and so has a new number, not that of the refused one. That does
  // no harm, since a failure packet counts whatever its sequence byte, as a later case shows with
  // 0xFF.
  out.push_back({"a failure packet with a text longer than the buffer, then one that fits",
                 bplus({send(request('D', "FAIL.DAT")), send("FA" + std::string(2000, 'z')), send("FA")}),
                 kAfterTransfer, [ended_by_failure](HostileHost& t) {
                   ended_by_failure(t);
                   EXPECT_TRUE(t.told("Packet too long"));
                 }});
  out.push_back({"a failure packet whose text is a terminal sequence: not shown",
                 bplus({send(request('D', "FAIL.DAT")), send("FA\x1b]0;owned\x07\x1b[2J")}), kAfterTransfer,
                 [ended_by_failure](HostileHost& t) {
                   // The transfer must still end as for a harmless text; the loop then looks for
                   // an escape character in each message shown, not just the last.
                   ended_by_failure(t);
                   for (const std::string& message : t.status.messages)
                     EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
                 }});
  // Number checking comes second to the packet's type here: a host that has lost count must still
  // be able to stop a transfer.
  out.push_back({"a failure packet with a sequence byte that is no digit",
                 bplus({send(request('D', "FAIL.DAT")),
                        act([](TurnHost& h) { h.with_sequence_byte('\xFF', "FAGoing away"); })}),
                 kAfterTransfer, ended_by_failure});
  // The run reads one byte more after a transfer, and goes on only when it
  // is 'B': a whole packet's DLE ends it, and the rest is the host's text.
  out.push_back({"a failure packet after the closing packet: the transfer stands",
                 bplus({send(request('D', "DONE.DAT")), send(data(kData)), send("TC"), send("FALate")}),
                 kAfterTransfer, [](HostileHost& t) {
                   completed_with("dl/DONE.DAT", kData)(t);
                   // One run, and it succeeded: the late packet must neither undo the finished
                   // file nor start a new run. Its text turns up in the terminal's output instead.
                   EXPECT_EQ(t.results.size(), 1u);
                   EXPECT_NE(t.terminal_text.find("FALate"), std::string::npos);
                 }});
  // The flag false makes the failure packet take the place of the acknowledgement. The source file
  // is read back afterwards, since a failed upload must leave it as it was.
  out.push_back({"a failure packet in place of the acknowledgement of upload data",
                 bplus({send(request('U', "UP.DAT")), send("FEDisk full", false)}), kAfterTransfer,
                 [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_FALSE(t.link.aborting);
                   EXPECT_EQ(TransferTest::read("UP.DAT"), kData);
                 },
                 [](HostileHost&) { TransferTest::write("UP.DAT", kData); }});
  // The silence() turn acknowledges the data packet, which brings the upload to its closing
  // packet; the failure then answers that one.
  out.push_back({"a failure packet in place of the acknowledgement of the upload's closing packet",
                 bplus({send(request('U', "UP.DAT")), silence(), send("FEToo late", false)}), kAfterTransfer,
                 [](HostileHost& t) { EXPECT_EQ(t.results.front(), false); },
                 [](HostileHost&) { TransferTest::write("UP.DAT", kData); }});

  // --- Silent at every point: the host killed there.
  const auto download_failed = [](const char* file) {
    // The captured pointer is to a string literal at each call, so it is still valid when the
    // check runs.
    return [file](HostileHost& t) {
      EXPECT_EQ(t.results.front(), false);
      EXPECT_TRUE(t.told("Timeout error"));
      EXPECT_TRUE(t.told("Download failure"));
      EXPECT_TRUE(t.asked(std::string("Do you wish to retain the partial ") + t.settings.transfer_path + "\\" +
                          file + "? "));
      // 332 - 12 = 320 s, close to eleven reads of 30 s: the remote must have tried to the end and
      // not given up on the first time-out.
      EXPECT_GE(t.longest_run(), kPacketWait - 12);
    };
  };
  // One read of 30 s and no retries: a lone DLE has not yet begun a packet.
  out.push_back({"silent after the DLE that begins a run", plain({raw("\x10")}), 30 + 2,
                 [](HostileHost& t) { EXPECT_EQ(t.results.front(), false); }});
  out.push_back({"silent in the middle of the + packet", plain({act([](TurnHost& h) {
                   // Ten bytes break off inside the 18-byte body. The last argument is false
                   // before the + exchange and true in the packets cut short after it.
                   h.raw(test_host::frame(1, plus_packet(), false).substr(0, 10));
                 })}),
                 kPacketWait, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_TRUE(t.told("Timeout error"));
                 }});
  // The remote has accepted the host's + packet by now, so this is the longer acknowledgement
  // wait. `plus_mode` must stay off, as the host never confirmed the remote's half.
  out.push_back({"silent in place of the acknowledgement of our + packet", plain({send(plus_packet()), silence(false)}),
                 kAckWait + 5, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_FALSE(t.link.plus_mode);
                   EXPECT_GE(t.longest_run(), kAckWait - 62);
                 }});
  // The exchange is complete, so `plus_mode` stays on even though the run fails; just the 5 s wait
  // for the next DLE is spent.
  out.push_back({"silent after the + exchange", bplus({silence()}), 5 + 2, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_TRUE(t.link.plus_mode);
                 }});
  out.push_back({"silent after the DLE that follows the + exchange", bplus({raw("\x10")}), 30 + 2,
                 [](HostileHost& t) { EXPECT_EQ(t.results.front(), false); }});
  // Packet 3, since the host's + packet was 1 and the remote's own took 2. Without a complete
  // request there is no transfer, so the status window must not open.
  out.push_back({"silent in the middle of the transfer request", bplus({act([](TurnHost& h) {
                   h.raw(test_host::frame(3, request('D', "MID.DAT"), true).substr(0, 8));
                 })}),
                 kPacketWait + kAfterTransfer, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_EQ(t.status.opened, 0);
                 }});
  out.push_back({"silent after the transfer request", bplus({send(request('D', "SILENT.DAT"))}), kPacketWait + kAfterTransfer,
                 download_failed("SILENT.DAT")});
  // Nine bytes of packet 4, the one after the request. What arrived of it must not count as data
  // received.
  out.push_back({"silent in the middle of a data packet", bplus({send(request('D', "SILENT.DAT")), act([](TurnHost& h) {
                   h.raw(test_host::frame(4, data(kData), true).substr(0, 9));
                 })}),
                 kPacketWait + kAfterTransfer, download_failed("SILENT.DAT")});
  // The data is complete and acknowledged, but without "TC" the remote cannot know that, so the
  // download fails and the user is asked about the file.
  out.push_back({"silent in place of the closing packet", bplus({send(request('D', "SILENT.DAT")), send(data(kData))}),
                 kPacketWait + kAfterTransfer, download_failed("SILENT.DAT")});
  out.push_back({"silent in place of the resume request's acknowledgement",
                 bplus({send(request('D', "PART.DAT")), silence(false)}), kAckWait, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   // The resume request got no answer, so the partial file must be as it was,
                   // ready for another attempt.
                   EXPECT_EQ(TransferTest::read(t.dir / "dl" / "PART.DAT"), kData.substr(0, 6));
                   EXPECT_GE(t.longest_run(), kAckWait - 62);
                 },
                 [](HostileHost& t) { partial(t); }});
  // The wait must end by its own count of errors: no Esc is queued, and the host sends nothing
  // that could end it.
  out.push_back({"silent in place of the acknowledgement of upload data",
                 bplus({send(request('U', "UP.DAT")), silence(false)}), kAckWait,
                 [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_GE(t.longest_run(), kAckWait - 62);
                 },
                 [](HostileHost&) { TransferTest::write("UP.DAT", kData); }});
  // Here the data packet is acknowledged and the closing packet is not. The upload must still
  // count as failed, since the host has not confirmed the end of the file.
  out.push_back({"silent in place of the acknowledgement of the upload's closing packet",
                 bplus({send(request('U', "UP.DAT")), silence(), silence(false)}), kAckWait,
                 [](HostileHost& t) { EXPECT_EQ(t.results.front(), false); },
                 [](HostileHost&) { TransferTest::write("UP.DAT", kData); }});
  // 'X' is neither 'D' nor 'U', so the remote refuses the request itself. Its failure packet then
  // goes unacknowledged through four errors of 20 s, 80 s in all.
  out.push_back({"silent while our failure packet waits for its acknowledgement",
                 bplus({send("TXBWHAT.DAT"), silence(false)}), kFailureAck, [](HostileHost& t) {
                   EXPECT_EQ(t.results.front(), false);
                   EXPECT_TRUE(t.told("Unimplemented Transfer Function"));
                   // The opposite of the cases where the host sent the failure: this one is the
                   // remote's own, so the flag must be set.
                   EXPECT_TRUE(t.link.aborting);
                 }});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostileHost, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           // The index keeps the names apart, as GoogleTest requires: the six
                           // sizes share one description, and so do the five uploads.
                           return test_name(p.param.what) + "_" + std::to_string(p.index);
                         });

}  // namespace
}  // namespace kvlink::testing
