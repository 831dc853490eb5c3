// The keyboard takes the controlling terminal into raw input mode and gives
// it back on every way out. Each case starts a probe program with a
// pseudo-terminal of its own as its controlling terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"

namespace {

class ProbeOnPty {
 public:
  ProbeOnPty() : run_({KEYBOARD_PROBE_PATH}, {.terminal = &pty_, .one_stream = true}) {}

  // Reads from the terminal until `text` has appeared (or 5 seconds pass).
  bool wait_for(const std::string& text) { return pty_.read_until(seen_, text, 5); }
  void type(const std::string& bytes) { pty_.write(bytes); }
  termios mode() const { return pty_.settings(); }
  int end_with(int signal_number) {
    run_.signal(signal_number);
    run_.wait();
    return run_.status;
  }
  pid_t pid() const { return run_.pid; }

 private:
  testing_support::PseudoTerminal pty_;
  testing_support::ChildProcess run_;
  std::string seen_;
};

bool raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }
bool cooked(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG); }

TEST(Terminal, RawWhilePollingAndKeysDecoded) {
  ProbeOnPty probe;
  ASSERT_TRUE(probe.wait_for("ready"));
  EXPECT_TRUE(raw(probe.mode()));
  EXPECT_TRUE(probe.mode().c_oflag & OPOST) << "output processing stays as it was";
  probe.type("\x03");  // Ctrl-C is a key now, not a signal
  EXPECT_TRUE(probe.wait_for("2e03"));
  probe.type("\x1bOP");
  EXPECT_TRUE(probe.wait_for("3b00"));
}

TEST(Terminal, ModeRestoredAfterEachEndingSignal) {
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
    ProbeOnPty probe;
    ASSERT_TRUE(probe.wait_for("ready")) << strsignal(s);
    ASSERT_TRUE(raw(probe.mode()));
    const int status = probe.end_with(s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << strsignal(s);
    EXPECT_TRUE(cooked(probe.mode())) << strsignal(s);
  }
}

TEST(Terminal, StopGivesTheModeBackAndContinueTakesItAgain) {
  ProbeOnPty probe;
  ASSERT_TRUE(probe.wait_for("ready"));
  kill(probe.pid(), SIGTSTP);
  int status = 0;
  waitpid(probe.pid(), &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(cooked(probe.mode()));
  kill(probe.pid(), SIGCONT);
  for (int i = 0; i < 200 && !raw(probe.mode()); ++i) usleep(10'000);
  EXPECT_TRUE(raw(probe.mode()));
}

}  // namespace
