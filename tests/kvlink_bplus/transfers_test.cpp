// The dispatcher, the download and the upload seen from outside, one case a
// row: what the host sees on the line, what lands on the disk, what the
// user is shown and asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"
#include "tests/support/same_bytes.h"
#include "transfer_fixture.h"

namespace kvlink::testing {
namespace {

using test_host::Event;
using test_host::Fault;
using testing_support::random_bytes;
using testing_support::same_bytes;

constexpr char kEsc = 0x1B;
// Compared whole with the bytes that reached terminal mode, so it must match the host's menu text
// to the byte. The leading carriage return matters: a run that reads one byte too many shows up as
// its loss.
const std::string kMenu = "\r\nBack at the main menu.\r\n";
// The exact prompt the status window records as a question. Rows compare the full list of
// questions, so a change of wording or spacing here has to go with the program's.
const std::string kChoice = "Choose by letter [R,O,N,A, Enter=R, Esc=A] ";

// Built once and shared, so the bytes a row's host sends are the same ones its arrange step writes
// and its check expects. 900 bytes fit in one 1024-byte block.
const std::string& data900() {
  static const std::string d = random_bytes(900, 9);
  return d;
}
// Long enough to need a second packet: 1024 and 276 bytes on a B+ link, 512, 512 and 276 on plain
// B.
const std::string& data1300() {
  static const std::string d = random_bytes(1300, 13);
  return d;
}

// Turns off just the + exchange. The other options keep their defaults, and a row may still set
// delays on the result.
SessionOptions plain_b() {
  SessionOptions o;
  o.plus = false;
  return o;
}
// The members not listed keep their defaults: a binary file, the direction byte taken from the
// download flag, no file information packet, and TC to close.
SessionStep download(const std::string& name, const std::string& data) { return {true, name, data}; }
// The data stays empty because the file lies on the remote's disk, where the row's arrange step
// writes it. What the host received is found in the outcome's data.
SessionStep upload(const std::string& name) { return {false, name, ""}; }

// The data packets' and closing packet's bodies the remote sent.
std::vector<std::string> file_packets(const std::vector<std::string>& bodies) {
  // The empty check comes before the look at the first byte. Failure packets start with F, so one
  // such as FNInvalid T Packet is not taken for data even though an N follows.
  std::vector<std::string> out;
  std::copy_if(bodies.begin(), bodies.end(), std::back_inserter(out),
               [](const std::string& b) { return !b.empty() && (b[0] == 'N' || b == "TC"); });
  return out;
}
// The type letter N is not counted, so a body of 513 bytes gives 512. The closing packet gives 0,
// as would a data packet without data, so a row that must tell them apart looks at the body
// itself.
std::vector<size_t> sizes(const std::vector<std::string>& bodies) {
  std::vector<size_t> out;
  for (const std::string& b : bodies) out.push_back(b[0] == 'N' ? b.size() - 1 : 0);
  return out;
}

// One row of the table. The harness runs arrange, then the host session made from options and
// steps, then check; a scripted row ignores options and steps. The description also becomes the
// test's name, so it has to differ from the others even after conversion by test_name.
struct Case {
  const char* what;
  SessionOptions options;
  std::vector<SessionStep> steps;
  std::function<void(TransferTest&)> arrange;  // files, settings, answers; may be empty
  // Called without a test for emptiness, unlike arrange, so a row has to supply it; an empty
  // std::function would throw.
  std::function<void(TransferTest&)> check;
  bool scripted = false;  // `arrange` drives the host itself
};

// googletest finds this through the namespace of Case, so it has to stay beside the type. It makes
// a failing row print its description instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Transfers : public TransferTest, public ::testing::WithParamInterface<Case> {};

// Runs one row. Files and queued answers must be in place before the session, because session
// starts the host and returns once the line has gone quiet.
TEST_P(Transfers, AsSeenFromOutside) {
  const Case& c = GetParam();
  if (c.arrange) c.arrange(*this);
  // Here arrange has already put the first bytes on the line and installed the handler that
  // answers later events, so serving is all that remains.
  if (c.scripted) {
    serve_all();
  } else {
    session(c.options, c.steps);
  }
  // A scripted row creates no SimHost, so the pointer is null there. Comparing with an empty list,
  // not just testing for emptiness, makes a failure print the complaints themselves.
  if (sim) {
    EXPECT_EQ(sim->complaints, std::vector<std::string>{});
  }
  c.check(*this);
}

// The path of a download into the transfer directory "dl".
void with_transfer_dir(TransferTest& t) {
  // dos_name turns the path to upper case while the directory on disk is lower case, so rows using
  // it also depend on the program finding directories without regard to case.
  std::filesystem::create_directory(t.dir / "dl");
  t.settings.transfer_path = t.dos_name(t.dir / "dl");
}

// Runs while the tests are registered, before a fixture exists. Rows therefore do their file work
// inside arrange and check, through the fixture passed in, and capture loop variables by value
// because the lambdas outlive this function.
std::vector<Case> cases() {
  std::vector<Case> out;
  // The defaults: a + exchange with CRC, a window of 2 and resume offered, which these rows expect
  // to give 1024-byte blocks.
  const SessionOptions bplus;

  out.push_back({"a B+ host's + packet then its T packet: one run, the + exchange and the transfer", bplus,
                 {download("FILE.DAT", data1300())}, nullptr, [](TransferTest& t) {
                   // One entry means the dispatcher was entered once. Had it returned after the +
                   // packet, the DLE of the T packet would have started a second run and added
                   // another entry.
                   EXPECT_EQ(t.results, std::vector<bool>{true});
                   EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data1300()));
                   EXPECT_TRUE(t.link.plus_mode && t.link.crc_mode);
                   EXPECT_EQ(t.link.window, 2);
                   EXPECT_EQ(t.status.opened, 1);
                   EXPECT_EQ(t.status.closed, 1);
                   EXPECT_EQ(t.status.fields[status_field::kDirection], "Host->Remote(DL)");
                   EXPECT_EQ(t.status.fields[status_field::kFileType], "Binary");
                   EXPECT_EQ(t.status.fields[status_field::kFileSpec], "FILE.DAT");
                   EXPECT_TRUE(t.showed("*** Transfer Complete ***"));
                   // The menu comes without delay while the run is still looking for a further
                   // packet. It takes the carriage return, sees that it is no DLE and ends, so the
                   // text starts at the line feed.
                   EXPECT_EQ(t.terminal_text, kMenu.substr(1)) << "the run takes the byte after the transfer";
                 }});

  {
    SessionOptions o;
    // Longer than the 30 seconds the run waits, yet shorter than the 60 quiet seconds after which
    // serve_all stops, so the menu arrives outside the run and is still collected.
    o.menu_delay = 40;
    out.push_back({"after a transfer the run looks 30 seconds for a further packet, then leaves the host's text", o,
                   {download("FILE.DAT", "data")}, nullptr, [](TransferTest& t) {
                     EXPECT_EQ(t.results, std::vector<bool>{true});
                     ASSERT_EQ(t.run_seconds.size(), 1u);
                     // The time covers the whole run, transfer included. Four bytes of data take a
                     // small part of a second, so the wait accounts for nearly all of it and 31 is
                     // a fair upper bound.
                     EXPECT_GE(t.run_seconds[0], 30.0);
                     EXPECT_LT(t.run_seconds[0], 31.0);
                     EXPECT_EQ(t.terminal_text, kMenu);
                   }});
  }
  {
    SessionOptions o;
    // One second past the 5 the run allows, so the time-out ends it before the menu comes. With no
    // steps the host goes from the + exchange straight to its menu.
    o.menu_delay = 6;
    out.push_back({"a + packet and no DLE within 5 seconds: the run ends and the host's byte stays for terminal mode",
                   o, {}, nullptr, [](TransferTest& t) {
                     EXPECT_EQ(t.results, std::vector<bool>{false});
                     ASSERT_EQ(t.run_seconds.size(), 1u);
                     EXPECT_GE(t.run_seconds[0], 5.0);
                     EXPECT_LT(t.run_seconds[0], 5.5);
                     EXPECT_EQ(t.terminal_text, kMenu);
                     // The window opens for a transfer request, and none came. The fixture
                     // likewise records no transfer for this run.
                     EXPECT_EQ(t.status.opened, 0);
                   }});
    // The row above holds its own copy of the options, so this change affects the next row alone.
    // At 1 second the byte lands inside the 5-second wait.
    o.menu_delay = 1;
    out.push_back({"a + packet then a byte that is not DLE: the run ends at once and leaves the byte", o, {}, nullptr,
                   [](TransferTest& t) {
                     EXPECT_EQ(t.results, std::vector<bool>{false});
                     // Below 1.5 seconds shows that the byte ended the run, not the time-out.
                     // Using at makes a missing run fail the test by exception instead of reading
                     // past the vector.
                     EXPECT_LT(t.run_seconds.at(0), 1.5);
                     EXPECT_EQ(t.terminal_text, kMenu);
                   }});
  }

  {
    SessionOptions o = plain_b();
    // Holding back each data acknowledgement makes the order visible in the packet times. With
    // instant answers a remote that sent ahead could look much like one that waited.
    o.ack_delay = 2;
    out.push_back({"a T packet without a + exchange: checksum, 512-byte blocks, window 1; 1300 bytes go as 512, 512, 276",
                   o, {upload("REPORT.DAT")},
                   [](TransferTest& t) { t.write("REPORT.DAT", data1300()); },
                   [](TransferTest& t) {
                     EXPECT_EQ(t.results, std::vector<bool>{true});
                     EXPECT_FALSE(t.link.plus_mode || t.link.crc_mode);
                     EXPECT_EQ(t.link.block_size, 512);
                     EXPECT_EQ(t.link.window, 1);
                     const auto packets = file_packets(t.remote_bodies());
                     // 1300 less two blocks of 512 leaves 276; the final 0 stands for the closing
                     // packet.
                     EXPECT_EQ(sizes(packets), (std::vector<size_t>{512, 512, 276, 0}));
                     EXPECT_EQ(packets.back(), "TC");
                     EXPECT_TRUE(same_bytes(t.sim->outcomes.at(0).data, data1300()));
                     // One packet at a time: the second only after the first's acknowledgement.
                     const auto events = t.host.packets();
                     // Without a + exchange the remote's first two packets are data packets 1 and
                     // 2, so fixed indexes serve here. The first is acknowledged after 2 seconds,
                     // and the second may not be sent sooner.
                     EXPECT_GE(events.at(1).at - events.at(0).at, 2 * platform::kMicrosPerSecond);
                     EXPECT_EQ(t.status.fields[status_field::kDirection], "Host<-Remote(UL)");
                   }});
  }

  // The host's lower-case name ends up in upper case both on disk and in the status window, where
  // it is shown with the transfer path in front.
  out.push_back({"readme.txt with the transfer path is written there as README.TXT", bplus,
                 {download("readme.txt", data900())}, with_transfer_dir, [](TransferTest& t) {
                   EXPECT_TRUE(same_bytes(t.read(t.dir / "dl" / "README.TXT"), data900()));
                   EXPECT_EQ(t.status.fields[status_field::kFileSpec], t.settings.transfer_path + "\\README.TXT");
                 }});
  // A drive letter in the name overrides the transfer path. It is dropped when the file is opened
  // but kept in the name shown, so X.TXT on disk goes with A:X.TXT in the window.
  out.push_back({"A:X.TXT is taken in the current directory, whatever the transfer path", bplus,
                 {download("A:X.TXT", data900())}, with_transfer_dir, [](TransferTest& t) {
                   EXPECT_TRUE(same_bytes(t.read("X.TXT"), data900()));
                   EXPECT_FALSE(std::filesystem::exists(t.dir / "dl" / "X.TXT"));
                   EXPECT_EQ(t.status.fields[status_field::kFileSpec], "A:X.TXT");
                 }});
  out.push_back({"SUB\\X.TXT is taken below the current directory", bplus, {download("sub\\x.txt", data900())},
                 [](TransferTest& t) {
                   with_transfer_dir(t);
                   // Created beside dl, not inside it. Since a transfer path is set too, finding
                   // the file here shows that a directory in the host's name takes precedence over
                   // that path.
                   std::filesystem::create_directory(t.dir / "SUB");
                 },
                 [](TransferTest& t) { EXPECT_TRUE(same_bytes(t.read(t.dir / "SUB" / "X.TXT"), data900())); }});
  out.push_back({"an upload comes from the transfer directory when the file is there", bplus, {upload("report.dat")},
                 [](TransferTest& t) {
                   with_transfer_dir(t);
                   // Both places hold the name with different contents, so the bytes the host
                   // receives tell which file was opened.
                   t.write(t.dir / "dl" / "REPORT.DAT", "from the transfer directory");
                   t.write("REPORT.DAT", "from the current directory");
                 },
                 [](TransferTest& t) {
                   EXPECT_EQ(t.sim->outcomes.at(0).data, "from the transfer directory");
                   EXPECT_EQ(t.status.fields[status_field::kFileSpec], t.settings.transfer_path + "\\REPORT.DAT");
                 }});
  out.push_back({"an upload comes from the current directory when the transfer directory lacks it", bplus,
                 {upload("report.dat")},
                 [](TransferTest& t) {
                   with_transfer_dir(t);
                   t.write("REPORT.DAT", "from the current directory");
                 },
                 [](TransferTest& t) {
                   EXPECT_EQ(t.sim->outcomes.at(0).data, "from the current directory");
                   // Shown without a path, which tells the fallback apart from a file found in the
                   // transfer directory.
                   EXPECT_EQ(t.status.fields[status_field::kFileSpec], "REPORT.DAT");
                 }});

  {
    SessionStep x = download("FILE.DAT", data900());
    // Overrides the D that the download flag would give; the rest of the request stays valid, so
    // the direction byte alone causes the refusal.
    x.direction = 'X';
    out.push_back({"direction X: NUnimplemented Transfer Function, and the run ends whatever continue_after_plus says",
                   bplus, {x}, nullptr, [](TransferTest& t) {
                     // sent_failure puts the F of the packet type in front. The N that starts the
                     // text is the next byte of the packet body, not part of the message the user
                     // sees.
                     EXPECT_TRUE(t.sent_failure("NUnimplemented Transfer Function"));
                     EXPECT_TRUE(t.showed("Unimplemented Transfer Function"));
                     EXPECT_EQ(t.results, std::vector<bool>{false});
                     // The whole menu is left, unlike after a completed transfer, where the run
                     // takes its first byte.
                     EXPECT_EQ(t.terminal_text, kMenu) << "the run read on after the failure";
                     EXPECT_EQ(t.status.closed, 1);
                     // A relative name works because the fixture made the test's directory the
                     // current one.
                     EXPECT_FALSE(std::filesystem::exists("FILE.DAT"));
                   }});
    SessionStep type = download("FILE.DAT", data900());
    type.file_type = 'X';
    out.push_back({"file type X: NUnimplemented file type", bplus, {type}, nullptr, [](TransferTest& t) {
                     EXPECT_TRUE(t.sent_failure("NUnimplemented file type"));
                     EXPECT_TRUE(t.showed("Unimplemented File Type"));
                     EXPECT_EQ(t.terminal_text, kMenu);
                   }});
    SessionStep ascii = download("NOTES.TXT", "some text\r\n");
    // The line ending is the interesting part: carriage return and line feed have to reach the
    // disk as sent, so an ASCII file gets no translation.
    ascii.file_type = 'A';
    out.push_back({"an ASCII file moves byte for byte", bplus, {ascii}, nullptr, [](TransferTest& t) {
                     EXPECT_EQ(t.read("NOTES.TXT"), "some text\r\n");
                     EXPECT_EQ(t.status.fields[status_field::kFileType], "ASCII");
                   }});
  }

  // Scripted because SimHost keeps to the rules, and this host breaks them twice: it opens with a
  // Q packet, then sends another after the failure without a new ENQ.
  out.push_back({"a first packet neither + nor T: NUnknown Packet Type, no window; a DLE before the next ENQ reads nothing",
                 {}, {},
                 [](TransferTest& t) {
                   t.host.on_event = [](test_host::ScriptedHost& h, const Event& e) {
                     // Acknowledgement 0 is the answer to the ENQ, so the packet goes out once the
                     // link has been reset, with sequence number 1.
                     if (e.kind == Event::kAck && e.digit == 0) h.send(test_host::frame(1, "Qwhat", false));
                     // The remote's failure packet has to be acknowledged so that the first run
                     // can finish. The DLE of the frame sent right behind it then starts the
                     // second run.
                     if (e.kind == Event::kPacket && e.body.rfind("F", 0) == 0) {
                       h.send(test_host::ack(e.digit));
                       h.send(test_host::frame(1, "Q", false));
                     }
                   };
                   t.host.send("\x05");
                 },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.sent_failure("NUnknown Packet Type"));
                   EXPECT_EQ(t.status.opened, 0);
                   EXPECT_EQ(t.results, (std::vector<bool>{false, false}));
                   // The DLE was taken to start the run, so what remains of the frame begins with
                   // B, its digit 1 and the body Q. Finding them in the text shows that the second
                   // run ended without reading from the line.
                   EXPECT_EQ(t.terminal_text.substr(0, 3), "B1Q") << "the second run read the host's bytes";
                 },
                 true});

  // A plain B host cannot offer resume, so the program has no choice to put to the user. The next
  // row shows the same for a B+ host that does not offer it.
  out.push_back({"plain B: an existing file is overwritten without a question", plain_b(),
                 {download("FILE.DAT", data900())}, [](TransferTest& t) { t.write("FILE.DAT", "old contents"); },
                 [](TransferTest& t) {
                   EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data900()));
                   EXPECT_EQ(t.status.questions, std::vector<std::string>{});
                 }});
  {
    SessionOptions o;
    o.resume = false;
    out.push_back({"a B+ host without resume: an existing file is overwritten without a question", o,
                   {download("FILE.DAT", data900())}, [](TransferTest& t) { t.write("FILE.DAT", "old contents"); },
                   [](TransferTest& t) {
                     EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data900()));
                     EXPECT_EQ(t.status.questions, std::vector<std::string>{});
                   }});
  }

  out.push_back({"Enter at the file-exists choice resumes: size and CRC-16 of the partial file, the rest appended", bplus,
                 {download("FILE.DAT", data1300())},
                 [](TransferTest& t) {
                   // A true beginning of the file, so the host's CRC of its own first 700 bytes
                   // agrees and the resume is granted.
                   t.write("FILE.DAT", data1300().substr(0, 700));
                   t.status.answers = {'\r'};
                 },
                 [](TransferTest& t) {
                   EXPECT_EQ(t.status.questions, std::vector<std::string>{kChoice});
                   EXPECT_TRUE(t.showed("File already exists.  You can [R]esume, (O)verwrite, re(N)ame or (A)bort."));
                   const std::string crc = std::to_string(test_host::crc16(data1300().substr(0, 700)));
                   // The size and the CRC are decimal numbers, each followed by a space, the last
                   // one included.
                   EXPECT_EQ(t.sim->outcomes.at(0).resume_request, "Tr700 " + crc + " ");
                   EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data1300()));
                   for (const char* m : {"Attempting resume.", "Calculating CRC", "Host calculating CRC...",
                                         "Resuming Download", "*** Transfer Complete ***"})
                     EXPECT_TRUE(t.showed(m)) << m;
                   // The two counters differ on a resume: the file count starts at the 700 bytes
                   // already on disk and ends at 1300, while the data count covers just the 600
                   // that crossed the line.
                   EXPECT_EQ(t.status.shown[status_field::kFileRead].front(), 700);
                   EXPECT_EQ(t.status.numbers[status_field::kFileRead], 1300);
                   EXPECT_EQ(t.status.numbers[status_field::kDataRead], 600);
                   EXPECT_EQ(t.results, std::vector<bool>{true});
                 }});
  out.push_back({"R resumes a 0-byte file: Tr0 65535 and the data from offset 0", bplus,
                 {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   t.write("FILE.DAT", "");
                   t.status.answers = {'R'};
                 },
                 [](TransferTest& t) {
                   // 65535 is the CRC after no bytes at all. The host grants the request, since
                   // its own CRC of zero bytes is the same, and sends the file from its start.
                   EXPECT_EQ(t.sim->outcomes.at(0).resume_request, "Tr0 65535 ");
                   EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data900()));
                 }});
  out.push_back({"O overwrites", bplus, {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   // Longer than the new file on purpose: if the old contents were not cut off,
                   // 4100 of these bytes would follow the 900 new ones and the comparison would
                   // fail.
                   t.write("FILE.DAT", std::string(5000, 'o'));
                   t.status.answers = {'O'};
                 },
                 [](TransferTest& t) {
                   EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data900()));
                   EXPECT_TRUE(t.showed("File being overwritten."));
                   // An empty string means the host saw no resume request, so the choice really
                   // led to a fresh download.
                   EXPECT_EQ(t.sim->outcomes.at(0).resume_request, "");
                 }});
  for (const char key : {kEsc, 'A'}) {
    // The text has to differ between the two passes, because the test name is made from it and
    // googletest refuses duplicates.
    out.push_back({key == kEsc ? "Esc at the choice aborts: CCannot continue, the file untouched"
                               : "A at the choice aborts: CCannot continue, the file untouched",
                   bplus, {download("FILE.DAT", data900())},
                   [key](TransferTest& t) {
                     t.write("FILE.DAT", "old contents");
                     // The key is captured by value; a reference to the loop variable would dangle
                     // by the time the test runs.
                     t.status.answers = {key};
                   },
                   [](TransferTest& t) {
                     EXPECT_TRUE(t.sent_failure("CCannot continue"));
                     EXPECT_TRUE(t.showed("Aborting transfer - please wait"));
                     EXPECT_EQ(t.read("FILE.DAT"), "old contents");
                     EXPECT_EQ(t.results, std::vector<bool>{false});
                   }});
  }
  out.push_back({"N renames: the name typed is used as typed", bplus, {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   t.write("FILE.DAT", "old contents");
                   t.status.answers = {'N'};
                   t.status.lines = {"other.dat"};
                 },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.showed("Enter a new pathname below (blank aborts)."));
                   EXPECT_EQ(t.status.questions, (std::vector<std::string>{kChoice, "Pathname: "}));
                   // On disk the name keeps the lower case the user typed, unlike a name from the
                   // host, which is turned to upper case. The status window shows upper case
                   // either way.
                   EXPECT_TRUE(same_bytes(t.read("other.dat"), data900()));
                   EXPECT_EQ(t.read("FILE.DAT"), "old contents");
                   EXPECT_EQ(t.status.fields[status_field::kFileSpec], "OTHER.DAT");
                 }});
  out.push_back({"N to a name that also exists: the choice again, for the new name", bplus,
                 {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   t.write("FILE.DAT", "old contents");
                   t.write("EXISTS.DAT", "taken too");
                   // Answers are used in order: N for FILE.DAT, then O for EXISTS.DAT. The typed
                   // name comes from a separate list, so it does not take up one of these.
                   t.status.answers = {'N', 'O'};
                   t.status.lines = {"EXISTS.DAT"};
                 },
                 [](TransferTest& t) {
                   EXPECT_EQ(t.status.questions, (std::vector<std::string>{kChoice, "Pathname: ", kChoice}));
                   EXPECT_TRUE(same_bytes(t.read("EXISTS.DAT"), data900()));
                   EXPECT_EQ(t.read("FILE.DAT"), "old contents");
                 }});
  out.push_back({"N and no name: CCannot continue", bplus, {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   t.write("FILE.DAT", "old contents");
                   t.status.answers = {'N'};
                   // An empty line is the blank that the prompt says aborts, and it gives the same
                   // failure packet as choosing A.
                   t.status.lines = {""};
                 },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.sent_failure("CCannot continue"));
                   EXPECT_EQ(t.read("FILE.DAT"), "old contents");
                 }});
  out.push_back({"a resume the host refuses: its failure packet, and the partial file kept on Y", bplus,
                 {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   // These 19 bytes are not the first 19 of the host's file, so the CRCs differ
                   // and the host answers the request with a failure packet. No data has been
                   // written by then, so the kept file is unchanged.
                   t.write("FILE.DAT", "not the start of it");
                   t.status.answers = {'R', 'Y'};
                 },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.showed("Failure Packet received...aborting"));
                   EXPECT_EQ(t.status.questions.back(), "Do you wish to retain the partial FILE.DAT? ");
                   EXPECT_TRUE(t.showed("File retained."));
                   EXPECT_EQ(t.read("FILE.DAT"), "not the start of it");
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                 }});
  {
    SessionStep bad_end = download("FILE.DAT", data900());
    bad_end.closing = "TX";
    out.push_back({"after Host calculating CRC..., a T packet other than TC or TI: NInvalid T Packet, erased on N", bplus,
                   {bad_end},
                   [](TransferTest& t) {
                     // The partial file is already complete, so a granted resume leaves the host
                     // no data to send. Its closing packet is then the first thing to follow the
                     // CRC message, which is the moment this row is about.
                     t.write("FILE.DAT", data900());
                     t.status.answers = {'R', 'N'};
                   },
                   [](TransferTest& t) {
                     EXPECT_TRUE(t.showed("Host calculating CRC..."));
                     EXPECT_TRUE(t.showed("Invalid termination Packet...aborting"));
                     EXPECT_TRUE(t.sent_failure("NInvalid T Packet"));
                     EXPECT_TRUE(t.showed("File erased."));
                     // N removes the file even though its 900 bytes were complete, since without a
                     // valid closing packet the transfer counts as failed.
                     EXPECT_FALSE(std::filesystem::exists("FILE.DAT"));
                   }});
  }
  // With 600 bytes on disk, an announced 900 leaves 300 to come, while 500 would leave minus 100,
  // and then no remaining count is shown at all. The file arrives whole in both cases, so the
  // announced size affects the display alone.
  for (const long announced : {900L, 500L}) {
    SessionStep info = download("FILE.DAT", data900());
    info.file_info = announced;
    out.push_back({announced == 900 ? "TI during a resume at 600 announcing 900 bytes shows 300 remaining"
                                    : "TI announcing less than the partial file shows nothing remaining",
                   bplus, {info},
                   [](TransferTest& t) {
                     t.write("FILE.DAT", data900().substr(0, 600));
                     t.status.answers = {'R'};
                   },
                   [announced](TransferTest& t) {
                     const auto& remaining = t.status.shown[status_field::kRemainingRead];
                     if (announced == 900) {
                       // front and back on an empty vector are undefined, so the check has to stop
                       // here when nothing was shown. The assertion leaves this lambda only.
                       ASSERT_FALSE(remaining.empty());
                       EXPECT_EQ(remaining.front(), 300);
                       EXPECT_EQ(remaining.back(), 0);
                     } else {
                       EXPECT_EQ(remaining, std::vector<std::int32_t>{});
                     }
                     EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data900()));
                   }});
  }
  {
    SessionStep empty = download("FILE.DAT", data900());
    // The empty packet comes ahead of the real data, so a remote that took it for the end of the
    // file would finish with less than 900 bytes.
    empty.empty_packet = true;
    out.push_back({"a data packet of no data writes nothing and is acknowledged", bplus, {empty}, nullptr,
                   [](TransferTest& t) {
                     EXPECT_EQ(t.results, std::vector<bool>{true});
                     EXPECT_TRUE(same_bytes(t.read("FILE.DAT"), data900()));
                   }});
  }
  out.push_back({"within the first second no rate is shown", bplus, {download("SMALL.DAT", "tiny")}, nullptr,
                 [](TransferTest& t) {
                   EXPECT_EQ(t.status.numbers[status_field::kElapsed], 0);
                   // Counts writes instead of reading values, because a rate written as 0 and a
                   // rate not shown would look the same.
                   for (int f : {status_field::kPortRate, status_field::kDataRate, status_field::kEfficiency})
                     EXPECT_EQ(t.status.number_writes[f], 0) << f;
                 }});
  {
    // Large enough to take time on the simulated line: 120000 bytes at 11520 a second need about
    // 10.4 seconds before framing is added, hence the lower bound of 10 on the elapsed time.
    SessionStep info = download("BIG.DAT", random_bytes(120000, 4));
    info.file_info = 120000;
    out.push_back({"once seconds pass: elapsed, port and data rates, efficiency and time left", bplus, {info}, nullptr,
                   [](TransferTest& t) {
                     const std::int32_t data_rate = t.status.numbers[status_field::kDataRate];
                     EXPECT_GT(data_rate, 5000);  // 115200 bit/s carry at most 11520 a second
                     // The port rate also covers the bytes of framing and checks, so it cannot
                     // fall below the rate of the data alone.
                     EXPECT_GE(t.status.numbers[status_field::kPortRate], data_rate);
                     EXPECT_GT(t.status.numbers[status_field::kEfficiency], 50);
                     EXPECT_LE(t.status.numbers[status_field::kEfficiency], 100);
                     EXPECT_GE(t.status.numbers[status_field::kElapsed], 10);
                     const auto& left = t.status.shown[status_field::kTimeLeft];
                     ASSERT_FALSE(left.empty());
                     // The first figure appears early in a transfer of more than 10 seconds, so
                     // well over half is still to come.
                     EXPECT_GE(left.front(), 5);
                     EXPECT_EQ(left.back(), 0);
                     EXPECT_EQ(t.status.numbers[status_field::kDataRead], 120000);
                     EXPECT_EQ(t.status.numbers[status_field::kFileRead], 120000);
                   }});
  }

  // 20000 bytes are too many to wait in the stream's buffer, so the limit of 1000 is met while
  // packets are still arriving. The next row sends little enough for the failure to hold off until
  // the close.
  out.push_back({"a write that fails: Write failure, EWrite failure, and the keep question", bplus,
                 {download("FILE.DAT", random_bytes(20000, 10))}, [](TransferTest& t) { t.limit_file_size(1000); },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.showed("Write failure...aborting"));
                   EXPECT_TRUE(t.sent_failure("EWrite failure"));
                   EXPECT_EQ(t.status.questions.back(), "Do you wish to retain the partial FILE.DAT? ");
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                 }});
  out.push_back({"a close that fails after TC: Failure during close, EError during close, the file kept on Y", bplus,
                 {download("FILE.DAT", data900())},
                 [](TransferTest& t) {
                   t.limit_file_size(100);  // the data waits in the stream's buffer until the close
                   t.status.answers = {'Y'};
                 },
                 [](TransferTest& t) {
                   // The message appears before the file is closed, so it is shown even here; the
                   // run's result, checked last, is still a failure.
                   EXPECT_TRUE(t.showed("*** Transfer Complete ***"));
                   EXPECT_TRUE(t.showed("Failure during close...aborting"));
                   EXPECT_TRUE(t.sent_failure("EError during close"));
                   EXPECT_TRUE(t.showed("File retained."));
                   // The final flush writes as far as the limit allows and fails on the rest,
                   // which leaves the first 100 bytes on disk.
                   EXPECT_EQ(t.read("FILE.DAT"), data900().substr(0, 100));
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                 }});

  out.push_back({"an empty upload: the transfer-complete packet answers the request", bplus, {upload("EMPTY.DAT")},
                 [](TransferTest& t) { t.write("EMPTY.DAT", ""); },
                 [](TransferTest& t) {
                   // The whole list is one packet, so no data packet without data was sent ahead
                   // of it.
                   EXPECT_EQ(file_packets(t.remote_bodies()), std::vector<std::string>{"TC"});
                   EXPECT_TRUE(t.sim->outcomes.at(0).completed);
                   EXPECT_EQ(t.results, std::vector<bool>{true});
                 }});
  out.push_back({"an upload of exactly one block: one full data packet, then TC", bplus, {upload("BLOCK.DAT")},
                 [](TransferTest& t) { t.write("BLOCK.DAT", random_bytes(1024, 5)); },
                 [](TransferTest& t) {
                   // A file that ends on a block boundary must not add an empty data packet; that
                   // would appear as another 0 between the two sizes.
                   EXPECT_EQ(sizes(file_packets(t.remote_bodies())), (std::vector<size_t>{1024, 0}));
                   // The same arguments give the same bytes, so the expected data can be made
                   // again here instead of being kept.
                   EXPECT_TRUE(same_bytes(t.sim->outcomes.at(0).data, random_bytes(1024, 5)));
                 }});
  {
    SessionOptions o;
    o.ack_delay = 2;
    out.push_back({"with a window of 2 the third data packet waits for the first acknowledgement", o,
                   {upload("FIVE.DAT")}, [](TransferTest& t) { t.write("FIVE.DAT", random_bytes(5000, 6)); },
                   [](TransferTest& t) {
                     std::vector<Event> data;
                     // The remote's answer to the + packet is among these events too, so the data
                     // packets are picked out by their letter before being counted: 5000 bytes are
                     // four blocks of 1024 and one of 904.
                     for (const Event& e : t.host.packets())
                       if (e.body[0] == 'N') data.push_back(e);
                     ASSERT_EQ(data.size(), 5u);
                     EXPECT_LT(data[1].at - data[0].at, platform::kMicrosPerSecond) << "two go out at once";
                     EXPECT_GE(data[2].at - data[0].at, 2 * platform::kMicrosPerSecond) << "the third waits";
                     EXPECT_TRUE(same_bytes(t.sim->outcomes.at(0).data, random_bytes(5000, 6)));
                   }});
  }
  out.push_back({"upload counters: data and file sent alike, nothing remaining at the end", bplus,
                 {upload("COUNT.DAT")}, [](TransferTest& t) { t.write("COUNT.DAT", random_bytes(3000, 7)); },
                 [](TransferTest& t) {
                   EXPECT_EQ(t.status.numbers[status_field::kDataSent], 3000);
                   EXPECT_EQ(t.status.numbers[status_field::kFileSent], 3000);
                   // The first value shown is the full size, so the count is displayed before a
                   // packet has been taken off it.
                   EXPECT_EQ(t.status.shown[status_field::kRemainingSent].front(), 3000);
                   EXPECT_EQ(t.status.numbers[status_field::kRemainingSent], 0);
                   // 3000 bytes go as 1024, 1024 and 952. The remote's + packet is not part of the
                   // count.
                   EXPECT_EQ(t.status.numbers[status_field::kPacketsSent], 4);  // three data packets and TC
                 }});
  out.push_back({"an upload of a file that is not there: Cannot find that file, MFile not found", bplus,
                 {upload("NOSUCH.DAT")}, nullptr, [](TransferTest& t) {
                   EXPECT_TRUE(t.showed("Cannot find that file"));
                   EXPECT_TRUE(t.sent_failure("MFile not found"));
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                 }});

  {
    SessionOptions fail;
    // Strikes at the second data packet, the default position. On a download the first packet has
    // landed by then, so 1024 of the 1300 bytes are what the user is asked about.
    fail.fault = Fault::kFail;
    out.push_back({"a failure packet from the host ends a download; the partial file kept on Y", fail,
                   {download("FILE.DAT", data1300())}, [](TransferTest& t) { t.status.answers = {'Y'}; },
                   [](TransferTest& t) {
                     EXPECT_TRUE(t.showed("Failure Packet received...aborting"));
                     EXPECT_TRUE(t.showed("File retained."));
                     EXPECT_EQ(t.read("FILE.DAT"), data1300().substr(0, 1024));
                     EXPECT_EQ(t.results, std::vector<bool>{false});
                     EXPECT_FALSE(t.link.aborting) << "no failure packet of ours";
                   }});
    out.push_back({"a failure packet from the host ends an upload", fail, {upload("UP.DAT")},
                   [](TransferTest& t) { t.write("UP.DAT", data1300()); },
                   [](TransferTest& t) {
                     EXPECT_EQ(t.results, std::vector<bool>{false});
                     EXPECT_EQ(t.sim->outcomes.at(0).failed, true);
                     // The source of an upload must survive a failure; the question about a
                     // partial file belongs to downloads.
                     EXPECT_EQ(t.read("UP.DAT"), data1300());
                   }});
    SessionOptions silent;
    // From the second data packet on nothing comes, neither data nor menu, so the run has to end
    // through its own time-outs, and within the simulated hour the fixture allows. No answer is
    // queued: a keep question left unanswered counts as N.
    silent.fault = Fault::kSilent;
    out.push_back({"a host gone silent: Download failure, and the partial file erased on N", silent,
                   {download("FILE.DAT", data1300())}, nullptr, [](TransferTest& t) {
                     EXPECT_TRUE(t.showed("Download failure"));
                     EXPECT_TRUE(t.showed("File erased."));
                     EXPECT_FALSE(std::filesystem::exists("FILE.DAT"));
                   }});
  }
  out.push_back({"Esc while a packet is awaited: AAborted by user, then the keep question", bplus,
                 {download("FILE.DAT", data1300())},
                 [](TransferTest& t) { t.status.aborts = {0, 0, 0, abort_request::kEsc}; },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.showed("Aborting download per your request"));
                   EXPECT_TRUE(t.sent_failure("AAborted by user"));
                   EXPECT_EQ(t.status.questions.back(), "Do you wish to retain the partial FILE.DAT? ");
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                 }});
  out.push_back({"Esc while an acknowledgement is awaited: AAborted by user", bplus, {upload("UP.DAT")},
                 [](TransferTest& t) {
                   // 20000 bytes make 20 packets, far more than a window of 2, so acknowledgements
                   // are still outstanding when the Esc comes.
                   t.write("UP.DAT", random_bytes(20000, 8));
                   t.status.aborts = {0, 0, 0, abort_request::kEsc};
                 },
                 [](TransferTest& t) {
                   EXPECT_TRUE(t.showed("Aborting the upload per your request"));
                   EXPECT_TRUE(t.sent_failure("AAborted by user"));
                   EXPECT_EQ(t.results, std::vector<bool>{false});
                 }});
  return out;
}

// googletest accepts only letters, digits and underscores in these names, so the descriptions go
// through test_name first.
INSTANTIATE_TEST_SUITE_P(Cases, Transfers, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return test_name(p.param.what); });

}  // namespace
}  // namespace kvlink::testing
