// The exit path. Whatever a program takes from the host (the terminal's
// mode, a screen, a line device's settings, an emulated port) is given back
// on every way out: a normal end, an error exit and the signals that end a
// process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE). A stop (SIGTSTP)
// gives the terminal back and takes it again when the process continues.
//
// A signal handler does only what is safe in a signal handler: it notes the
// signal and wakes the machine's idle wait. The orderly end runs on the
// program's own thread, at the machine's next poll point: every hook's `end`,
// newest first, and then the process ends as the signal would have ended it
// (the signal again, with its default action, so the exit status shows it).
// Only when the process must end at once (a third ending signal before a
// poll point came, SIGABRT) do the hooks' `end_now` (or `give_back_now`)
// run inside the handler instead.
#pragma once

namespace platform {

struct ExitHook {
  // The orderly end, on the program's thread: at exit (or the return from
  // main) and at the first poll point after an ending signal. It may use the
  // machine (poll points within it do not start the end again).
  void (*end)(void* context) = nullptr;
  // Inside a signal handler, so async-signal-safe work only (write prepared
  // bytes, set a saved terminal mode): before a stop, and in place of `end`
  // when the process must end at once. May be null.
  void (*give_back_now)(void* context) = nullptr;
  // After a stop, at the next poll point on the program's thread: takes back
  // what `give_back_now` gave (and redraws). May be null.
  void (*retake)(void* context) = nullptr;
  void* context = nullptr;
  // In place of `give_back_now` when the process must end at once, for what
  // is kept while the process is stopped (a serial line). May be null.
  void (*end_now)(void* context) = nullptr;
};

// Registers a hook; the first registration installs the signal handlers.
// Returns its id for remove_exit_hook, or -1 when all 16 places are taken.
int add_exit_hook(const ExitHook& hook);
// An object that ends before the program takes its hook away.
void remove_exit_hook(int id);

// A hook for as long as its owner lives.
class ExitHookRegistration {
 public:
  ExitHookRegistration() = default;
  explicit ExitHookRegistration(const ExitHook& hook) : id_(add_exit_hook(hook)) {}
  ~ExitHookRegistration() { reset(); }
  ExitHookRegistration(ExitHookRegistration&& other) noexcept : id_(other.id_) { other.id_ = -1; }
  ExitHookRegistration& operator=(ExitHookRegistration&& other) noexcept;
  void reset();
  bool registered() const { return id_ >= 0; }

 private:
  int id_ = -1;
};

// The orderly end now: each hook's `end` once, newest first; the hooks are
// gone afterwards. Also what exit runs.
void run_exit_hooks();

// What the machine does at each poll point: after an ending signal, the
// orderly end and then the end of the process (it does not return); after a
// stop, the hooks' `retake`. Costs one flag test when nothing happened.
void serve_exit_signals();
// A descriptor that is readable while a signal waits to be served, for idle
// waits to wake on (-1 until a hook is registered).
int exit_signal_fd();

}  // namespace platform
