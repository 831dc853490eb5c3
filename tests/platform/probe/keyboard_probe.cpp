// Polls the emulated PC's keyboard on the controlling terminal and prints
// each key word in hexadecimal, one a line, until it is ended.
#include <cstdio>

#include "platform/machine.h"

int main() {
  platform::Machine machine;
  platform::Pc& pc = machine.pc();
  platform::Console& console = machine.console();
  pc.bios_key_ready();
  console.write_out("ready\n");
  for (;;) {
    if (pc.bios_key_ready()) console.printf_out("%04x\n", pc.bios_read_key());
  }
}
