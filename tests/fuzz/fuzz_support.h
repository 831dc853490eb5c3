// What the fuzz targets share: a broken property stops the run loudly, so
// that the fuzzer keeps the input that broke it (with a trap, not abort:
// the platform's exit path takes SIGABRT for itself once a port opens); a scratch directory of the
// whole fuzzing run for targets that need real files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline void require(bool ok, const char* property) {
  if (ok) return;
  std::fprintf(stderr, "\nproperty broken: %s\n", property);
  __builtin_trap();
}

// The input bytes from `from` on, at most `limit` of them and none past the
// first NUL: a data field as the packet reader hands it over.
inline std::string field_of(const std::uint8_t* data, std::size_t size, std::size_t from,
                            std::size_t limit) {
  std::string field;
  for (std::size_t i = from; i < size && data[i] != 0 && field.size() < limit; ++i)
    field.push_back(static_cast<char>(data[i]));
  return field;
}

// An empty directory of this process's own, removed when the process ends
// normally; the path is absolute, so the fuzzer's own relative paths keep
// their meaning.
inline const std::filesystem::path& scratch_directory();

inline void remove_scratch_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_directory(), ignored);
}

inline const std::filesystem::path& scratch_directory() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pctarpon-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) require(false, "a scratch directory can be made");
    return std::filesystem::path(pattern);
  }();
  // Registered once the path is made, so that it runs before the path is
  // destroyed.
  [[maybe_unused]] static const int removal = std::atexit(remove_scratch_directory);
  return path;
}

}  // namespace fuzz
