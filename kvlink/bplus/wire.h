// The bytes of the B/B+ protocol on the serial line.
#pragma once

#include <cstdint>

namespace kvlink::wire {

constexpr std::uint8_t kEtx = 0x03;  // ends the body of a packet
constexpr std::uint8_t kEnq = 0x05;  // the host: reset or repeat the last acknowledgement; we: resync
constexpr std::uint8_t kDle = 0x10;  // starts a packet, an acknowledgement, a wait signal or an escape
constexpr std::uint8_t kNak = 0x15;  // negative acknowledgement, alone
constexpr std::uint8_t kPacket = 'B';       // after DLE: a packet follows
constexpr std::uint8_t kWaitSignal = ';';   // after DLE: the sender is busy
constexpr std::uint8_t kFirstDigit = '0';   // after DLE: '0'..'9' acknowledge that packet

constexpr bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

}  // namespace kvlink::wire
