// kvlink as a user runs it: on a real terminal (a tmux server of the test's
// own, 80x25), its line on one end of nullmodem, and the test as the host on
// the other end, reading and writing the line as any host would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nullmodem_cable.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_screen.h"

namespace {

using testing_support::TerminalCell;
using testing_support::TmuxScreen;
using testing_support::shell_quote;
using testing_support::terminal_colour_of_pc;

// The glyphs kvlink's bottom line shows for its PC characters.
const std::string kShade = "\xE2\x96\x92";  // 0xB1
const std::string kNote = "\xE2\x99\xAB";   // 0x0E

// nullmodem run alone: its two ends, end A for kvlink, end B for the host.
class Cable {
 public:
  // The body runs before the members are destroyed, so the host's descriptor is closed while
  // nullmodem still holds the cable. host_fd stays negative if open_host() was not called or
  // failed, and then there is nothing to close.
  ~Cable() {
    if (host_fd >= 0) close(host_fd);
  }
  // The host's side, raw.
  bool open_host() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. O_NONBLOCK
    // makes reads and writes return at once, so that send() and receive() do their own waiting.
    host_fd = open(end_b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (host_fd < 0) return false;
    termios t{};
    tcgetattr(host_fd, &t);
    // Without raw mode the line discipline would echo kvlink's bytes back to it, hold input until
    // a newline and translate "\r", and the byte-exact comparisons would fail.
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(host_fd, TCSANOW, &t);
    return true;
  }
  // A short write moves `done` on by what was taken. A write that takes nothing, as when the
  // line's buffer is full, is tried again after 5 ms, so the call returns only when all bytes are
  // handed over.
  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(host_fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // What arrived within `seconds`, up to `count` bytes.
  std::string receive(size_t count, double seconds = 5) {
    // Returns as soon as `count` bytes are there. A shorter result means that the time ran out,
    // and tests use this with a short time to show that nothing was sent: receive(1, 0.3) must
    // give "".
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      // Waiting in slices of 20 ms lets the loop look at the deadline again even when nothing
      // arrives.
      pollfd p{host_fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buffer[256];
        // Bytes beyond `count` are left on the line for the next call: with count 300 and 256
        // already read, at most 44 more are taken.
        const ssize_t n = read(host_fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  }

  testing_support::Cable nullmodem{{"--timeout", "120"}};
  // References into nullmodem.ends, so nullmodem has to stay declared before them: members are
  // initialised in the order of their declaration.
  const std::string& end_a = nullmodem.ends[0];
  const std::string& end_b = nullmodem.ends[1];
  int host_fd = -1;
};

// Gives each test its own directory, cable and terminal. SetUp() readies only the cable. The test
// itself calls start(), with the options and environment it needs, and then acts from both sides:
// keys through `screen`, host bytes through `cable`. kvlink is another process running in real
// time, so what it shows is mostly waited for and not read just once.
class KvlinkOnTerminal : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_FALSE(cable.end_a.empty());
    ASSERT_TRUE(cable.open_host());
  }
  void TearDown() override {
    screen.stop();  // the server and kvlink end before the test's directory goes
    TempDirTest::TearDown();
  }

  // Starts kvlink in the terminal with `arguments` and the COM settings in
  // `environment` (COM1 on the cable's end unless given), and waits for its
  // bottom line. A shell around it notes the terminal's mode before and
  // after, and kvlink's exit status.
  void start(const std::string& arguments = "", std::string environment = "",
             const std::string& program = KVLINK_PATH, bool wait = true, int rows = 25) {
    // A given environment replaces the default entirely, so it has to name the cable's end itself,
    // as the test of the moved port does.
    if (environment.empty()) environment = "COM1=" + cable.end_a;
    const std::string before = shell_quote((dir_ / "stty.before").string());
    const std::string after = shell_quote((dir_ / "stty.after").string());
    // The parts are joined with ";" so that the later ones run whatever kvlink returns, and the
    // echo comes directly after it because $? holds only the last command's status. The sleep
    // keeps the pane open for reading the screen after the end. `environment` and `arguments` go
    // in unquoted for the shell to split into words, so callers quote any path in them.
    const std::string command = "stty -g > " + before + "; env " + environment + " " + shell_quote(program) +
                                " " + arguments + "; echo EXIT=$?; stty -g > " + after + "; sleep 60";
    ASSERT_TRUE(screen.start(command, 80, rows));
    // Tests pass wait = false when they look at what comes before the bottom line, or when that
    // line must not come at all.
    if (wait) {
      ASSERT_TRUE(screen.wait_for_text("Home=Menu", 15)) << screen.screen_text();
    }
  }
  std::string bottom() { return screen.row_text(25); }
  // The bottom line's character at a column, as its glyph.
  std::string bottom_glyph(int column) { return screen.cell(column, 25).glyph; }
  // kvlink's exit status once it has ended, or -1.
  int exit_status() {
    // Reads the digits that follow the shell's "EXIT=", five characters on: "EXIT=143" gives 143.
    // Until the shell has printed it the answer is -1, which ended() polls for.
    const std::string text = screen.screen_text();
    const size_t at = text.find("EXIT=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
  }
  bool ended() { return TmuxScreen::wait_until([&] { return exit_status() >= 0; }, 10); }
  std::string pane(const std::string& format) {
    std::string out = screen.query(format);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The pane's shell runs kvlink as its child: found by its parent in /proc.
  pid_t kvlink_pid() {
    // The pane's process is the shell that runs the command from start(). env replaces itself with
    // the program it starts, so the shell's child is kvlink and not env.
    const pid_t shell = std::atoi(pane("#{pane_pid}").c_str());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      // Entries of /proc that are not processes, and processes that end during the walk, give no
      // line here and are passed over.
      if (!std::getline(stat, line)) continue;
      // pid (name) state ppid ...: the name may hold blanks, so read after its ")".
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      // For "1234 (kvlink) S 1200 ..." this reads state 'S' and parent 1200. The process number
      // itself comes from the directory's name.
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == shell)
        return std::atoi(entry.path().filename().c_str());
    }
    return -1;
  }
  // A file that does not exist reads as an empty string, which terminal_given_back() relies on
  // while it waits.
  std::string file(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The terminal's mode is as it was before kvlink started.
  bool terminal_given_back() {
    // "EXIT=" appears before the second stty has run, and the shell creates that file empty before
    // stty writes to it. So the wait is for content, not for the file to exist. An alternate_on of
    // 0 means that the terminal is back on its ordinary screen.
    return TmuxScreen::wait_until([&] { return !file("stty.after").empty(); }, 5) &&
           file("stty.after") == file("stty.before") && pane("#{alternate_on}") == "0";
  }
  // Keys typed on the terminal.
  void type(const std::string& bytes) { screen.type(bytes); }
  // A terminal sends Alt with a letter as ESC and the letter: alt('h') types 0x1B 0x68.
  void alt(char letter) { type(std::string("\x1b") + letter); }

  Cable cable;
  TmuxScreen screen;  // a server of the test's own
};

TEST_F(KvlinkOnTerminal, StartsWithItsNoticeThenTheBottomLineAndTheClockTicks) {
  start("", "", KVLINK_PATH, false);
  EXPECT_TRUE(screen.wait_for_text("Initializing KVLINK II 1.3d...", 5)) << screen.screen_text();
  ASSERT_TRUE(screen.wait_for_text("Home=Menu", 5));
  const std::string line = bottom();
  EXPECT_EQ(line.substr(0, 14), "COM1: 9600 N81");
  // bottom() returns UTF-8 bytes, so an offset in it equals a column only as far as the first
  // glyph of several bytes. The note at column 26 takes three, so from here on the cells are asked
  // instead.
  EXPECT_EQ(bottom_glyph(26), kNote);
  EXPECT_EQ(bottom_glyph(27), kShade);
  EXPECT_NE(line.find(" Home=Menu " + kShade), std::string::npos) << line;
  const TerminalCell c = screen.cell(1, 25);
  EXPECT_EQ(c.foreground, terminal_colour_of_pc(0x0F));
  EXPECT_EQ(c.background, terminal_colour_of_pc(0x01));
  // The clock is the last eight characters. They are counted from the end because the glyphs
  // before them make the string longer than 80 bytes.
  const std::string clock = screen.row_text(25).substr(screen.row_text(25).size() - 8);
  EXPECT_EQ(clock[2], ':') << clock;
  EXPECT_TRUE(TmuxScreen::wait_until([&] {
    const std::string r = screen.row_text(25);
    return r.substr(r.size() - 8) != clock;
  }, 3)) << "the clock does not tick";
}

TEST_F(KvlinkOnTerminal, HostTextWithColoursAndCursorMoves) {
  start();
  cable.send("\x1b[2J\x1b[3;5H\x1b[1;31;44mRed\x1b[0m plain\x1b[10;20Hhere");
  // "here" is sent last, so once it is on the screen the text and colours before it have been
  // handled too.
  ASSERT_TRUE(screen.wait_for_text("here"));
  EXPECT_EQ(screen.row_text(3).substr(4, 9), "Red plain");
  const TerminalCell red = screen.cell(5, 3);
  // Bold adds 0x08 to the PC's red, 0x04, which gives 0x0C. The numbering differs from the escape
  // sequence's: blue is 4 in "44" but 0x01 on the PC.
  EXPECT_EQ(red.foreground, terminal_colour_of_pc(0x0C));
  EXPECT_EQ(red.background, terminal_colour_of_pc(0x01));
  EXPECT_EQ(screen.cell(9, 3).foreground, terminal_colour_of_pc(0x07));
  EXPECT_EQ(screen.cell(9, 3).background, terminal_colour_of_pc(0x00));
  EXPECT_EQ(screen.row_text(10).substr(19, 4), "here");
  // Columns count from 1 here: four letters written from column 20 leave the cursor at column 24.
  EXPECT_EQ(screen.cursor(), (std::pair<int, int>{24, 10}));
}

TEST_F(KvlinkOnTerminal, TypedKeysReachTheHostAndHalfDuplexEchoes) {
  start();
  type("ab\r");
  EXPECT_EQ(cable.receive(3), "ab\r");
  // In full duplex a typed key is shown only if the host echoes it, and this host does not.
  EXPECT_EQ(screen.row_text(1), "");
  alt('h');
  // Offset 19 is column 20. The mark has to be there before more is typed, as it shows that the
  // toggle has taken effect.
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom().substr(19, 1) == "H"; }));
  type("xy");
  EXPECT_EQ(cable.receive(2), "xy");
  EXPECT_TRUE(screen.wait_for_text("xy"));
}

TEST_F(KvlinkOnTerminal, HalfDuplexFromTheOption) {
  start("/H");
  EXPECT_EQ(bottom().substr(19, 1), "H");
  type("hi");
  EXPECT_EQ(cable.receive(2), "hi");
  EXPECT_TRUE(screen.wait_for_text("hi"));
}

TEST_F(KvlinkOnTerminal, IdentificationRequestAnsweredByteExact) {
  start();
  cable.send("\x1bI");
  const std::string text = "#KV1,CC,AC,CA,PB,DT";
  // The sum starts with ',' because the comma after the text is counted as well. The text adds up
  // to 1161, the comma makes it 1205, and so the answer ends in ",1205\r".
  int sum = ',';
  for (unsigned char ch : text) sum += ch;
  const std::string expected = text + "," + std::to_string(sum) + "\r";
  EXPECT_EQ(cable.receive(expected.size()), expected);
}

TEST_F(KvlinkOnTerminal, TheHostsEnqIsAnsweredByTheEngineAndNothingShown) {
  start();
  // The literal is split because 'a' and 'f' are hexadecimal digits and would be read as part of
  // the escape. The "0" in the expected answer is kept apart for the same reason.
  cable.send("before\x05" "after");
  EXPECT_EQ(cable.receive(5), "\x10++\x10" "0");
  ASSERT_TRUE(screen.wait_for_text("beforeafter")) << screen.screen_text();
  cable.send("\x05");
  EXPECT_EQ(cable.receive(5), "\x10++\x10" "0") << "every ENQ is answered";
}

TEST_F(KvlinkOnTerminal, MovedPortWithItsOwnInterruptLine) {
  // The backslash keeps the shell from expanding $2, so kvlink gets /A$2E8. The cable is on COM4
  // with interrupt 5 while the bottom line shows the number from KVPORT.
  start("/A\\$2E8 /I5", "KVPORT=3 COM4=" + cable.end_a + ",irq=5");
  EXPECT_EQ(bottom().substr(0, 4), "COM3");
  cable.send("through irq 5");
  EXPECT_TRUE(screen.wait_for_text("through irq 5")) << screen.screen_text();
  type("k");
  EXPECT_EQ(cable.receive(1), "k");
}

TEST_F(KvlinkOnTerminal, HomeOpensTheHelpWindowAndALetterClosesItUnsent) {
  start();
  cable.send("under the window");
  ASSERT_TRUE(screen.wait_for_text("under the window"));
  type("\x1b[H");
  ASSERT_TRUE(screen.wait_for_text("KVLINK II 1.3d Commands"));
  // One snapshot serves all the checks of the window, so they describe the same moment. `at` takes
  // columns and rows from 1 and turns them into indexes from 0.
  const auto cells = screen.cells();
  const auto at = [&](int column, int row) { return cells[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)]; };
  EXPECT_EQ(at(46, 1).glyph, "\xE2\x95\x92");  // 0xD5
  EXPECT_EQ(at(80, 1).glyph, "\xE2\x95\x95");  // 0xB8
  EXPECT_EQ(at(46, 9).glyph, "\xE2\x95\x98");  // 0xD4
  EXPECT_EQ(at(80, 9).glyph, "\xE2\x95\x9B");  // 0xBE
  EXPECT_EQ(at(45, 1).glyph, " ");
  EXPECT_EQ(at(46, 1).foreground, terminal_colour_of_pc(0x0A));  // entry 27, 0x1A
  EXPECT_EQ(at(46, 1).background, terminal_colour_of_pc(0x01));
  const auto text = [&](int column, int row, int length) {
    std::string t;
    for (int i = 0; i < length; ++i) t += at(column + i, row).glyph;
    return t;
  };
  EXPECT_EQ(text(48, 2, 30), "Alt-D  Toggle Drop-DTR-on-Exit");
  EXPECT_EQ(text(48, 6, 30), "Alt-N  Toggle \"Noise\" (Alarms)");
  EXPECT_EQ(text(48, 8, 18), "Alt-X  Exit KVLINK");
  EXPECT_EQ(at(48, 2).foreground, terminal_colour_of_pc(0x0E));  // key names, entry 26
  EXPECT_EQ(at(55, 2).foreground, terminal_colour_of_pc(0x0B));  // body, entry 25
  EXPECT_EQ(at(55, 2).background, terminal_colour_of_pc(0x01));
  type("q");
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return screen.row_text(1).find("Commands") == std::string::npos; }));
  EXPECT_EQ(screen.row_text(1), "under the window");
  // That nothing was sent can only be shown by waiting a while, here half a second. The same holds
  // for the other short receives that expect "".
  EXPECT_EQ(cable.receive(1, 0.5), "");
}

TEST_F(KvlinkOnTerminal, HomeThenAltXEnds) {
  start();
  type("\x1b[H");
  ASSERT_TRUE(screen.wait_for_text("KVLINK II 1.3d Commands"));
  alt('x');
  ASSERT_TRUE(ended());
  EXPECT_EQ(exit_status(), 0);
}

TEST_F(KvlinkOnTerminal, AltKeysToggleTheirMarks) {
  start();
  struct Toggle {
    char key;
    int column;
    std::string mark;
    bool on_at_start;
  };
  // Noise is the one toggle that is on at the start, so its mark has to go first and then come
  // back.
  const Toggle toggles[] = {{'h', 20, "H", false}, {'n', 26, kNote, true}, {'d', 22, "D", false}, {'e', 24, "X", false}};
  for (const Toggle& t : toggles) {
    SCOPED_TRACE(t.key);
    const auto shows = [&](bool on) {
      return TmuxScreen::wait_until([&] { return bottom_glyph(t.column) == (on ? t.mark : " "); }, 5);
    };
    EXPECT_TRUE(shows(t.on_at_start));
    alt(t.key);
    EXPECT_TRUE(shows(!t.on_at_start));
    alt(t.key);
    EXPECT_TRUE(shows(t.on_at_start));
  }
  EXPECT_EQ(cable.receive(1, 0.3), "");
}

TEST_F(KvlinkOnTerminal, HotKeysWithThePrefixKeyAndThePrefixTypedTwice) {
  start();
  // 0x1D is Ctrl-]. Followed by a letter it does what Alt with that letter does, and typed twice
  // it goes to the host once.
  type("\x1dh");
  EXPECT_TRUE(TmuxScreen::wait_until([&] { return bottom().substr(19, 1) == "H"; }));
  type("\x1d\x1d");
  EXPECT_EQ(cable.receive(1), "\x1d");
}

TEST_F(KvlinkOnTerminal, AltZClearsAndF1OnlyRedrawsTheBottomLine) {
  start();
  cable.send("some host text");
  ASSERT_TRUE(screen.wait_for_text("some host text"));
  type("\x1bOP");  // F1
  // F1 should change nothing that could be waited for, so a fixed pause gives a wrong redraw or a
  // sent byte time to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(screen.row_text(1), "some host text");
  EXPECT_EQ(bottom().substr(0, 14), "COM1: 9600 N81");
  alt('z');
  EXPECT_TRUE(TmuxScreen::wait_until([&] { return screen.row_text(1).empty(); }));
  EXPECT_EQ(screen.cursor(), (std::pair<int, int>{1, 1}));
  EXPECT_EQ(cable.receive(1, 0.3), "");
}

TEST_F(KvlinkOnTerminal, AltFWithEscWithAValidAndWithAMissingDirectory) {
  std::filesystem::create_directory(dir_ / "incoming");
  // The DOS form of the path holds backslashes, which the shell would otherwise take as its own
  // quoting.
  start("/F" + shell_quote(dos_dir() + "\\incoming"));
  alt('f');
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("Path: ", 0) == 0; })) << bottom();
  EXPECT_NE(bottom().find("INCOMING"), std::string::npos) << bottom();
  type("\x1b");
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("COM1", 0) == 0; }));
  // A valid one: the old path cleared with Home and many Deletes.
  alt('f');
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("Path: ", 0) == 0; }));
  type(std::string(200, '\x7f'));  // Backspace over the old path
  type(dir_.string() + "\r");
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("COM1", 0) == 0; }));
  // A missing one: the warning on the bottom line, then the bottom line.
  alt('f');
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("Path: ", 0) == 0; }));
  // The old path is not erased first. The result names a missing directory whether the typed text
  // replaces that path or follows it.
  type("/nosuch\r");
  EXPECT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("WARNING: Specified path is invalid.  Assuming current.", 0) == 0; }, 3)) << bottom();
  EXPECT_EQ(screen.cell(72, 25).background, terminal_colour_of_pc(0x01));  // padded to 72 columns
  EXPECT_TRUE(TmuxScreen::wait_until([&] { return bottom().rfind("COM1", 0) == 0; }, 4)) << bottom();
}

TEST_F(KvlinkOnTerminal, AltNSilencesTheHostsBell) {
  start();
  const std::string flag = (dir_ / "bells").string();
  // The quoting is nested because the echo is an argument of run-shell, which is itself an
  // argument of set-hook. tmux raises this alert only for windows whose bell is monitored, hence
  // the two options that follow.
  screen.command("set-hook -g alert-bell " + shell_quote("run-shell " + shell_quote("echo bell >> " + flag)));
  screen.command("set-option -g monitor-bell on");
  screen.command("set-option -g bell-action any");
  cable.send("\a");
  EXPECT_TRUE(TmuxScreen::wait_until([&] { return std::filesystem::exists(flag); }, 3));
  alt('n');
  ASSERT_TRUE(TmuxScreen::wait_until([&] { return bottom_glyph(26) == " "; }));
  // Removed so that a second bell would show by creating the file again.
  std::filesystem::remove(flag);
  cable.send("\a");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(std::filesystem::exists(flag));
}

TEST_F(KvlinkOnTerminal, AltXEndsWithTheScreenAndTerminalGivenBackAndTheBanner) {
  start();
  alt('x');
  ASSERT_TRUE(ended());
  EXPECT_EQ(exit_status(), 0);
  EXPECT_TRUE(terminal_given_back());
  // Looked for after the alternate screen has been left, so the banner is known to stand on the
  // user's ordinary screen.
  EXPECT_NE(screen.screen_text().find("KVLINK II ver 1.3d"), std::string::npos) << screen.screen_text();
}

class KvlinkEndsBySignal : public KvlinkOnTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(KvlinkEndsBySignal, GivesBackTheScreenAndTheTerminal) {
  start();
  const pid_t pid = kvlink_pid();
  // kvlink_pid() gives -1 when it finds no process, and kill() with -1 would signal every process
  // the user may signal.
  ASSERT_GT(pid, 0);
  kill(pid, GetParam());
  ASSERT_TRUE(ended());
  // A shell reports a death by signal as 128 plus the signal's number: 143 for SIGTERM, 129 for
  // SIGHUP.
  EXPECT_EQ(exit_status(), 128 + GetParam());  // ended by the signal, as the signal ends a process
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(Signals, KvlinkEndsBySignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == SIGTERM ? "Term" : "Hup"; });

TEST_F(KvlinkOnTerminal, AMissingPortIsFatalBeforeTheScreen) {
  int status = 0;
  // env -u takes COM1 away even if the environment of the test run sets it. The message comes
  // before any screen is set up, so a plain pipe is enough to read it.
  const std::string out = testing_support::run_command(
      "env -u COM1 " + shell_quote(KVLINK_PATH) + " </dev/null 2>&1", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("\aFATAL: Couldn't find a uart at this address"), std::string::npos) << out;
}

TEST_F(KvlinkOnTerminal, ATerminalTooSmallIsFatalBeforeTheScreen) {
  // 24 rows are one fewer than the bottom line at row 25 needs.
  start("", "", KVLINK_PATH, false, 24);
  ASSERT_TRUE(ended()) << screen.screen_text();
  const std::string text = screen.screen_text();
  EXPECT_NE(text.find("FATAL: "), std::string::npos) << text;
  EXPECT_NE(text.find("EXIT=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Home=Menu"), std::string::npos) << text;
}

// The colour area in the program file: a copy with entry 3 patched shows
// the bottom line in the patched colours.
TEST_F(KvlinkOnTerminal, APatchedColourAreaColoursTheBottomLine) {
  std::ifstream in(KVLINK_PATH, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), {});
  // The first byte, 0x15, is the length of the 21 characters after it. The marker is therefore 22
  // bytes long and the colours start at `at` + 22.
  const std::string marker = std::string(1, '\x15') + "WinColors Config Area";
  const size_t at = image.find(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(image.find(marker, at + 1), std::string::npos);  // one area only
  EXPECT_EQ(image[at + 22 + 6], '\x1F');  // entry 3 as delivered
  image[at + 22 + 6] = '\x4E';            // yellow on red
  const std::filesystem::path copy = dir_ / "kvlink-patched";
  // The temporary stream is closed at the end of the statement, so the copy is complete before it
  // is run. A file made this way is not executable, hence the permissions set next.
  std::ofstream(copy, std::ios::binary) << image;
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  start("", "", copy.string());
  const TerminalCell c = screen.cell(1, 25);
  EXPECT_EQ(c.foreground, terminal_colour_of_pc(0x0E));
  EXPECT_EQ(c.background, terminal_colour_of_pc(0x04));
}

}  // namespace
