#include "platform/exit_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

constexpr int kMaxHooks = 16;

// A place for one hook. The signal handlers read the table, so a place is
// filled before it is marked used and marked unused before it is reused.
struct Place {
  std::atomic<bool> used{false};
  int id = 0;  // registration number: newer hooks have higher ones
  ExitHook hook;
};

Place places[kMaxHooks];
int last_id = 0;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
// A hang-up brings two ending signals (the kernel's and the shell's); a
// third before the end is done means the program is not coming to a poll
// point, and it ends at once.
constexpr int kSignalsBeforeEndingAtOnce = 3;

std::atomic<bool> attention{false};  // a signal waits to be served
std::atomic<int> pending_signal{0};  // the ending signal to serve
std::atomic<int> ending_signals{0};
std::atomic<bool> retake_pending{false};
std::atomic<bool> ending{false};  // the orderly end has begun
int wake_read = -1;
int wake_write = -1;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handlers need lock-free flags");

// Newest first, or oldest first; no allocation, as the handlers use it too.
template <typename Visit>
void for_each_hook(bool newest_first, Visit visit) {
  int bound = newest_first ? INT_MAX : 0;
  for (;;) {
    Place* next = nullptr;
    for (Place& p : places) {
      if (!p.used.load()) continue;
      const bool candidate = newest_first ? p.id < bound : p.id > bound;
      if (candidate && (!next || (newest_first ? p.id > next->id : p.id < next->id))) next = &p;
    }
    if (!next) return;
    bound = next->id;
    visit(*next);
  }
}

void wake() {
  attention.store(true);
  if (wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);  // a full pipe is awake already
  }
}

// Ends the process as signal `s` does by default.
[[noreturn]] void end_as(int s) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(s, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, s);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(s);
  ::_exit(128 + s);  // a signal whose default is not to end
}

[[noreturn]] void end_at_once(int s) {
  for_each_hook(true, [](Place& p) {
    if (p.hook.end_now) p.hook.end_now(p.hook.context);
    else if (p.hook.give_back_now) p.hook.give_back_now(p.hook.context);
  });
  end_as(s);
}

void on_ending_signal(int s) {
  const int saved_errno = errno;
  if (ending_signals.fetch_add(1) + 1 >= kSignalsBeforeEndingAtOnce) end_at_once(s);
  int none = 0;
  pending_signal.compare_exchange_strong(none, s);
  wake();
  errno = saved_errno;
}

void on_abort(int s) { end_at_once(s); }

void on_stop_signal(int) {
  const int saved_errno = errno;
  for_each_hook(true, [](Place& p) {
    if (p.hook.give_back_now) p.hook.give_back_now(p.hook.context);
  });
  // SIGSTOP, not SIGTSTP again: a process whose group has no parent in its
  // session (a program started by another that called setsid) would have the
  // default stop discarded.
  ::raise(SIGSTOP);
  // Here after SIGCONT: the next poll point takes the terminal again.
  retake_pending.store(true);
  wake();
  errno = saved_errno;
}

// A continue after a stop that did not pass through SIGTSTP (SIGSTOP from
// another program) redraws too.
void on_continue(int) {
  const int saved_errno = errno;
  retake_pending.store(true);
  wake();
  errno = saved_errno;
}

void install(int s, void (*handler)(int), bool unless_ignored) {
  struct sigaction old {};
  sigaction(s, nullptr, &old);
  if (unless_ignored && old.sa_handler == SIG_IGN) return;  // keep what the parent chose to ignore
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a program that goes on after a stop must not see
  // a file write fail with EINTR. The idle wait is woken by the pipe.
  action.sa_flags = SA_RESTART;
  action.sa_handler = handler;
  sigaction(s, &action, nullptr);
}

void install_handlers() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  for (int s : kEndingSignals) install(s, on_ending_signal, true);
  install(SIGABRT, on_abort, false);
  install(SIGTSTP, on_stop_signal, true);
  install(SIGCONT, on_continue, false);
  std::atexit(run_exit_hooks);
}

}  // namespace

int add_exit_hook(const ExitHook& hook) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    install_handlers();
  }
  for (Place& p : places) {
    if (p.used.load()) continue;
    p.hook = hook;
    p.id = ++last_id;
    p.used.store(true);
    return p.id;
  }
  return -1;
}

void remove_exit_hook(int id) {
  if (id <= 0) return;
  for (Place& p : places)
    if (p.used.load() && p.id == id) p.used.store(false);
}

ExitHookRegistration& ExitHookRegistration::operator=(ExitHookRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = other.id_;
    other.id_ = -1;
  }
  return *this;
}

void ExitHookRegistration::reset() {
  remove_exit_hook(id_);
  id_ = -1;
}

void run_exit_hooks() {
  const bool was_ending = ending.exchange(true);
  for_each_hook(true, [](Place& p) {
    const ExitHook hook = p.hook;
    p.used.store(false);  // once only, also when the hook itself ends the process
    if (hook.end) hook.end(hook.context);
  });
  if (!was_ending) ending.store(false);
}

void serve_exit_signals() {
  if (!attention.load(std::memory_order_relaxed) || ending.load()) return;
  attention.store(false);
  if (wake_read >= 0) {
    char buffer[64];
    while (::read(wake_read, buffer, sizeof buffer) > 0) {
    }
  }
  if (retake_pending.exchange(false)) {
    for_each_hook(false, [](Place& p) {
      if (p.hook.retake) p.hook.retake(p.hook.context);
    });
  }
  const int s = pending_signal.load();
  if (s == 0) return;
  ending.store(true);
  run_exit_hooks();
  end_as(s);
}

int exit_signal_fd() { return wake_read; }

}  // namespace platform
