/*
 * Checks that descriptors 0 and 1 can serve as a line, makes both non-blocking and hands them to a
 * TtyLine, which does the actual input and output. The status flags found at the start stay in the
 * object, and giving back restores the device first and the flags after it. given_back_ makes
 * repeated calls harmless.
 */
#include "platform/stdio_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::unique_ptr<StdioLine> StdioLine::open(std::string& error) {
  // Both are read before either is changed: if the two descriptors share one open file
  // description, the second read would otherwise save O_NONBLOCK as found.
  const int in_flags = ::fcntl(STDIN_FILENO, F_GETFL);
  const int out_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (in_flags < 0 || out_flags < 0) {
    error = std::string("standard ") + (in_flags < 0 ? "input" : "output") + " is closed";
    return nullptr;
  }
  if ((in_flags & O_ACCMODE) == O_WRONLY || (out_flags & O_ACCMODE) == O_RDONLY) {
    error = "standard input cannot be read or standard output cannot be written";
    return nullptr;
  }
  if (::isatty(STDIN_FILENO) && ::tcgetsid(STDIN_FILENO) == ::getsid(0)) {
    error = "standard input is this program's own terminal, not a line (stdio is for a "
            "program that a terminal program starts on its port)";
    return nullptr;
  }
  // Made before the flags change, so that its destructor restores them if adopt fails.
  std::unique_ptr<StdioLine> stdio(new StdioLine(in_flags, out_flags));
  // Set on the open file descriptions, which the terminal program shares:
  // given back at the end.
  ::fcntl(STDIN_FILENO, F_SETFL, in_flags | O_NONBLOCK);
  ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  stdio->line_ = TtyLine::adopt(STDIN_FILENO, STDOUT_FILENO, error);
  if (!stdio->line_) return nullptr;  // the descriptors' flags come back with it
  return stdio;
}

StdioLine::~StdioLine() { give_back(); }

void StdioLine::give_back() {
  if (given_back_) return;
  if (line_) line_->give_back();
  give_back_now();
}

void StdioLine::give_back_now() {
  if (given_back_) return;
  given_back_ = 1;
  if (line_) line_->give_back_now();
  ::fcntl(STDOUT_FILENO, F_SETFL, out_flags_);
  ::fcntl(STDIN_FILENO, F_SETFL, in_flags_);
}

}  // namespace platform
