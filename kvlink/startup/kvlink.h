// One run of KVLINK: every single-instance piece of state its parts share,
// owned by the program's entry and handed to every operation. Tests build
// one around an emulated PC of their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/startup/colors.h"
#include "kvlink/startup/settings.h"

namespace platform {
class Pc;
}

namespace kvlink {

struct Kvlink {
  explicit Kvlink(platform::Pc& emulated_pc) : pc(emulated_pc), port_layer(emulated_pc) {}
  Kvlink(const Kvlink&) = delete;
  Kvlink& operator=(const Kvlink&) = delete;

  platform::Pc& pc;
  // The port layer on this machine: its table, slots and `port_error`.
  // Declared before the port, which closes before it.
  PortLayer port_layer;
  // Ends the process; tests replace it to catch the exit code.
  void (*end_process)(int code) = default_end_process;  // must not return

  // The program's arguments (without its name) and the environment
  // variables it reads (KVPORT, DSZPORT, KVPATH); a missing one is unset.
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::string environment_value(const std::string& name) const {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
  }

  Settings settings;
  ColorTable colors;
  std::unique_ptr<ComPort> port;

  // Ends the program with `code`, giving back what it took first.
  [[noreturn]] void end(int code);

  [[noreturn]] static void default_end_process(int code);
};

}  // namespace kvlink
