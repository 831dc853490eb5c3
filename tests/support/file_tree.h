// Every entry below a directory with what it holds, to tell that nothing in
// it changed: a file's bytes, where a link points (links are not followed),
// "(directory)" or "(other)" for a FIFO, a device or a socket.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace testing_support {

inline std::map<std::string, std::string> file_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[key] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[key] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (it->is_directory()) {
      out[key] = "(directory)";
    } else {
      out[key] = "(other)";
    }
  }
  return out;
}

}  // namespace testing_support
