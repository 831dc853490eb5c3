// Finding out what kind of UART sits at an address, and its FIFO switch.
#pragma once

#include <cstdint>

namespace kvlink {

struct PortLayer;

namespace uart_type {
constexpr int kNone = 0;
constexpr int k8250A = 1;
constexpr int k8250B = 2;  // also the 16450
constexpr int k16550 = 3;
constexpr int k16550A = 4;
}  // namespace uart_type

// True when something at `base_address` answers like a UART: the unused
// identification bits read 0 and the interrupt enable register holds a 0.
bool uart_present(PortLayer& layer, std::uint16_t base_address);
// The UART type (see uart_type); with the presence test, 0 when none is there.
int detect_uart(PortLayer& layer, std::uint16_t base_address, bool with_presence_test);
// Switches the FIFOs on with the receive trigger level at or below
// `trigger_level` bytes (1, 4, 8 or 14), or off.
void set_fifo(PortLayer& layer, std::uint16_t base_address, bool on, int trigger_level);

}  // namespace kvlink
