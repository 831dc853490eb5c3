/*
 * Connects the COM addresses of the emulated PC to real lines: a device, a TCP or telnet
 * connection, or standard input and output. Settings are collected at construction and attach_all
 * puts a port on the bus for each address, but a setting is parsed for use and its line opened
 * only at the first register access. That access builds a UART on the line and attaches the port
 * to the PC, after which register accesses and timing calls pass through to the UART. Ports share
 * the settings, the record of names already complained about and the claim on standard input and
 * output through their owner.
 */
#include "platform/com_ports.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/console.h"
#include "platform/device_lock.h"
#include "platform/pc.h"
#include "platform/stdio_line.h"
#include "platform/tcp_line.h"
#include "platform/tty_line.h"

namespace platform {

namespace {

constexpr std::uint16_t kRegisters = 8;

// Shown for an unknown option, so it has to follow what parse_port_setting accepts.
constexpr const char* kOptionsHelp =
    "options: unpaced, uart=8250a|8250b|16550|16550a, irq=N, speed=BPS";

// The rates speed= takes: those of today's serial devices and cables.
constexpr std::int32_t kFixedSpeeds[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                         38400, 57600, 115200, 230400, 460800, 921600};

// IRQ 0 and 1 belong to the timer and the keyboard, 2 to the cascade of the
// second controller; a UART can be jumpered to any other line.
constexpr int kLowestIrq = 3;
constexpr int kHighestIrq = 15;

// Compares without regard to case, so "IRQ=5" works like "irq=5". The casts matter because tolower
// is undefined for negative char values other than EOF.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A decimal number of at most `digits` digits, or none.
std::optional<std::int32_t> decimal(std::string_view text, size_t digits) {
  // The length limit also keeps n from overflowing: callers allow at most 7 digits, so 9999999 is
  // the largest result. Leading zeros count as digits.
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A decimal IRQ line in range, or none.
std::optional<int> irq_number(std::string_view text) {
  // Two digits are enough for 15; "05" gives 5, but "005" is refused for its length.
  const std::optional<std::int32_t> n = decimal(text, 2);
  if (!n || *n < kLowestIrq || *n > kHighestIrq) return std::nullopt;
  return *n;
}

// "tcp:HOST:PORT" or "telnet:HOST:PORT" (an IPv6 address in brackets).
bool parse_address(std::string_view text, PortSetting& setting, std::string& error) {
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  // The caller has already checked for one of the two prefixes, so whatever is not tcp is telnet.
  setting.kind = kind == "tcp" ? LineKind::tcp : LineKind::telnet;
  std::string_view rest = text.substr(colon + 1);
  // The last colon separates the port, as the address itself may contain colons.
  size_t port_colon = rest.rfind(':');
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    // The port colon must directly follow the bracket. In "[::1]:23" the bracket is at 4 and the
    // colon at 5; in "[::1]" the last colon is at 2, inside the address, so no port is found and
    // the general error below results.
    if (close == std::string_view::npos || close + 1 != port_colon) port_colon = std::string_view::npos;
    else setting.host = std::string(rest.substr(1, close - 1));
  } else if (port_colon != std::string_view::npos) {
    setting.host = std::string(rest.substr(0, port_colon));
    // Without brackets "::1:23" would split into host "::1" and port 23, though it could equally
    // be one whole address, so it is refused.
    if (setting.host.find(':') != std::string::npos) {
      error = "an IPv6 address goes in brackets: " + std::string(kind) + ":[ADDRESS]:PORT";
      return false;
    }
  }
  const std::optional<std::int32_t> port =
      port_colon == std::string_view::npos ? std::nullopt : decimal(rest.substr(port_colon + 1), 5);
  if (setting.host.empty() || !port || *port < 1 || *port > 65535) {
    error = "not " + std::string(kind) + ":HOST:PORT (a host name or address and a port number)";
    return false;
  }
  // Converting back from the number drops leading zeros: "00023" becomes "23".
  setting.port = std::to_string(*port);
  return true;
}

}  // namespace

// Splits PATH[,OPTION...] at the commas and returns none, with the reason in `error`, at the first
// bad part. Options apply from left to right, so a repeated one overrides the earlier value. The
// path and its "stdio", "tcp:" and "telnet:" forms are case-sensitive, unlike option names.
std::optional<PortSetting> parse_port_setting(std::string_view text, std::string& error) {
  PortSetting setting;
  size_t comma = text.find(',');
  setting.path = std::string(text.substr(0, comma));
  if (setting.path.empty()) {
    error = "no device path";
    return std::nullopt;
  }
  if (setting.path == "stdio") setting.kind = LineKind::stdio;
  if (setting.path.starts_with("tcp:") || setting.path.starts_with("telnet:"))
    if (!parse_address(setting.path, setting, error)) return std::nullopt;
  while (comma != std::string_view::npos) {
    text.remove_prefix(comma + 1);
    // The position is relative to the shortened text. After a trailing comma the option is empty,
    // which ends as an unknown option.
    comma = text.find(',');
    const std::string_view option = text.substr(0, comma);
    static constexpr std::pair<const char*, UartType> kTypes[] = {
        {"uart=8250a", UartType::k8250A},
        {"uart=8250b", UartType::k8250B},
        {"uart=16550", UartType::k16550},
        {"uart=16550a", UartType::k16550A},
    };
    bool known = false;
    if (same_text(option, "unpaced")) {
      setting.paced = false;
      known = true;
    }
    for (const auto& [name, type] : kTypes)
      if (same_text(option, name)) {
        setting.type = type;
        known = true;
      }
    // A bare "irq=" has no value and falls through to the unknown option error; "speed=" below
    // does the same.
    if (option.size() > 4 && same_text(option.substr(0, 4), "irq=")) {
      const std::optional<int> irq = irq_number(option.substr(4));
      if (!irq) {
        error = "IRQ \"" + std::string(option.substr(4)) + "\" is not a line from " +
                std::to_string(kLowestIrq) + " to " + std::to_string(kHighestIrq);
        return std::nullopt;
      }
      setting.irq = irq;
      known = true;
    }
    if (option.size() > 6 && same_text(option.substr(0, 6), "speed=")) {
      const std::optional<std::int32_t> speed = decimal(option.substr(6), 7);
      if (!speed || std::find(std::begin(kFixedSpeeds), std::end(kFixedSpeeds), *speed) ==
                        std::end(kFixedSpeeds)) {
        // These rates are written out by hand and must match kFixedSpeeds.
        error = "speed \"" + std::string(option.substr(6)) + "\" is not one of 300, 600, 1200, "
                "2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600";
        return std::nullopt;
      }
      setting.speed = *speed;
      known = true;
    }
    if (!known) {
      error = "unknown option \"" + std::string(option) + "\" (" + kOptionsHelp + ")";
      return std::nullopt;
    }
  }
  return setting;
}

// One address on the bus. Until a program touches its registers it is
// nothing; then it opens its device or stays an empty bus for good.
class ComPorts::Port final : public IoDevice {
 public:
  Port(ComPorts& owner, Pc& pc, const ComPortAddress& address, int source)
      : owner_(owner), pc_(pc), address_(address), source_(source) {}

  std::uint8_t io_read(std::uint16_t offset) override {
    touch();
    // With no UART behind the address, a read gives all ones and a write is dropped.
    return uart_ ? uart_->io_read(offset) : 0xFF;
  }
  void io_write(std::uint16_t offset, std::uint8_t value) override {
    touch();
    if (uart_) uart_->io_write(offset, value);
  }
  bool service_host(Micros now) override { return uart_ && uart_->service_host(now); }
  bool catch_up(Micros now) override { return uart_ && uart_->catch_up(now); }
  Micros next_event() const override { return uart_ ? uart_->next_event() : kNever; }
  bool tells_events() const override { return uart_ != nullptr; }
  Micros next_deadline() const override { return uart_ ? uart_->next_deadline() : kNever; }
  void add_poll_fds(std::vector<pollfd>& fds) const override {
    if (uart_) uart_->add_poll_fds(fds);
  }
  void poll_results(std::span<const pollfd> fds, Micros now) override {
    if (uart_) uart_->poll_results(fds, now);
  }
  std::uint64_t inputs() const override { return uart_ ? uart_->inputs() : 0; }

  // What is still in the UART goes to the device, the device gets its
  // settings back, and then its locks.
  void give_back() {
    if (uart_) uart_->drain();
    if (line_) line_->give_back();
    if (lock_) lock_->release();
  }
  // Unlike give_back, this does not drain the UART first.
  void give_back_now() {
    if (line_) line_->give_back_now();
    if (lock_) lock_->release_now();
  }

 private:
  void touch() {
    if (touched_) return;
    // Set before anything can fail, so a port that could not be opened is not tried again at every
    // register access.
    touched_ = true;
    const std::string name = address_.name;
    const auto found = owner_.settings_.find(name);
    if (found == owner_.settings_.end()) {
      // The example device counts from 0 where the port counts from 1: COM2 suggests /dev/ttyUSB1.
      const std::string example = name + "=/dev/ttyUSB" + std::to_string(name.back() - '1');
      owner_.tell_once(pc_, name,
                       "No device for " + name + ": set " + name +
                           "=PATH[,OPTION...], for example " + example);
      return;
    }
    std::string error;
    const std::optional<PortSetting> setting = parse_port_setting(found->second, error);
    if (!setting) {
      owner_.tell_once(pc_, name, name + "=" + found->second + ": " + error);
      return;
    }
    // Both addresses of COM3 (and of COM4) are one line, opened once.
    for (const auto& other : owner_.ports_) {
      // Only a port that already has its line can share it. The lock is copied along with the
      // line, so both ports hold the two together.
      if (other.get() != this && other->line_ && std::string(other->address_.name) == name) {
        lock_ = other->lock_;
        line_ = other->line_;
      }
    }
    if (!line_) line_ = open_line(name + "=" + found->second, *setting, error);
    if (!line_) {
      owner_.tell_once(pc_, name, name + "=" + found->second + ": " + error);
      return;
    }
    // An irq= option overrides the usual line of the address.
    uart_ = std::make_unique<Uart>(pc_.pic(), setting->irq.value_or(address_.irq), source_, *line_,
                                   setting->type, setting->paced, setting->speed);
    uart_->catch_up(pc_.now());  // the UART's schedule starts now
    // Only now does the PC get this port as more than a bus address; ports that are untouched or
    // failed to open are never attached this way.
    pc_.attach(*this);
  }

  // The line of the setting's kind; null with the reason in `error`.
  std::shared_ptr<SerialHost> open_line(const std::string& named, const PortSetting& setting,
                                        std::string& error) {
    switch (setting.kind) {
      case LineKind::stdio:
        if (owner_.stdio_taken_) {
          error = "standard input and output are another port's line already";
          return nullptr;
        }
        // Claimed before the attempt, so the claim stays even if opening fails.
        owner_.stdio_taken_ = true;
        return StdioLine::open(error);
      case LineKind::tcp:
      case LineKind::telnet: {
        Console& console = pc_.console();
        return TcpLine::connect(
            setting.host, setting.port,
            setting.kind == LineKind::telnet ? TcpLine::Protocol::telnet : TcpLine::Protocol::raw,
            [&console, named](const std::string& what) { console.write_err(named + ": " + what + "\n"); },
            error);
      }
      case LineKind::device: break;
    }
    // Nothing is done to a device before it is ours.
    std::string warning;
    lock_ = DeviceLock::take(setting.path, error, warning);
    // A warning is printed whether or not the lock was obtained.
    if (!warning.empty()) pc_.console().write_err(named + ": " + warning + "\n");
    if (!lock_) return nullptr;
    std::unique_ptr<TtyLine> line = TtyLine::open(setting.path, error);
    if (!line) {
      error = "cannot open " + setting.path + ": " + error;
      // Lets go of the lock so that a device that could not be opened is not kept locked by this
      // port.
      lock_.reset();
      return nullptr;
    }
    lock_->make_exclusive();
    return line;
  }

  ComPorts& owner_;
  Pc& pc_;
  const ComPortAddress address_;
  // Index of the address in kComPortAddresses, handed to the UART.
  const int source_;
  bool touched_ = false;
  std::shared_ptr<DeviceLock> lock_;  // given back last
  std::shared_ptr<SerialHost> line_;  // shared by the two addresses of COM3, of COM4
  // Declared last and so destroyed first, while the line it was built on still exists.
  std::unique_ptr<Uart> uart_;
};

// A port is configured only if COMn itself is set; COMn_OPTIONS alone does nothing. An address
// name that occurs twice gets one entry, as emplace keeps the first.
ComPorts::ComPorts() {
  for (const ComPortAddress& a : kComPortAddresses) {
    const char* value = std::getenv(a.name);
    if (!value) continue;
    std::string setting = value;
    // COMn_OPTIONS come before COMn's own, which win where they differ: a
    // tool that hands a bare path to any program adds our options there.
    const char* options = std::getenv((std::string(a.name) + "_OPTIONS").c_str());
    // The options go in right after the path: "/dev/ttyS0,irq=5" with "irq=4,unpaced" becomes
    // "/dev/ttyS0,irq=4,unpaced,irq=5", and the later irq=5 wins. Without a comma, find gives npos
    // and min turns that into the end of the text.
    if (options && *options)
      setting.insert(std::min(setting.find(','), setting.size()), std::string(",") + options);
    settings_.emplace(a.name, setting);
  }
}

// Takes the settings as given: neither COMn nor COMn_OPTIONS is read from the environment.
ComPorts::ComPorts(std::map<std::string, std::string> settings) : settings_(std::move(settings)) {}

// Defined here because destroying the ports needs the complete Port type.
ComPorts::~ComPorts() = default;

// Opens nothing. The bus receives references to the ports, which stay valid as ports_ grows
// because each port is allocated separately.
void ComPorts::attach_all(Pc& pc) {
  for (size_t i = 0; i < kComPortAddresses.size(); ++i) {
    const ComPortAddress& a = kComPortAddresses[i];
    ports_.push_back(std::make_unique<Port>(*this, pc, a, static_cast<int>(i)));
    pc.attach_to_bus(*ports_.back(), a.base, kRegisters);
  }
}

// Works from the settings alone, before any port is touched. A setting that does not parse counts
// as not using stdio, and its error is dropped here; touch reports it.
bool ComPorts::uses_stdio() const {
  for (const auto& [name, text] : settings_) {
    std::string error;
    const std::optional<PortSetting> setting = parse_port_setting(text, error);
    if (setting && setting->kind == LineKind::stdio) return true;
  }
  return false;
}

// `self` must point to a ComPorts object, since the cast is unchecked.
void ComPorts::give_back(void* self) {
  for (const auto& port : static_cast<ComPorts*>(self)->ports_) port->give_back();
}

void ComPorts::give_back_now(void* self) {
  for (const auto& port : static_cast<ComPorts*>(self)->ports_) port->give_back_now();
}

void ComPorts::tell_once(Pc& pc, const std::string& name, const std::string& text) {
  // Keyed by port name, so the two addresses of COM3 produce one message between them, even if the
  // second fails for another reason.
  if (!told_.insert(name).second) return;
  pc.console().write_err(text + "\n");
}

}  // namespace platform
