// The cable: two pseudo-terminal ends, a line each way between them, and
// the commands run on the ends, driven by one poll loop.
#pragma once

#include <signal.h>

#include <array>
#include <memory>

#include "tools/nullmodem/command.h"
#include "tools/nullmodem/end_link.h"
#include "tools/nullmodem/line.h"
#include "tools/nullmodem/options.h"
#include "tools/nullmodem/pty_end.h"

namespace nullmodem {

class Cable {
 public:
  explicit Cable(const Options& options);
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;
  // Carries bytes until the commands have ended (or, without commands, until
  // stopped), writes the statistics and returns the exit status.
  int run();

 private:
  struct Direction {
    Line line;
    const PtyEnd& from;
    const PtyEnd& to;
    const char* name;
    bool blocked = false;  // the receiving end refused bytes; wait until it takes more
    bool maybe_more = false;  // the last read filled the room: the sender may have more
  };

  void take(Direction& direction, Nanos now);
  void deliver(Direction& direction, Nanos now);
  void handle_signals(Nanos now);
  void end_commands(Nanos now, int exit_status);
  bool finished() const;
  void write_statistics() const;

  const Options& options_;
  sigset_t child_mask_{};
  Fd signals_;
  std::array<PtyEnd, 2> ends_;
  std::array<Direction, 2> directions_;
  std::array<std::unique_ptr<Command>, 2> commands_;
  std::array<std::unique_ptr<EndLink>, 2> links_;

  Nanos timeout_at_ = kNever;
  Nanos kill_at_ = kNever;     // when commands told to end get SIGKILL
  bool stopping_ = false;      // the cable is ending (signal or timeout)
  int exit_status_ = 0;        // overrides the commands' status when stopping
};

}  // namespace nullmodem
