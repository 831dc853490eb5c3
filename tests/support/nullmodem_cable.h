// nullmodem run alone, for tests: two pseudo-terminal ends, carried until
// stopped. Needs NULLMODEM_BINARY defined.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "timed_read.h"

namespace testing_support {

// nullmodem in path mode, started with `options`: its ends' device paths
// in `ends` (empty when it did not start).
class Cable {
 public:
  explicit Cable(std::vector<std::string> options) : run_(with_binary(std::move(options))) {
    const double give_up = now_seconds() + 10;
    while (count_lines(run_.out) < 2 && now_seconds() < give_up && run_.pump(100)) {
    }
    const std::string& text = run_.out;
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
    if (run_.running()) {
      run_.signal(SIGTERM);
      run_.wait();
    }
    return run_.err;
  }

  // Its CPU time, once stopped.
  const rusage& usage() const { return run_.usage; }

  std::string ends[2];

 private:
  static std::vector<std::string> with_binary(std::vector<std::string> options) {
    options.insert(options.begin(), NULLMODEM_BINARY);
    return options;
  }
  static size_t count_lines(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
  }

  ChildProcess run_;
};

}  // namespace testing_support
