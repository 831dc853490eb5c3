#include "platform/allowed_places.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/dos_files.h"

namespace platform::dos {

namespace {

// The absolute DOS name for `dos_name` seen from the host directory
// `current`, with "." and ".." taken away by name alone: ".." goes back over
// the component before it, never above the root. Nothing on the disk is
// followed, so a link on the way cannot move where ".." leads.
std::string absolute_name(const std::string& current, std::string_view dos_name) {
  const NameParts parts = split_name(dos_name);
  std::vector<std::string> path;
  if (!parts.rooted) path = split_name(current).components;
  for (const std::string& component : parts.components) {
    if (component == "..") {
      if (!path.empty()) path.pop_back();
    } else if (component != ".") {
      path.push_back(component);
    }
  }
  std::string name;
  for (const std::string& component : path) name += "/" + component;
  return name.empty() ? "/" : name;
}

// The host's spelling of an absolute name: each component as the disk has
// it, in its own case where only the case differs.
std::string spelled(const std::string& current, std::string_view dos_name) {
  return host_path(absolute_name(current, dos_name));
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// `path` below `directory`: the part after it, or none when it is not
// strictly below.
bool below(const std::string& path, const std::string& directory, std::string& rest) {
  const std::string prefix = directory == "/" ? "/" : directory + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  rest = path.substr(prefix.size());
  return true;
}

// Walks `rest` down from `directory` without following anything: every
// component on the way a directory, the last one a regular file or nothing.
Placed walk(const std::string& directory, const std::string& rest) {
  std::string path = directory == "/" ? "" : directory;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', start);
    const bool last = slash == std::string::npos;
    path += "/" + rest.substr(start, last ? std::string::npos : slash - start);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) break;  // not there (yet): its place decides
    if (S_ISLNK(st.st_mode)) return {Placement::through_link, {}};
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return {Placement::not_a_file, {}};
    if (last) break;
    start = slash + 1;
  }
  const std::string full = (directory == "/" ? "" : directory) + "/" + rest;
  // The file services read a name of their own form: a host path that they
  // would spell otherwise (a directory of the host with a backslash or a
  // trailing blank in its name) cannot be handed to them, so it is refused.
  if (host_path(full) != full) return {Placement::outside, {}};
  return {Placement::inside, full};
}

}  // namespace

AllowedPlaces::AllowedPlaces(const std::vector<std::string>& dos_directories)
    : current_(resolved(current_directory())) {
  for (const std::string& directory : dos_directories) {
    if (directory.empty()) continue;
    Place place{spelled(current_, directory), {}};
    place.resolved = resolved(place.named);
    if (!place.resolved.empty()) places_.push_back(place);
  }
}

Placed AllowedPlaces::place(std::string_view dos_name) const {
  if (current_.empty()) return {};
  const std::string path = spelled(current_, dos_name);
  Placed refusal;
  for (const Place& place : places_) {
    std::string rest;
    // The name may spell the directory as the user named it or as it is.
    if (!below(path, place.named, rest) && !below(path, place.resolved, rest)) continue;
    Placed placed = walk(place.resolved, rest);
    if (placed.placement == Placement::inside) return placed;
    if (refusal.placement == Placement::outside) refusal = placed;
  }
  // The name spells an allowed directory itself.
  for (const Place& place : places_)
    if (path == place.named || path == place.resolved) return {Placement::not_a_file, {}};
  return refusal;
}

}  // namespace platform::dos
