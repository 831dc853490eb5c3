// The real programs on a real cable: nullmodem started in path mode, and
// pctarpon runs on its ends, each in a directory of its own, either in a
// session without a terminal or with a pseudo-terminal of its own as its
// controlling terminal (so that keys can be typed at it). Needs
// NULLMODEM_BINARY and PCTARPON_BINARY defined.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nullmodem_cable.h"
#include "pseudo_terminal.h"

extern char** environ;

namespace testing_support {

// One pctarpon run (or one of another program that takes its line from
// COM1): its standard output and error, read as they come.
class Program {
 public:
  Program(const std::string& dir, const std::string& com1, std::vector<std::string> args,
          bool terminal = false, const std::string& binary = PCTARPON_BINARY) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("COM", 0) != 0) env.push_back(entry);
    }
    env.push_back("COM1=" + com1);
    args.insert(args.begin(), binary);

    int child_out = -1;
    std::string terminal_path;
    if (terminal) {
      // Unwatched: the program's end of its terminal is the end of its output.
      terminal_ = std::make_unique<PseudoTerminal>(PseudoTerminal::Watch::no);
      out_fd_ = terminal_->master;
      terminal_path = terminal_->path;
    } else {
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) std::abort();
      out_fd_ = out[0];
      child_out = out[1];
    }
    started_ = now_seconds();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // no terminal of whoever runs the test, ever
      if (terminal) {
        // Opened without O_NOCTTY in a new session: the controlling terminal.
        const int slave = open(terminal_path.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
      } else {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(child_out, 1);
        dup2(child_out, 2);
      }
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(binary.c_str(), c_strings(args).data(), c_strings(env).data());
      _exit(127);
    }
    if (child_out >= 0) close(child_out);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!terminal_) close(out_fd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads the output until `text` has appeared in it, at most `seconds`.
  bool wait_for(const std::string& text, double seconds) {
    const double give_up = now_seconds() + seconds;
    while (output_.find(text) == std::string::npos && now_seconds() < give_up)
      if (!read_some(out_fd_, output_, 50)) break;
    return output_.find(text) != std::string::npos;
  }

  // Types at its terminal.
  void type(const std::string& keys) {
    if (write(out_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  }

  // Its exit code; -1 when it was still running after `seconds` and was killed.
  int wait(double seconds) {
    const double give_up = now_seconds() + seconds;
    int status = 0;
    while (pid_ > 0) {
      const pid_t ended = wait4(pid_, &status, WNOHANG, &usage);
      if (ended == pid_) {
        elapsed = now_seconds() - started_;
        pid_ = -1;
        break;
      }
      if (now_seconds() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        break;
      }
      read_some(out_fd_, output_, 20);
    }
    while (poll_ready() && read_some(out_fd_, output_, 0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }

  double elapsed = 0;  // seconds from its start to its end
  rusage usage{};      // its CPU time

 private:
  bool poll_ready() const {
    pollfd p{out_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  std::unique_ptr<PseudoTerminal> terminal_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  double started_ = 0;
  std::string output_;
};

}  // namespace testing_support
