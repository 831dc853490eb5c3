// A command's standard output or error, passed on a line at a time with the
// command's side in front of each line ("A| ", "B| ").
#pragma once

#include <string>

#include "tools/nullmodem/fd.h"

namespace nullmodem {

class MarkedOutput {
 public:
  MarkedOutput(Fd source, int sink, std::string mark);

  // The pipe to wait on; -1 once it has ended.
  int fd() const { return source_.get(); }
  // Passes on what the pipe holds now (the pipe is non-blocking).
  void pump();
  // Passes on what is left, ends an unfinished last line, and closes the
  // pipe, even if a process that outlived the command still holds it.
  void finish();

 private:
  // Reads once; false at the end of the stream or when nothing is there.
  bool read_once();
  void write_line(std::string_view line);

  Fd source_;
  int sink_;
  std::string mark_;
  std::string partial_;
};

}  // namespace nullmodem
