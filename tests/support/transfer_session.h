// The real programs on a real cable: nullmodem started in path mode, and
// pctarpon runs on its ends, each in a directory of its own, either in a
// session without a terminal or with a pseudo-terminal of its own as its
// controlling terminal (so that keys can be typed at it). Needs
// NULLMODEM_BINARY and PCTARPON_BINARY defined.
#pragma once

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "nullmodem_cable.h"
#include "pseudo_terminal.h"

namespace testing_support {

// One pctarpon run (or one of another program that takes its line from
// COM1): its standard output and error as one stream, read as they come.
class Program {
 public:
  Program(const std::string& dir, const std::string& com1, std::vector<std::string> args,
          bool terminal = false, const std::string& binary = PCTARPON_BINARY)
      // Unwatched: the program's end of its terminal is the end of its output.
      : terminal_(terminal ? std::make_unique<PseudoTerminal>(PseudoTerminal::Watch::no) : nullptr),
        run_(with_binary(binary, std::move(args)), {.env = environment_with({"COM1=" + com1}),
                                                     .dir = dir,
                                                     .terminal = terminal_.get(),
                                                     .one_stream = true}) {}

  // Reads the output until `text` has appeared in it, at most `seconds`.
  bool wait_for(const std::string& text, double seconds) {
    const double give_up = now_seconds() + seconds;
    while (run_.out.find(text) == std::string::npos && now_seconds() < give_up)
      if (!run_.pump(50)) break;
    return run_.out.find(text) != std::string::npos;
  }

  // Types at its terminal.
  void type(const std::string& keys) { terminal_->write(keys); }

  // Its exit code; -1 when it was still running after `seconds` and was killed.
  int wait(double seconds) {
    const int code = run_.wait(seconds);
    elapsed = run_.elapsed;
    usage = run_.usage;
    return code;
  }

  const std::string& output() const { return run_.out; }

  double elapsed = 0;  // seconds from its start to its end
  rusage usage{};      // its CPU time

 private:
  static std::vector<std::string> with_binary(const std::string& binary, std::vector<std::string> args) {
    args.insert(args.begin(), binary);
    return args;
  }

  std::unique_ptr<PseudoTerminal> terminal_;
  ChildProcess run_;
};

}  // namespace testing_support
