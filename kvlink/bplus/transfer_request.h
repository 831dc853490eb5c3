// The host's transfer request (a T packet with the direction, the file type
// and the file name) and the local name formed from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvlink {

// Bytes of the request's body.
namespace request_byte {
constexpr int kDirection = 1;  // 'D' download, 'U' upload
constexpr int kFileType = 2;   // 'A' ASCII, 'B' binary
constexpr int kName = 3;       // the name, to the end or the first NUL
}  // namespace request_byte

// A name holds at most this many characters; further ones are dropped.
constexpr std::size_t kMaxFileName = 255;

// The file name of a request body of `length` bytes (type byte included):
// the bytes from the name's place to the end or before the first NUL, ASCII
// letters upper-cased (other bytes, those above 0x7F among them, as they
// come), cut to kMaxFileName.
std::string request_file_name(const std::uint8_t* body, std::size_t length);

// `name` with the transfer path in front, joined by '\' unless the path
// already ends in '\' or ':'; the name alone when the path is empty or the
// name holds ':' or '\' (a name of the host's own place). The joined name
// is not cut: the transfer path may be as long as the host's paths, and a
// cut name would be another file.
std::string joined_name(std::string_view transfer_path, std::string_view name);

}  // namespace kvlink
