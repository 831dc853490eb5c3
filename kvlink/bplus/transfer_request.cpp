/*
 * Takes the file name out of a transfer request's body and, separately, puts a transfer path in
 * front of a name, keeping no state between calls.
 */
#include "kvlink/bplus/transfer_request.h"

#include <algorithm>

#include "kvlink/toolkit/text.h"

namespace kvlink {

std::string request_file_name(const std::uint8_t* body, std::size_t length) {
  // Without this, a shorter body would put `begin` past the end std::find stops at.
  if (length <= static_cast<std::size_t>(request_byte::kName)) return {};
  const auto* begin = reinterpret_cast<const char*>(body) + request_byte::kName;
  const auto* end = std::find(begin, reinterpret_cast<const char*>(body) + length, '\0');
  const auto size = std::min(static_cast<std::size_t>(end - begin), kMaxFileName);
  return toolkit::upper_case(std::string_view(begin, size));
}

std::string joined_name(std::string_view transfer_path, std::string_view name) {
  // The empty-path test also keeps back() below valid.
  if (transfer_path.empty() || name.find_first_of(":\\") != std::string_view::npos) return std::string(name);
  std::string joined(transfer_path);
  // "C:" gives "C:A.TXT"; "C:\IN" gives "C:\IN\A.TXT".
  if (joined.back() != '\\' && joined.back() != ':') joined += '\\';
  joined += name;
  return joined;
}

}  // namespace kvlink
