// Where each selectable serial port sits: base I/O address, IRQ line,
// interrupt vector and the name shown on the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kvlink {

struct PortTableRow {
  std::uint16_t base_address;
  std::uint8_t irq_line;
  std::uint8_t vector;
  std::string_view name;
};

constexpr int kPortTableRows = 10;
// Rows 0..3 are the usual PC ports; rows 4..9 the third to eighth ports of
// machines with the extended serial address map.
extern std::array<PortTableRow, kPortTableRows> port_table;

// Gives one row another base address, IRQ line and vector; a zero argument
// leaves its column as it is, an index outside the table changes nothing.
void set_port_resources(std::uint8_t port_index, std::uint16_t base_address,
                        std::uint8_t irq_line, std::uint8_t vector);

}  // namespace kvlink
