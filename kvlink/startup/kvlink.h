// One run of KVLINK: every single-instance piece of state its parts share,
// owned by the program's entry and handed to every operation. Tests build
// one around an emulated PC of their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvlink/bplus/link_state.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/startup/clock.h"
#include "kvlink/startup/colors.h"
#include "kvlink/startup/settings.h"
#include "kvlink/status/screen_status_window.h"
#include "kvlink/terminal/escape_parser.h"
#include "kvlink/terminal/terminal_area.h"
#include "kvlink/toolkit/window.h"
#include "platform/exit_hooks.h"

namespace platform {
class Display;
class Pc;
class Video;
}  // namespace platform

namespace kvlink {

// What init_screen takes from the screen and exit_handler gives back.
struct SavedScreen {
  bool taken = false;
  toolkit::SavedRectangle contents;
  toolkit::CursorState cursor;
  std::uint8_t text_attribute = 0x07;
};

struct Kvlink {
  // `display` shows the video on the real terminal; null without one.
  Kvlink(platform::Pc& emulated_pc, platform::Video& video, platform::Display* display);
  Kvlink(const Kvlink&) = delete;
  Kvlink& operator=(const Kvlink&) = delete;

  platform::Pc& pc;
  // The port layer on this machine: its table, slots and `port_error`.
  // Declared before the port, which closes before it.
  PortLayer port_layer;
  platform::Display* display;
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
  toolkit::Toolkit toolkit;
  BottomClock clock;
  ClockHook clock_hook;
  TerminalState terminal;
  TerminalArea terminal_area;
  LinkState link;
  ScreenStatusWindow status_window{toolkit, colors, settings, port};
  SavedScreen saved_screen;
  // exit_handler on every way out once the screen is taken, signals included.
  platform::ExitHookRegistration exit_hook;

  // Ends the program with `code`, giving back what it took first.
  [[noreturn]] void end(int code);

  [[noreturn]] static void default_end_process(int code);
};

}  // namespace kvlink
