// A stable name for one end of the cable: a symbolic link to its
// pseudo-terminal, made when the cable starts and removed when it ends.
#pragma once

#include <string>

namespace nullmodem {

class EndLink {
 public:
  // Makes `path` a symbolic link to `target`. A link left behind by a cable
  // that was killed (one whose target is gone) is replaced; anything else at
  // `path` stays, and the cable does not start.
  EndLink(std::string path, std::string target);
  ~EndLink();
  EndLink(const EndLink&) = delete;
  EndLink& operator=(const EndLink&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string target_;
};

}  // namespace nullmodem
