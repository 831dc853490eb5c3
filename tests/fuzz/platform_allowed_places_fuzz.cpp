// The allowed places on any name the other side may choose, against a tree
// of the run's own: a current directory holding files, a subdirectory, links
// to a directory and a file outside, a dangling link, a link to itself, a
// FIFO, a character device and host names DOS cannot spell; a transfer
// directory reached through a link; and a directory outside both with a
// file in it. Whatever the name, a name taken as inside resolves strictly
// below an allowed directory, its way there passes no link, every step of
// it is a directory, and it names a regular file or nothing yet (never a
// device, a FIFO, a directory or a link); the file services open the very
// path that was checked.
//
// The first byte chooses how the transfer directory is named (relative,
// through its link, absolute with a drive, with a trailing backslash, by
// dot-dot, not at all); the rest is the name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/allowed_places.h"
#include "platform/dos_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;

void write(const fs::path& path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

// The tree, made once for the whole run.
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path r = fuzz::scratch_directory();
    for (const char* d : {"work", "work/SUB", "work/SUB/DEEP", "work/TRAIL ", "dl-real", "outside"})
      fs::create_directory(r / d);
    write(r / "work/FILE.TXT", "inside");
    write(r / "work/Mixed Case.txt", "inside");
    write(r / "work/BACK\\SLASH", "a host name DOS cannot spell");
    write(r / "work/SUB/INNER.TXT", "inside");
    write(r / "work/TRAIL /X.TXT", "below a name with a trailing blank");
    write(r / "dl-real/IN.TXT", "inside");
    write(r / "outside/SECRET.TXT", "outside");
    fs::create_directory_symlink(r / "dl-real", r / "dl-link");
    fs::create_directory_symlink(r / "outside", r / "work/LINKDIR");
    fs::create_directory_symlink("..", r / "work/SUB/UP");
    fs::create_symlink(r / "outside/SECRET.TXT", r / "work/LINKFILE");
    fs::create_symlink(r / "work/FILE.TXT", r / "work/INLINK");
    fs::create_symlink(r / "nowhere", r / "work/DANGLING");
    fs::create_symlink("SELF", r / "work/SELF");
    fs::create_symlink("/dev/null", r / "dl-real/DEVLINK");
    if (::mkfifo((r / "work/PIPE").c_str(), 0600) != 0) fuzz::require(false, "a FIFO can be made");
    // A character device (the null device's numbers), where the machine lets
    // us make one.
    ::mknod((r / "work/NULLDEV").c_str(), S_IFCHR | 0600, makedev(1, 3));
    return r;
  }();
  return root;
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string dos_spelling(const fs::path& path) {
  std::string name = "C:" + path.string();
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}

// Checks an inside result: below `directory` (resolved), no link, every
// step a directory, the end a regular file or nothing.
bool sound_below(const std::string& path, const std::string& directory) {
  const std::string prefix = directory == "/" ? "/" : directory + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string step = directory == "/" ? "" : directory;
  std::size_t start = prefix.size();
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    fuzz::require(!component.empty() && component != "." && component != "..", "a plain path, each step a name");
    step += "/" + component;
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) {
      // Not there: nothing below it is either, and the file would be made here.
      return true;
    }
    if (slash == std::string::npos) return S_ISREG(st.st_mode);
    if (!S_ISDIR(st.st_mode)) return false;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size < 1) return 0;
  const fs::path& root = tree();
  const std::vector<std::string> transfer_paths = {
      "..\\DL-LINK", dos_spelling(root / "dl-link"), dos_spelling(root / "dl-real") + "\\",
      "..\\work\\..\\dl-real", "", "C:..\\DL-REAL", "SUB",
  };
  const std::string& transfer_path = transfer_paths[data[0] % transfer_paths.size()];
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);

  const fs::path previous = fs::current_path();
  fs::current_path(root / "work");
  const dos::AllowedPlaces places({transfer_path, "."});
  const dos::Placed placed = places.place(name);
  std::vector<std::string> allowed = {resolved((root / "work").string())};
  if (!transfer_path.empty()) allowed.push_back(resolved(dos::host_path(transfer_path)));
  fs::current_path(previous);

  if (placed.placement != dos::Placement::inside) {
    require(placed.host_path.empty(), "no path for a name refused");
    return 0;
  }
  const std::string& path = placed.host_path;
  require(!path.empty() && path[0] == '/', "an absolute host path");
  bool below_one = false;
  for (const std::string& directory : allowed)
    if (!directory.empty() && sound_below(path, directory)) below_one = true;
  require(below_one, "strictly below an allowed directory, no link on the way, a regular file or nothing");
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    require(S_ISREG(st.st_mode), "never a device, a FIFO, a directory or a link");
    require(resolved(path) == path, "the path is where it resolves");
  }
  require(dos::host_path(path) == path, "the file services open the path that was checked");
  return 0;
}
