// Where each selectable serial port sits: base I/O address, IRQ line,
// interrupt vector and the name shown on the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kvlink {

struct PortLayer;

struct PortTableRow {
  std::uint16_t base_address;
  std::uint8_t irq_line;
  std::uint8_t vector;
  std::string_view name;
  bool operator==(const PortTableRow&) const = default;
};

constexpr int kPortTableRows = 10;
// The table as a port layer starts with it. Rows 0..3 are the usual PC
// ports; rows 4..9 the third to eighth ports of machines with the extended
// serial address map.
inline constexpr std::array<PortTableRow, kPortTableRows> kPortTable = {{
    {0x3F8, 4, 0x0C, "COM1"},
    {0x2F8, 3, 0x0B, "COM2"},
    {0x3E8, 4, 0x0C, "COM3"},
    {0x2E8, 3, 0x0B, "COM4"},
    {0x3220, 3, 0x0B, "COM3"},
    {0x3228, 3, 0x0B, "COM4"},
    {0x4220, 3, 0x0B, "COM5"},
    {0x4228, 3, 0x0B, "COM6"},
    {0x5220, 3, 0x0B, "COM7"},
    {0x5228, 3, 0x0B, "COM8"},
}};

// Gives one row of the layer's table another base address, IRQ line and
// vector; a zero argument leaves its column as it is, an index outside the
// table changes nothing.
void set_port_resources(PortLayer& layer, std::uint8_t port_index, std::uint16_t base_address,
                        std::uint8_t irq_line, std::uint8_t vector);

}  // namespace kvlink
