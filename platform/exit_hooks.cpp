#include "platform/exit_hooks.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr int kMaxHooks = 8;
ExitHook hooks[kMaxHooks];
volatile sig_atomic_t hook_count = 0;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};

void run_retake_hooks() {
  for (int i = 0; i < hook_count; ++i)
    if (hooks[i].retake) hooks[i].retake();
}

void on_fatal_signal(int signal_number) {
  run_exit_hooks();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void on_stop_signal(int) {
  run_exit_hooks();
  // SIGSTOP, not SIGTSTP again: a process whose group has no parent in its
  // session (a program started by another that called setsid) would have the
  // default stop discarded.
  ::raise(SIGSTOP);
  // Execution continues here after SIGCONT.
  run_retake_hooks();
}

void install_handlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_fatal_signal;
  for (int s : kFatalSignals) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // keep what the parent chose to ignore
    sigaction(s, &action, nullptr);
  }
  action.sa_handler = on_stop_signal;
  sigaction(SIGTSTP, &action, nullptr);
  std::atexit(run_exit_hooks);
}

}  // namespace

void add_exit_hook(ExitHook hook) {
  if (hook_count == 0) install_handlers();
  if (hook_count < kMaxHooks) {
    hooks[hook_count] = hook;
    hook_count = hook_count + 1;
  }
}

void run_exit_hooks() {
  for (int i = hook_count - 1; i >= 0; --i)
    if (hooks[i].restore) hooks[i].restore();
}

}  // namespace platform
