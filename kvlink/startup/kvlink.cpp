/*
 * Builds the shared state of one run and ends the process, cleaning up first.
 */
#include "kvlink/startup/kvlink.h"

#include <cstdlib>

#include "kvlink/startup/startup.h"

namespace kvlink {

Kvlink::Kvlink(platform::Pc& emulated_pc, platform::Video& video, platform::Display* shown_on)
    : pc(emulated_pc),
      port_layer(emulated_pc),
      display(shown_on),
      toolkit(emulated_pc, video, shown_on),
      clock_hook(emulated_pc, toolkit.screen, clock),
      terminal_area(*this) {}

void Kvlink::end(int code) {
  // Must come before end_process, which never returns; does nothing until init_screen has taken
  // the screen.
  exit_handler(*this);
  end_process(code);
  std::abort();  // end_process must not return
}

void Kvlink::default_end_process(int code) { std::exit(code); }

}  // namespace kvlink
