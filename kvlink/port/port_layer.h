// The port layer's run context: the machine it drives, the port table, the
// four port slots and `port_error`. Every operation of the port layer and
// the tick timers reaches its machine through it, so two of them in one
// process (two machines in a test) never see each other's ports.
#pragma once

#include <array>
#include <cstdint>

#include "kvlink/port/port_table.h"
#include "platform/exit_hooks.h"

namespace platform {
class Pc;
}

namespace kvlink {

constexpr int kPortSlots = 4;

struct PortRecord;
struct PortLayer;

// An open port's place. The slot is also its interrupt entry's context: the
// entry finds its port record here.
struct PortSlot {
  PortLayer* layer = nullptr;
  PortRecord* record = nullptr;
  bool used = false;
};

// Built and ended with the port operations (com_port.cpp).
struct PortLayer {
  explicit PortLayer(platform::Pc& emulated_pc);
  // Any port still open is closed as at program end.
  ~PortLayer();
  PortLayer(const PortLayer&) = delete;
  PortLayer& operator=(const PortLayer&) = delete;

  platform::Pc& pc;
  // Every port operation that can fail sets it to 0 first and leaves its
  // outcome there (see port_errors.h).
  std::uint16_t port_error = 0;
  std::array<PortTableRow, kPortTableRows> port_table = kPortTable;
  std::array<PortSlot, kPortSlots> slots{};
  // The close at program end, on the platform's exit path; registered when
  // the first port opens.
  platform::ExitHookRegistration end_step;
};

// The port layer's end-of-program step: closes every port still open as
// `close` with drop DTR does, without freeing anything.
void close_ports_at_end(PortLayer& layer);

}  // namespace kvlink
