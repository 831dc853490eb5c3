// Result codes of the port layer and their texts. Every port operation that
// can fail sets its layer's `port_error` (port_layer.h) to 0 first and
// leaves its outcome there.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvlink {

// The codes the port layer itself produces.
namespace port_code {
constexpr std::uint16_t kSuccess = 0;
constexpr std::uint16_t kInsufficientMemory = 2900;
constexpr std::uint16_t kNoSlots = 2911;
constexpr std::uint16_t kOutOfRangePort = 8900;
constexpr std::uint16_t kOutOfRange = 8901;
constexpr std::uint16_t kTransmitOverflow = 8903;
constexpr std::uint16_t kBadSpeed = 8904;
constexpr std::uint16_t kInvalidArgument = 8905;
constexpr std::uint16_t kNoUart = 8914;
constexpr std::uint16_t kGetFailed = 9900;
constexpr std::uint16_t kTimedOut = 9901;
}  // namespace port_code

// The text for a result code; "Unknown error code" for a code without one.
std::string_view error_text(std::uint16_t code);

}  // namespace kvlink
