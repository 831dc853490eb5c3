#include "tools/nullmodem/end_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "tools/nullmodem/fd.h"

namespace nullmodem {
namespace {

// Where the link at `path` points, or "" when `path` is no link.
std::string link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

EndLink::EndLink(std::string path, std::string target)
    : path_(std::move(path)), target_(std::move(target)) {
  struct stat found {};
  if (::lstat(path_.c_str(), &found) == 0) {
    struct stat pointed {};
    const bool dangling = S_ISLNK(found.st_mode) && ::stat(path_.c_str(), &pointed) != 0;
    if (!dangling)
      throw std::runtime_error(path_ + " exists" +
                               (S_ISLNK(found.st_mode) ? " (a link to " + link_target(path_) + ")"
                                                       : std::string()) +
                               "; remove it or choose another name for --link");
  }
  // Made under a name of its own and moved into place, so that the name
  // never points anywhere else, not even for a moment.
  const std::string scratch = path_ + ".nullmodem-" + std::to_string(::getpid());
  ::unlink(scratch.c_str());
  if (::symlink(target_.c_str(), scratch.c_str()) != 0) throw_errno("cannot make the link " + path_);
  if (::rename(scratch.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(scratch.c_str());
    errno = error;
    throw_errno("cannot make the link " + path_);
  }
}

// Only while it is still ours: someone may have put another in its place.
EndLink::~EndLink() {
  if (link_target(path_) == target_) ::unlink(path_.c_str());
}

}  // namespace nullmodem
