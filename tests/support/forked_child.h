// Test code run in a forked child of the test, which reports what it sees
// through a pipe: in the child, `report_fd` holds the pipe's write end
// before the code runs. Code that returns ends the child with exit(0).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "timed_read.h"

namespace testing_support {

class ForkedChild {
 public:
  ForkedChild(int& report_fd, const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      report_fd = fds[1];
      body();
      std::exit(0);
    }
    close(fds[1]);
    output_ = fds[0];
  }
  ~ForkedChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(output_);
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  // What it has reported once `text` has come (or its end, or 10 seconds).
  std::string read_until(const std::string& text) {
    const double give_up = now_seconds() + 10;
    while (seen_.find(text) == std::string::npos && now_seconds() < give_up)
      if (!read_some(output_, seen_, 10)) break;
    return seen_;
  }
  // All it reported up to its end, and how it ended.
  std::string finish(int& status) {
    read_until("\x01never");
    waitpid(pid, &status, 0);
    pid = -1;
    return seen_;
  }

  pid_t pid = -1;

 private:
  int output_ = -1;
  std::string seen_;
};

}  // namespace testing_support
