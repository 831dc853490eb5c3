// Where a file named from outside may be: a name that the other side of a
// line chooses (a file to write, a file to read and send) is taken only when
// it falls inside one of the directories the user allowed.
//
// Each allowed directory is resolved once, links in its own path followed,
// so that a directory that is itself a symbolic link still serves. Below it
// nothing is followed: a name is refused when it resolves outside every
// allowed directory (an absolute name elsewhere, a drive-rooted one, one
// whose '..' leaves them), when its way passes a symbolic link, or when it
// names something that is not a regular file (a directory, a device, a FIFO,
// a socket, a link). A name that does not exist yet is inside when its
// place is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

enum class Placement {
  inside,        // `host_path` is where the name resolves
  outside,       // outside every allowed directory
  through_link,  // a symbolic link on the way, or the name itself a link
  not_a_file,    // a directory, a device or another special file
};

struct Placed {
  Placement placement = Placement::outside;
  std::string host_path;  // only when inside
};

class AllowedPlaces {
 public:
  // DOS names of the allowed directories, relative ones from the current
  // directory ("." is the current directory); empty names and directories
  // that do not exist are left out.
  explicit AllowedPlaces(const std::vector<std::string>& dos_directories);

  // Where `dos_name` (relative names from the current directory) resolves.
  // The host path given for an inside name is the one the DOS file services
  // open for it, so the file opened is the file that was checked.
  Placed place(std::string_view dos_name) const;

 private:
  struct Place {
    std::string named;     // the directory as its DOS name spells it
    std::string resolved;  // and where it is, links followed
  };
  std::string current_;  // the current directory, resolved
  std::vector<Place> places_;
};

}  // namespace platform::dos
