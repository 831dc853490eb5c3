// The block checks of B/B+ packets: an 8-bit checksum that rotates before each
// byte and carries end-around, and a CRC-16 (polynomial 0x1021, most
// significant bit first, start 0xFFFF, no final inversion; the digits 1 to 9
// give 0x29B1). Both run in one 16-bit register.
#pragma once

#include <cstdint>

namespace kvlink {

// Sets the register to `value` and returns it.
std::uint16_t crc16_reset(std::uint16_t& crc, std::uint16_t value);
// Folds a byte into the register and returns the new value.
std::uint16_t crc16_update(std::uint16_t& crc, std::uint8_t byte);

// The checksum after folding `byte` into `sum` (both 0..255).
std::uint16_t checksum_fold(std::uint16_t sum, std::uint8_t byte);

}  // namespace kvlink
