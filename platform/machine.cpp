#include "platform/machine.h"

#include <cstdlib>

namespace platform {

Machine::Machine(const MachineOptions& options)
    : keyboard_(options.terminal_keyboard ? open_terminal_keys() : nullptr),
      pc_(clock_, console_, keyboard_),
      display_(video_, clock_, options.terminal_screen ? open_terminal_port() : nullptr),
      com_ports_(options.com_settings ? ComPorts(*options.com_settings) : ComPorts()) {
  pc_.attach(display_);
  if (const char* text_file = std::getenv("SCREEN_TEXT"); text_file != nullptr && *text_file != '\0')
    display_.set_text_file(text_file);
  com_ports_.attach_all(pc_);
  // Standard output is the line: the console writes where a terminal
  // program that starts us shows it, standard error.
  if (com_ports_.uses_stdio()) console_.send_output_to_error();
}

}  // namespace platform
