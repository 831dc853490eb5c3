// The machine a program runs on: the host's clock, the console on standard
// output and error, the keyboard on the controlling terminal, the text video
// with its display on the same terminal, the timer tick, and the COM ports
// backed by the host devices that the environment names. A program's
// main builds one and hands its Pc to the program's run context.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/video.h"

namespace platform {

struct MachineOptions {
  // No keys from the controlling terminal, so no key ever waits, and no
  // drawing on it: for a program that must not take over a terminal (a
  // benchmark, a probe).
  MachineOptions& without_terminal() {
    terminal_keyboard = false;
    terminal_screen = false;
    return *this;
  }
  // COM settings by name ("COM1" -> "PATH[,OPTION...]") in place of the
  // environment's.
  MachineOptions& with_com_settings(std::map<std::string, std::string> settings) {
    com_settings = std::move(settings);
    return *this;
  }

  bool terminal_keyboard = true;
  bool terminal_screen = true;
  std::optional<std::map<std::string, std::string>> com_settings;
};

class Machine {
 public:
  explicit Machine(const MachineOptions& options = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Pc& pc() { return pc_; }
  HostClock& clock() { return clock_; }
  Console& console() { return console_; }
  Keyboard& keyboard() { return keyboard_; }
  Video& video() { return video_; }
  Display& display() { return display_; }

 private:
  // In this order: the ports and the display go before the machine they are
  // attached to.
  HostClock clock_;
  Console console_;
  Keyboard keyboard_;
  Pc pc_;
  Video video_;
  Display display_;
  ComPorts com_ports_;
};

// A machine on the simulated clock, for tests and benchmarks that run a
// program in process: no terminal (the video is kept, nothing drawn) and no
// COM ports of its own (a test puts its UARTs on in-memory lines), keys
// only from `keys` when given.
struct SimulatedMachine {
  explicit SimulatedMachine(std::unique_ptr<KeySource> keys = nullptr) : keyboard(std::move(keys)) {
    pc.attach(display);
  }
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  SimulatedClock clock;
  Console console;
  Keyboard keyboard;
  Pc pc{clock, console, keyboard};
  Video video;
  Display display{video, clock, nullptr};
};

}  // namespace platform
