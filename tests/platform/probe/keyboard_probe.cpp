// Polls the emulated PC's keyboard on the controlling terminal and prints
// each key word in hexadecimal, one a line, until it is ended.
#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

int main() {
  platform::HostClock clock;
  platform::Console console;
  platform::Keyboard keyboard(platform::open_terminal_keys());
  platform::Pc pc(clock, console, keyboard);
  pc.bios_key_ready();
  console.write_out("ready\n");
  for (;;) {
    if (pc.bios_key_ready()) console.printf_out("%04x\n", pc.bios_read_key());
  }
}
