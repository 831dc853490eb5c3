// The file name of any transfer request, formed as kvlink forms it (the
// request's bytes, upper-cased, joined to a transfer directory) and placed
// among the allowed directories: the transfer directory (reached through a
// link of its own) and the current directory. A name found inside resolves
// to a path below one of them, with no "." or ".." left, no link on its way,
// and one that the file services open as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvlink/bplus/transfer_request.h"
#include "platform/allowed_places.h"
#include "platform/dos_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// dl/ with a link dl-link to it (the transfer directory), and beside it
// outside/, which a link in dl/ leads to.
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path r = fuzz::scratch_directory();
    fs::create_directories(r / "dl" / "SUB");
    fs::create_directories(r / "outside");
    fs::create_directory_symlink(r / "dl", r / "dl-link");
    fs::create_directory_symlink(r / "outside", r / "dl" / "AWAY");
    return r;
  }();
  return root;
}

bool has_dot_component(const std::string& path) {
  for (std::size_t at = 0; (at = path.find('/', at)) != std::string::npos; ++at) {
    const std::string rest = path.substr(at + 1);
    for (const char* dot : {".", ".."})
      if (rest == dot || rest.rfind(std::string(dot) + "/", 0) == 0) return true;
  }
  return false;
}

// The deepest part of `path` that exists, resolved, is that part itself:
// no link on the way to it.
bool no_link_on_the_way(std::string path) {
  for (;;) {
    std::error_code error;
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found) {
      const fs::path real = fs::canonical(path, error);
      return !error && real.string() == path;
    }
    const std::size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos) return true;
    path.resize(slash);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const fs::path& root = tree();
  std::string body = "TDB";
  body.append(reinterpret_cast<const char*>(data), size);
  const std::string name = kvlink::request_file_name(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  require(name.size() <= kvlink::kMaxFileName, "a name that fits");
  const std::string transfer = "C:" + (root / "dl-link").string();
  const std::string joined = kvlink::joined_name(transfer, name);

  const platform::dos::AllowedPlaces places({transfer, "."});
  const platform::dos::Placed placed = places.place(joined);
  if (placed.placement != platform::dos::Placement::inside) return 0;

  const std::string& path = placed.host_path;
  const std::string dl = fs::canonical(root / "dl").string() + "/";
  const std::string current = fs::canonical(fs::current_path()).string() + "/";
  require(path.rfind(dl, 0) == 0 || path.rfind(current, 0) == 0, "below an allowed directory");
  require(path.size() > dl.size() || path.rfind(current, 0) == 0, "not the directory itself");
  require(!has_dot_component(path), "no . or .. left");
  const std::string outside = fs::canonical(root / "outside").string() + "/";
  if (outside.rfind(current, 0) != 0) require(path.rfind(outside, 0) != 0, "not outside");
  require(no_link_on_the_way(path), "no link on the way");
  require(platform::dos::host_path(path) == path, "opened as it stands");
  return 0;
}
