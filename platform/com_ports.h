// The emulated PC's serial ports: a UART at each of the ten addresses the
// programs know, each backed by the host device that the environment
// variable of its COM name names:
//
//     COMn=LINE[,OPTION...]     options: unpaced, uart=8250a|8250b|16550|16550a, irq=N,
//                               speed=BPS
//     COMn_OPTIONS=OPTION[,OPTION...]   added before COMn's own options
//
// LINE is a device's path (locked against other openers: see device_lock.h),
// stdio (the process's standard input and output, as a terminal program
// hands them to a transfer program it starts; the console's output then goes
// to standard error), tcp:HOST:PORT or telnet:HOST:PORT (a connection).
//
// Both addresses named COM3 share COM3, likewise COM4. An address whose
// variable is unset, or whose device is missing or cannot be opened, is an
// empty bus; the platform says once on the error stream what to set. A
// device is opened the first time a program touches its UART's registers,
// never otherwise, and the UART then starts with the device's settings. On
// every way out of the program each device opened gets its settings back
// (see tty_line.h): the ports' step on the exit path, registered with the
// machine, runs after the program's own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_hooks.h"
#include "platform/uart.h"

namespace platform {

class Pc;

struct ComPortAddress {
  std::uint16_t base;
  int irq;
  const char* name;
};

// Where the UARTs are, with the IRQ lines they raise unless their setting
// names another (`irq=N`, as a card's jumper sets it).
inline constexpr std::array<ComPortAddress, 10> kComPortAddresses{{
    {0x3F8, 4, "COM1"},
    {0x2F8, 3, "COM2"},
    {0x3E8, 4, "COM3"},
    {0x2E8, 3, "COM4"},
    {0x3220, 3, "COM3"},
    {0x3228, 3, "COM4"},
    {0x4220, 3, "COM5"},
    {0x4228, 3, "COM6"},
    {0x5220, 3, "COM7"},
    {0x5228, 3, "COM8"},
}};

// What stands behind a COM port.
enum class LineKind {
  device,  // a serial device or a pseudo-terminal, by its path
  stdio,   // the process's standard input and output
  tcp,     // a TCP connection, raw
  telnet,  // a TCP connection speaking telnet
};

// One COMn variable, taken apart.
struct PortSetting {
  LineKind kind = LineKind::device;
  std::string path;  // as written: the device's path, "stdio", "tcp:HOST:PORT", ...
  std::string host;  // tcp and telnet
  std::string port;
  UartType type = UartType::k16550A;
  bool paced = true;
  std::optional<int> irq;  // 3..15; none: the address's own
  std::int32_t speed = 0;  // speed=: the line's rate whatever the divisor; 0: the divisor's
};

// Null, with the reason in `error`, for a setting that makes no sense.
std::optional<PortSetting> parse_port_setting(std::string_view text, std::string& error);

class ComPorts {
 public:
  // Reads COM1..COM8 from the environment, now and only now.
  ComPorts();
  // The settings by COM name ("COM1" -> "PATH[,OPTION...]") in place of the
  // environment; a name that is missing is unset.
  explicit ComPorts(std::map<std::string, std::string> settings);
  ~ComPorts();
  ComPorts(const ComPorts&) = delete;
  ComPorts& operator=(const ComPorts&) = delete;

  // Puts all ten UARTs on the machine's bus. Declare the ports after the
  // machine: they are gone before it, and it must not run once they are.
  void attach_all(Pc& pc);
  // Whether a port is set to the standard input and output, whose console
  // output must then go elsewhere.
  bool uses_stdio() const;

 private:
  class Port;
  // Says `text` on the error stream, once for each COM name.
  void tell_once(Pc& pc, const std::string& name, const std::string& text);
  static void give_back(void* self);
  static void give_back_now(void* self);

  std::map<std::string, std::string> settings_;
  std::set<std::string> told_;
  bool stdio_taken_ = false;
  std::vector<std::unique_ptr<Port>> ports_;
  ExitHookRegistration exit_hook_{{give_back, nullptr, nullptr, this, give_back_now}};
};

}  // namespace platform
