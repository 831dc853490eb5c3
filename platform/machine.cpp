#include "platform/machine.h"

namespace platform {

Machine::Machine(const MachineOptions& options)
    : keyboard_(options.terminal_keyboard ? open_terminal_keys() : nullptr),
      pc_(clock_, console_, keyboard_),
      com_ports_(options.com_settings ? ComPorts(*options.com_settings) : ComPorts()) {
  com_ports_.attach_all(pc_);
}

}  // namespace platform
