// The B+ transport parameters: our + packet, and the line-speed defaults of
// what we offer.
#pragma once

#include <array>
#include <cstdint>

namespace kvlink {

struct LinkState;

// The body of our + packet, type byte included.
constexpr std::uint16_t kPlusPacketBytes = 18;
using PlusPacket = std::array<std::uint8_t, kPlusPacketBytes>;

// Our + packet for the link's block size offer and escape mask.
PlusPacket our_plus_packet(const LinkState& link);

// `block_units` and `status_interval` for a line speed in bit/s.
void set_line_speed_defaults(LinkState& link, std::int32_t line_speed);

}  // namespace kvlink
