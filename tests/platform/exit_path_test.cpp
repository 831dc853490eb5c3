// The exit path: each case runs in a child process of its own, which
// registers hooks that report on a pipe, and then ends the way the case says.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit_hooks.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/forked_child.h"

namespace platform {
namespace {

int report_fd = -1;
volatile sig_atomic_t polling = 0;  // the child is inside a poll point

void report(const char* text) {
  [[maybe_unused]] const ssize_t n = ::write(report_fd, text, std::strlen(text));
}

// Each hook says who it is (its context) and, for the steps that belong on
// the program's thread, whether a poll point was running it.
void say_end(void* context) {
  report(static_cast<const char*>(context));
  report(polling ? ":end@poll " : ":end ");
}
void say_now(void* context) {
  report(static_cast<const char*>(context));
  report(":now ");
}
void say_end_now(void* context) {
  report(static_cast<const char*>(context));
  report(":end_now ");
}
void say_retake(void* context) {
  report(static_cast<const char*>(context));
  report(polling ? ":retake@poll " : ":retake ");
}

ExitHook hook(const char* name) { return {say_end, say_now, say_retake, const_cast<char*>(name)}; }
// What is kept while the process is stopped, given back only at its end.
ExitHook kept_while_stopped(const char* name) {
  return {say_end, nullptr, nullptr, const_cast<char*>(name), say_end_now};
}

struct PollingMachine : SimulatedMachine {
  void poll() {
    polling = 1;
    pc.poll();
    polling = 0;
  }
};

// Each case's child reports on `report_fd`.
struct Child : testing_support::ForkedChild {
  explicit Child(const std::function<void()>& body) : ForkedChild(report_fd, body) {}
};

bool ended_by(int status, int s) { return WIFSIGNALED(status) && WTERMSIG(status) == s; }

TEST(ExitPath, AtExitTheHooksEndNewestFirstEachWithItsContext) {
  Child child([] {
    add_exit_hook(hook("a"));
    const int b = add_exit_hook(hook("b"));
    add_exit_hook(hook("c"));
    remove_exit_hook(b);
    { ExitHookRegistration gone(hook("d")); }  // ended with its owner
    std::exit(3);
  });
  int status = 0;
  EXPECT_EQ(child.finish(status), "c:end a:end ");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

TEST(ExitPath, AnEndingSignalWaitsForThePollPointAndThenEndsAsTheSignalWould) {
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(s));
    Child child([s] {
      PollingMachine m;
      add_exit_hook(hook("a"));
      add_exit_hook(hook("b"));
      raise(s);  // the handler only takes note
      report("after ");
      m.poll();
      report("not reached ");
    });
    int status = 0;
    EXPECT_EQ(child.finish(status), "after b:end@poll a:end@poll ");
    EXPECT_TRUE(ended_by(status, s)) << status;
  }
}

TEST(ExitPath, ASignalWakesAProgramInItsIdleWait) {
  Child child([] {
    HostClock clock;
    Console console;
    Keyboard keyboard;
    Pc pc(clock, console, keyboard);
    add_exit_hook(hook("a"));
    report("ready ");
    polling = 1;
    for (;;) pc.poll();
  });
  child.read_until("ready ");
  kill(child.pid, SIGTERM);
  int status = 0;
  EXPECT_EQ(child.finish(status), "ready a:end@poll ");
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

TEST(ExitPath, AProgramThatNeverPollsIsEndedAtOnceByTheThirdSignal) {
  Child child([] {
    add_exit_hook(hook("a"));
    report("ready ");
    for (;;) pause();
  });
  child.read_until("ready ");
  for (int i = 0; i < 2; ++i) {
    kill(child.pid, SIGHUP);  // a hang-up brings two: both wait for the poll point
    usleep(50'000);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "still running after two";
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.finish(status), "ready a:now ");
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

TEST(ExitPath, AnAbortGivesBackWhatItCanInTheHandler) {
  Child child([] {
    add_exit_hook(hook("a"));
    add_exit_hook(kept_while_stopped("line"));
    std::abort();
  });
  int status = 0;
  EXPECT_EQ(child.finish(status), "line:end_now a:now ");
  EXPECT_TRUE(ended_by(status, SIGABRT));
}

TEST(ExitPath, AStopGivesBackAtOnceAndTheNextPollPointRetakesOldestFirst) {
  Child child([] {
    PollingMachine m;
    add_exit_hook(kept_while_stopped("line"));
    add_exit_hook(hook("a"));
    add_exit_hook(hook("b"));
    raise(SIGTSTP);
    report("after ");
    m.poll();
    report("going on ");
    std::exit(0);
  });
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(child.read_until("a:now "), "b:now a:now ");
  kill(child.pid, SIGCONT);
  EXPECT_EQ(child.finish(status),
            "b:now a:now after a:retake@poll b:retake@poll going on b:end a:end line:end ");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform
