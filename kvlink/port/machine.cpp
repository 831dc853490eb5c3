#include "kvlink/port/machine.h"

#include <cstdlib>

#include "kvlink/port/com_port.h"
#include "platform/pc.h"

namespace kvlink {

namespace {

platform::Pc* bound = nullptr;

}  // namespace

void set_machine(platform::Pc* pc) {
  if (bound != nullptr && bound != pc) close_ports_at_end();
  bound = pc;
}

platform::Pc& machine() {
  if (bound == nullptr) std::abort();  // a program error: nothing to run on
  return *bound;
}

bool machine_bound() { return bound != nullptr; }

}  // namespace kvlink
