// A real binary started for a test, in a session of its own so that it never
// meets the terminal of whoever runs the tests: standard input from
// /dev/null (or a descriptor the test gives), standard output and error into
// pipes (or both into one), or a pseudo-terminal as its controlling
// terminal; what it writes is read as it comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pseudo_terminal.h"
#include "timed_read.h"

extern char** environ;

namespace testing_support {

inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The test's environment without its COMn settings, and `settings` in their
// place: a program sees only the lines its test gives it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("COM", 0) != 0) env.emplace_back(*e);
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

struct ChildOptions {
  std::optional<std::vector<std::string>> env = {};  // the test's own when none
  std::string dir = {};                               // where it starts; here when empty
  // Its controlling terminal and its standard input and output; what it
  // writes there is read into `out`.
  const PseudoTerminal* terminal = nullptr;
  bool one_stream = false;  // its standard error where its output goes
  int input = -1;           // its standard input; /dev/null when -1
};

class ChildProcess {
 public:
  // Starts argv[0] with `argv`.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {}) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (options.terminal == nullptr && pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
    if (!options.one_stream && pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env;
    if (options.env) env = std::move(*options.env);
    started_ = now_seconds();
    pid = fork();
    if (pid == 0) {
      setsid();
      int to = out_pipe[1];
      if (options.terminal != nullptr) {
        // Opened without O_NOCTTY in a new session: the controlling terminal.
        to = ::open(options.terminal->path.c_str(), O_RDWR);
        dup2(options.input >= 0 ? options.input : to, 0);
      } else {
        dup2(options.input >= 0 ? options.input : ::open("/dev/null", O_RDONLY), 0);
      }
      dup2(to, 1);
      dup2(options.one_stream ? to : err_pipe[1], 2);
      if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
      if (options.env)
        execve(argv[0].c_str(), c_strings(argv).data(), c_strings(env).data());
      else
        execv(argv[0].c_str(), c_strings(argv).data());
      _exit(127);
    }
    if (options.terminal != nullptr) {
      out_fd = options.terminal->master;
      owns_out_ = false;
    } else {
      close(out_pipe[1]);
      out_fd = out_pipe[0];
    }
    if (!options.one_stream) {
      close(err_pipe[1]);
      err_fd = err_pipe[0];
    }
  }
  ~ChildProcess() {
    if (running()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (owns_out_ && out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
  }
  ChildProcess(ChildProcess&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        out_fd(std::exchange(other.out_fd, -1)),
        err_fd(std::exchange(other.err_fd, -1)),
        out(std::move(other.out)),
        err(std::move(other.err)),
        status(other.status),
        timed_out(other.timed_out),
        elapsed(other.elapsed),
        usage(other.usage),
        ended_(std::exchange(other.ended_, true)),
        owns_out_(other.owns_out_),
        out_done_(other.out_done_),
        err_done_(other.err_done_),
        started_(other.started_) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&&) = delete;

  bool running() const { return pid > 0 && !ended_; }
  void signal(int s) const {
    if (running()) kill(pid, s);
  }

  // Reads what its streams have, waiting `timeout_ms` at most; false once
  // all of them have ended.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out_done_ ? -1 : out_fd, POLLIN, 0}, {err_done_ ? -1 : err_fd, POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) return false;
    if (poll(fds, 2, timeout_ms) <= 0) return true;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0)
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      else
        (i == 0 ? out_done_ : err_done_) = true;
    }
    return true;
  }

  // Its exit code once it has ended, with all it wrote in `out` and `err`:
  // -1 when a signal ended it, or when it still ran after `seconds` and was
  // killed (`timed_out`). `status` is as waitpid gives it.
  int wait(double seconds = -1) {
    const double give_up = now_seconds() + seconds;
    while (running()) {
      pump(10);
      const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
      if (ended == pid) {
        elapsed = now_seconds() - started_;
        ended_ = true;
      } else if (ended < 0) {
        status = -1;
        ended_ = true;
      } else if (seconds >= 0 && now_seconds() > give_up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        elapsed = now_seconds() - started_;
        timed_out = true;
        ended_ = true;
      }
    }
    // What it left in the streams (nothing waits for writers it left behind).
    for (;;) {
      pollfd fds[2] = {{out_done_ ? -1 : out_fd, POLLIN, 0}, {err_done_ ? -1 : err_fd, POLLIN, 0}};
      if (poll(fds, 2, 0) <= 0 || !pump(0)) break;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Its end as a shell shows it once it has ended: the exit code, or 128
  // and the signal that ended it.
  int shell_status() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

  pid_t pid = -1;
  int out_fd = -1;  // its output (the terminal's master end with a terminal)
  int err_fd = -1;  // -1 with one stream
  std::string out;
  std::string err;
  int status = 0;
  bool timed_out = false;
  double elapsed = 0;  // seconds from its start to its end
  rusage usage{};      // its CPU time

 private:
  bool ended_ = false;
  bool owns_out_ = true;
  bool out_done_ = false;
  bool err_done_ = false;
  double started_ = 0;
};

}  // namespace testing_support
