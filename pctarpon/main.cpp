// PCTARPON: sends or receives a batch of files over a serial line.
#include <string>
#include <vector>

#include "platform/machine.h"
#include "pctarpon/command_line.h"
#include "pctarpon/tarpon.h"

int main(int argc, char** argv) {
  // COM1 and COM2 (and the rest) on the host devices the environment names.
  // Keys come from the terminal; nothing is drawn on it (the log is the
  // console's), so its description is not read.
  platform::MachineOptions options;
  options.terminal_screen = false;
  platform::Machine machine(options);
  pctarpon::Tarpon tarpon(machine.pc());
  pctarpon::program_entry(tarpon, std::vector<std::string>(argv + 1, argv + argc));
}
