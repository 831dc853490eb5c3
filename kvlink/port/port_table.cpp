/*
 * Overrides columns of one row in a layer's own copy of the port table; the constant kPortTable
 * stays as it is.
 */
#include "kvlink/port/port_table.h"

#include "kvlink/port/port_layer.h"

namespace kvlink {

void set_port_resources(PortLayer& layer, std::uint8_t port_index, std::uint16_t base_address,
                        std::uint8_t irq_line, std::uint8_t vector) {
  if (port_index >= kPortTableRows) return;
  PortTableRow& row = layer.port_table[port_index];
  // 0 means "keep", so no column can be set to 0 here.
  if (base_address != 0) row.base_address = base_address;
  if (irq_line != 0) row.irq_line = irq_line;
  if (vector != 0) row.vector = vector;
}

}  // namespace kvlink
