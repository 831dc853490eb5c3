// A program run on one end of the cable.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/nullmodem/marked_output.h"

namespace nullmodem {

class Command {
 public:
  // Starts `argv` in a session of its own, without a controlling terminal,
  // with COM1=`port` (and COM1_OPTIONS=`options` when not empty), standard
  // input from /dev/null, and its output marked with `side`. The child runs
  // with `child_mask` as its signal mask.
  Command(const std::vector<std::string>& argv, const std::string& port, const std::string& options,
          char side, const sigset_t& child_mask);

  bool running() const { return running_; }
  // Collects the exit status if the command has ended; true if it just did.
  bool reap();
  // The exit status as a shell reports it: its code, or 128+N for signal N.
  int status() const { return status_; }
  // Sends `signal` to the command and everything it started.
  void signal(int signal) const;

  MarkedOutput& output() { return output_; }
  MarkedOutput& errors() { return errors_; }

 private:
  struct Started {
    pid_t pid;
    Fd output;
    Fd errors;
  };
  static Started start(const std::vector<std::string>& argv, const std::string& port,
                       const std::string& options, const sigset_t& child_mask);
  Command(Started started, const std::string& mark);

  pid_t pid_ = -1;
  bool running_ = true;
  int status_ = 0;
  MarkedOutput output_;
  MarkedOutput errors_;
};

}  // namespace nullmodem
