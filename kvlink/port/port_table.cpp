#include "kvlink/port/port_table.h"

namespace kvlink {

std::array<PortTableRow, kPortTableRows> port_table = {{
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

void set_port_resources(std::uint8_t port_index, std::uint16_t base_address,
                        std::uint8_t irq_line, std::uint8_t vector) {
  if (port_index >= kPortTableRows) return;
  PortTableRow& row = port_table[port_index];
  if (base_address != 0) row.base_address = base_address;
  if (irq_line != 0) row.irq_line = irq_line;
  if (vector != 0) row.vector = vector;
}

}  // namespace kvlink
