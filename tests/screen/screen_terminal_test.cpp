// The screen probe on a real terminal: a tmux server of each test's own,
// its pane read back with capture-pane and the bytes the probe wrote
// recorded with pipe-pane. Also the probe without any terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tmux_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::parse_capture;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::terminal_colour_of_pc;

// The terminal colours a PC attribute is drawn in.
int foreground_of(int attribute) { return terminal_colour_of_pc(attribute & 0x0F); }
// The background has three bits only, because the top bit of the attribute is blink: 0x8E is
// blinking colour 14 on background 0.
int background_of(int attribute) { return terminal_colour_of_pc((attribute >> 4) & 0x07); }

using testing_support::read_file;

// A tmux server of the test's own, on a socket in the test's directory,
// with one pane that runs a script.
class Tmux {
 public:
  // The script stream is a temporary, so the file is flushed and closed at the end of that
  // statement, before tmux starts a shell on it.
  Tmux(int columns, int rows) {
    // The pane's script: it notes the terminal's mode, waits for the word
    // to go, runs the probe, notes how it ended and the mode again.
    std::ofstream(dir_ / "run.sh") << "cd " << shell_quote(dir_.string()) << "\n"
                                   << "echo main screen before\n"
                                   << "stty -g > stty.before\n"
                                   << "read go\n"
                                   << shell_quote(SCREEN_PROBE_PATH) << " pid\n"
                                   << "echo $? > status\n"
                                   << "stty -g > stty.after\n"
                                   << "echo main screen after\n"
                                   << "exec sleep 600\n";
    char size[64];
    std::snprintf(size, sizeof size, "-x %d -y %d", columns, rows);
    // The escaped semicolon passes through the shell and separates two tmux commands, so one call
    // both starts the session and turns the status line off. The session name t is what the later
    // "-t t" arguments refer to.
    tmux(std::string("new-session -d ") + size + " -s t " + shell_quote("sh " + (dir_ / "run.sh").string()) +
         " \\; set -g status off");
  }
  // The server is stopped before the members are destroyed, while its socket and directory still
  // exist. This also ends the script's long sleep.
  ~Tmux() { tmux("kill-server"); }

  // The arguments go to a shell as they are, so callers quote whatever needs it. The empty
  // configuration file keeps the user's tmux settings out, and error output is joined to the
  // result so that it shows up in failure messages.
  std::string tmux(const std::string& args) {
    return run_command("tmux -S " + shell_quote((dir_ / "socket").string()) + " -f /dev/null " + args + " 2>&1");
  }
  // The newline that tmux prints after the value is removed, so that results can be compared with
  // exact strings such as "1" or "10,5".
  std::string format(const std::string& f) {
    std::string s = tmux("display -p -t t " + shell_quote(f));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The -e option keeps the colour and blink sequences that parse_capture needs; plain() leaves
  // them out so that text can be searched.
  std::string capture() { return tmux("capture-pane -e -p -t t"); }
  std::string plain() { return tmux("capture-pane -p -t t"); }

  // Records what is written to the pane from now on, then lets the probe start.
  void start_probe() {
    // The order matters: the mode is noted while the script still waits at its read, and recording
    // is on before Enter releases it, so the probe's first bytes are in the file. A failed ASSERT
    // here leaves only this method, not the test that called it.
    ASSERT_TRUE(wait_for([&] { return plain().find("main screen before") != std::string::npos; }));
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "stty.before"); }));
    before_ = mode();
    tmux("pipe-pane -t t -o " + shell_quote("cat >> " + (dir_ / "bytes").string()));
    tmux("send-keys -t t Enter");
  }
  bool wait_for_probe_screen() {
    // This text is on row 24, the last row of the probe's screen, so the rows above are expected
    // to be there once it shows.
    return wait_for([&] { return plain().find("background 7") != std::string::npos; });
  }
  pid_t probe_pid() {
    if (!wait_for([&] { return !read_file(dir_ / "pid").empty(); })) return -1;
    return static_cast<pid_t>(std::atoi(read_file(dir_ / "pid").c_str()));
  }
  // The probe has ended: its exit status as the shell reports it.
  int status() {
    // The shell creates the file before echo fills it, so the wait is for content and not for
    // existence. A timeout gives -1, which no exit status can equal.
    if (!wait_for([&] { return !read_file(dir_ / "status").empty(); })) return -1;
    return std::atoi(read_file(dir_ / "status").c_str());
  }
  std::string bytes() { return read_file(dir_ / "bytes"); }
  fs::path path(const char* name) const { return dir_ / name; }

  // The pane's terminal mode, read from outside.
  std::string mode() {
    const std::string tty = format("#{pane_tty}");
    // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting.
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    // The whole structure is returned as bytes, so two modes are equal only if every flag, control
    // character and speed is. It starts zeroed so that bytes tcgetattr leaves alone do not differ
    // between calls.
    return std::string(reinterpret_cast<const char*>(&t), sizeof t);
  }
  // The probe ended with `status` and gave everything back, and the pane's
  // script finds the mode it noted before (stty -g).
  void expect_ended(int expected_status, const char* how) {
    // Waiting for the status comes first, since the checks after it make sense only once the probe
    // has ended.
    EXPECT_EQ(status(), expected_status) << how;
    expect_given_back(how);
    EXPECT_EQ(read_file(path("stty.after")), read_file(path("stty.before"))) << how;
  }

  template <class Condition>
  static bool wait_for(Condition condition) {
    // The limit is about five seconds of sleep plus the time the condition itself takes. The check
    // after the loop counts a condition that came true during the last sleep.
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  // The pane shows the main screen again, and the terminal's mode is the one
  // it had before the probe.
  void expect_given_back(const char* how) {
    // The switch back to the main screen is polled for, because after a signal the probe may still
    // be restoring; the pane's text is read only after that.
    EXPECT_TRUE(wait_for([&] { return format("#{alternate_on}") == "0"; })) << how;
    const std::string screen = plain();
    EXPECT_NE(screen.find("main screen before"), std::string::npos) << how << "\n" << screen;
    EXPECT_EQ(screen.find("foreground 15"), std::string::npos) << how << "\n" << screen;
    EXPECT_EQ(mode(), before_) << how;
    EXPECT_EQ(format("#{cursor_flag}"), "1") << how << ": the cursor is visible";
  }

 private:
  // Members are initialised in this order and dir_ copies the path, so temp_ has to stay first.
  testing_support::TempDir temp_{"screen"};
  fs::path dir_ = temp_.path;
  std::string before_;
};

class ScreenOnTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tmux is a failure and not a skip, and a fatal failure in SetUp keeps the test body
    // from running.
    if (run_command("command -v tmux").empty()) GTEST_FAIL() << "tmux is needed for the screen tests";
  }
};

void expect_probe_screen(Tmux& t) {
  // More than 25 rows are accepted because the resize test calls this on a pane of 30.
  const auto rows = parse_capture(t.capture());
  ASSERT_GE(rows.size(), 25u);
  // The count is in cells, not bytes, as a glyph may take several bytes in UTF-8. The second bound
  // stops at the end of a captured row that is shorter than asked for.
  auto text = [&](int row, size_t from, size_t count) {
    std::string s;
    for (size_t i = from; i < from + count && i < rows[row].size(); ++i) s += rows[row][i].glyph;
    return s;
  };
  EXPECT_EQ(text(0, 0, 13), "\u2554\u2550\u2550\u2557 \u266B \u2592\u2592 \u250C\u2500\u2510")
      << "box glyphs, the note sign, the shade";
  ASSERT_GE(rows[0].size(), 25u);
  EXPECT_EQ(text(0, 20, 5), "BLINK");
  EXPECT_TRUE(rows[0][20].blink);
  EXPECT_EQ(rows[0][20].foreground, foreground_of(0x0E));
  EXPECT_FALSE(rows[0][0].blink);
  // Rows 1 to 16 show foreground colours 0 to 15, each on background 0.
  for (int c = 0; c < 16; ++c) {
    const int row = 1 + c;
    EXPECT_EQ(text(row, 0, 10), "foreground") << "row " << row;
    ASSERT_FALSE(rows[row].empty());
    EXPECT_EQ(rows[row][0].foreground, foreground_of(c)) << "colour " << c;
    EXPECT_EQ(rows[row][0].background, 0) << "colour " << c;
  }
  for (int c = 0; c < 8; ++c) {
    const int row = 17 + c;
    EXPECT_EQ(text(row, 0, 12), "background " + std::to_string(c));
    ASSERT_FALSE(rows[row].empty());
    // The shift puts the colour in the background bits, so colour 7 is attribute 0x70.
    EXPECT_EQ(rows[row][0].background, background_of(c << 4)) << "colour " << c;
    EXPECT_EQ(rows[row][0].foreground, 15) << "colour " << c;
  }
  EXPECT_EQ(t.format("#{cursor_x},#{cursor_y}"), "10,5");
  EXPECT_EQ(t.format("#{cursor_flag}"), "1");
  EXPECT_EQ(t.format("#{alternate_on}"), "1");
}

TEST_F(ScreenOnTmux, DrawsTheScreenAndEndsNormally) {
  Tmux t(80, 25);
  t.start_probe();
  ASSERT_TRUE(t.wait_for_probe_screen()) << t.plain();
  expect_probe_screen(t);
  EXPECT_NE(t.bytes().find("\x1b[1 q"), std::string::npos) << "a blinking block cursor";
  t.tmux("send-keys -t t q");
  t.expect_ended(0, "a normal end");
}

TEST_F(ScreenOnTmux, EachEndingSignalGivesTheTerminalBack) {
  // Every signal gets a server and a probe of its own. The expected status is the shell's form for
  // a command ended by a signal: 128 + 15 = 143 for SIGTERM.
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    Tmux t(80, 25);
    t.start_probe();
    ASSERT_TRUE(t.wait_for_probe_screen()) << t.plain();
    ::kill(t.probe_pid(), s);
    t.expect_ended(128 + s, strsignal(s));
  }
}

TEST_F(ScreenOnTmux, AStopGivesTheTerminalBackAndTheContinueRedraws) {
  Tmux t(80, 25);
  t.start_probe();
  ASSERT_TRUE(t.wait_for_probe_screen()) << t.plain();
  const pid_t pid = t.probe_pid();
  ::kill(pid, SIGTSTP);
  // The probe is stopped but not ended, so there is no exit status to wait for and only the state
  // of the terminal is checked. Waiting for it here also makes sure that the stop has taken effect
  // before the continue is sent.
  t.expect_given_back("SIGTSTP");
  ::kill(pid, SIGCONT);
  // The alternate screen must be back before the text is looked for.
  ASSERT_TRUE(Tmux::wait_for([&] { return t.format("#{alternate_on}") == "1"; }));
  ASSERT_TRUE(t.wait_for_probe_screen()) << "redrawn after the continue\n" << t.plain();
  expect_probe_screen(t);
  ::kill(pid, SIGTERM);
  t.expect_ended(128 + SIGTERM, "SIGTERM after the continue");
}

TEST_F(ScreenOnTmux, APaneThatStaysSmallerIsRefusedBeforeAnythingIsDrawn) {
  // One row short of the 25 that the probe needs.
  Tmux t(80, 24);
  t.start_probe();
  EXPECT_EQ(t.status(), 2);
  const std::string screen = t.plain();
  EXPECT_NE(screen.find("at least 80 columns and 25 rows"), std::string::npos) << screen;
  EXPECT_NE(screen.find("80 x 25"), std::string::npos) << screen;
  const std::string bytes = t.bytes();
  // The request names rows first, then columns.
  EXPECT_NE(bytes.find("\x1b[8;25;80t"), std::string::npos) << "asked to grow";
  EXPECT_EQ(bytes.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  // These are the first two UTF-8 bytes of the double-line box glyphs, such as the corner E2 95 94
  // that begins the probe's screen.
  EXPECT_EQ(bytes.find("\xe2\x95"), std::string::npos) << "no box glyph drawn";
  EXPECT_EQ(read_file(t.path("stty.after")), read_file(t.path("stty.before")));
}

TEST_F(ScreenOnTmux, AResizeRedrawsTheWholeScreen) {
  Tmux t(80, 25);
  t.start_probe();
  ASSERT_TRUE(t.wait_for_probe_screen()) << t.plain();
  // The recording goes through a separate cat process and can lag behind the pane. Without this
  // wait the size taken next could fall inside the first drawing, whose tail would then pass for
  // the redraw.
  ASSERT_TRUE(Tmux::wait_for([&] { return t.bytes().find("background 7") != std::string::npos; }));
  const size_t drawn = t.bytes().size();
  t.tmux("resize-window -t t -x 100 -y 30");
  // The search starts at the old size, so only what was written after the resize can match.
  ASSERT_TRUE(Tmux::wait_for([&] { return t.bytes().find("background 7", drawn) != std::string::npos; }))
      << "drawn again after the resize";
  EXPECT_NE(t.bytes().find("\x1b[H\x1b[J", drawn), std::string::npos) << "cleared first";
  EXPECT_EQ(t.format("#{pane_width}x#{pane_height}"), "100x30");
  expect_probe_screen(t);
  t.tmux("send-keys -t t q");
  EXPECT_EQ(t.status(), 0);
}

TEST(ScreenWithoutTerminal, TheProbeRunsAndItsCellsCanBeRead) {
  testing_support::ChildProcess probe({SCREEN_PROBE_PATH});  // no controlling terminal
  probe.wait();
  const std::string& text = probe.out;
  const int status = probe.status;
  // The exit status has a meaning only when the process exited by itself, so this is asserted
  // first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> rows;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 25u) << text;
  // Each cell is printed as six characters: the character in hex, a colon, the attribute in hex
  // and a space. Column 20 therefore starts at offset 120.
  EXPECT_EQ(rows[0].substr(0, 24), "c9:07 cd:07 cd:07 bb:07 ");
  EXPECT_EQ(rows[0].substr(20 * 6, 6), "42:8e ") << "B, blinking yellow";
  // Row 16 is the line for foreground 15, hence attribute 0f; row 24 is the one for background 7
  // with foreground 15, hence 7f.
  EXPECT_EQ(rows[16].substr(0, 6), "66:0f ") << "f in bright white";
  EXPECT_EQ(rows[24].substr(0, 6), "62:7f ") << "b on light grey";
}

}  // namespace
