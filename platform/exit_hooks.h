// Whatever the programs take from the host (the terminal's mode, a screen)
// is given back on every way out: normal exit, an error exit and the signals
// that end a process. A stop (SIGTSTP) gives it back too and takes it again
// when the process continues.
#pragma once

namespace platform {

struct ExitHook {
  void (*restore)() = nullptr;  // give back what was taken (async-signal-safe)
  void (*retake)() = nullptr;   // take it again after SIGCONT (may be null)
};

// Registers a hook; the first registration installs the signal handlers.
// Hooks run in reverse order of registration. At most 8 hooks.
void add_exit_hook(ExitHook hook);
// Runs every restore hook now (idempotent hooks are expected).
void run_exit_hooks();

}  // namespace platform
