// PCTARPON: sends or receives a batch of files over a serial line.
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "pctarpon/command_line.h"
#include "pctarpon/tarpon.h"

int main(int argc, char** argv) {
  platform::HostClock clock;
  platform::Console console;
  platform::Keyboard keyboard(platform::open_terminal_keys());
  platform::Pc pc(clock, console, keyboard);

  // COM1 and COM2 (and the rest) on the host devices the environment names.
  platform::ComPorts com_ports;
  com_ports.attach_all(pc);

  pctarpon::Tarpon tarpon(pc);
  pctarpon::program_entry(tarpon, std::vector<std::string>(argv + 1, argv + argc));
}
