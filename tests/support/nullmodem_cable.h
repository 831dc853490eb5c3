// nullmodem run alone, for tests: two pseudo-terminal ends, carried until
// stopped. Needs NULLMODEM_BINARY defined.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "timed_read.h"

namespace testing_support {

inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// nullmodem in path mode, started with `options`: its ends' device paths
// in `ends` (empty when it did not start).
class Cable {
 public:
  explicit Cable(std::vector<std::string> options) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    options.insert(options.begin(), NULLMODEM_BINARY);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(NULLMODEM_BINARY, c_strings(options).data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    err_fd_ = err[0];
    std::string text;
    const double give_up = now_seconds() + 10;
    while (count_lines(text) < 2 && now_seconds() < give_up && read_some(out[0], text, 100)) {
    }
    close(out[0]);
    const size_t first = text.find('\n');
    if (count_lines(text) >= 2) {
      ends[0] = text.substr(0, first);
      ends[1] = text.substr(first + 1, text.find('\n', first + 1) - first - 1);
    }
  }
  ~Cable() { stop(); }
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  // Stops the cable; what it says it carried, a line each way.
  std::string stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      while (read_some(err_fd_, report_, 1000)) {
      }
      waitpid(pid_, nullptr, 0);
      close(err_fd_);
      pid_ = -1;
    }
    return report_;
  }

  std::string ends[2];

 private:
  static size_t count_lines(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
  }

  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string report_;
};

}  // namespace testing_support
