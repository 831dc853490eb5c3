#include "platform/com_ports.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/console.h"
#include "platform/pc.h"
#include "platform/tty_line.h"

namespace platform {

namespace {

constexpr std::uint16_t kRegisters = 8;

constexpr const char* kOptionsHelp = "options: unpaced, uart=8250a|8250b|16550|16550a, irq=N";

// IRQ 0 and 1 belong to the timer and the keyboard, 2 to the cascade of the
// second controller; a UART can be jumpered to any other line.
constexpr int kLowestIrq = 3;
constexpr int kHighestIrq = 15;

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A decimal IRQ line in range, or none.
std::optional<int> irq_number(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < kLowestIrq || n > kHighestIrq) return std::nullopt;
  return n;
}

}  // namespace

std::optional<PortSetting> parse_port_setting(std::string_view text, std::string& error) {
  PortSetting setting;
  size_t comma = text.find(',');
  setting.path = std::string(text.substr(0, comma));
  if (setting.path.empty()) {
    error = "no device path";
    return std::nullopt;
  }
  while (comma != std::string_view::npos) {
    text.remove_prefix(comma + 1);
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
    return uart_ ? uart_->io_read(offset) : 0xFF;
  }
  void io_write(std::uint16_t offset, std::uint8_t value) override {
    touch();
    if (uart_) uart_->io_write(offset, value);
  }
  bool service_host(Micros now) override { return uart_ && uart_->service_host(now); }
  bool catch_up(Micros now) override { return uart_ && uart_->catch_up(now); }
  Micros next_deadline() const override { return uart_ ? uart_->next_deadline() : kNever; }
  void add_poll_fds(std::vector<pollfd>& fds) const override {
    if (uart_) uart_->add_poll_fds(fds);
  }

  // What is still in the UART goes to the device, and the device gets its
  // settings back.
  void give_back() {
    if (!uart_) return;
    uart_->drain();
    line_->give_back();
  }
  void give_back_now() {
    if (line_) line_->give_back_now();
  }

 private:
  void touch() {
    if (touched_) return;
    touched_ = true;
    const std::string name = address_.name;
    const auto found = owner_.settings_.find(name);
    if (found == owner_.settings_.end()) {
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
    line_ = TtyLine::open(setting->path, error);
    if (!line_) {
      owner_.tell_once(pc_, name,
                       name + "=" + found->second + ": cannot open " + setting->path + ": " + error);
      return;
    }
    uart_ = std::make_unique<Uart>(pc_.pic(), setting->irq.value_or(address_.irq), source_, *line_,
                                   setting->type, setting->paced);
    uart_->catch_up(pc_.clock().now());  // the UART's schedule starts now
  }

  ComPorts& owner_;
  Pc& pc_;
  const ComPortAddress address_;
  const int source_;
  bool touched_ = false;
  std::unique_ptr<TtyLine> line_;
  std::unique_ptr<Uart> uart_;
};

ComPorts::ComPorts() {
  for (const ComPortAddress& a : kComPortAddresses) {
    const char* value = std::getenv(a.name);
    if (!value) continue;
    std::string setting = value;
    // COMn_OPTIONS come before COMn's own, which win where they differ: a
    // tool that hands a bare path to any program adds our options there.
    const char* options = std::getenv((std::string(a.name) + "_OPTIONS").c_str());
    if (options && *options)
      setting.insert(std::min(setting.find(','), setting.size()), std::string(",") + options);
    settings_.emplace(a.name, setting);
  }
}

ComPorts::ComPorts(std::map<std::string, std::string> settings) : settings_(std::move(settings)) {}

ComPorts::~ComPorts() = default;

void ComPorts::attach_all(Pc& pc) {
  for (size_t i = 0; i < kComPortAddresses.size(); ++i) {
    const ComPortAddress& a = kComPortAddresses[i];
    ports_.push_back(std::make_unique<Port>(*this, pc, a, static_cast<int>(i)));
    pc.attach(*ports_.back(), a.base, kRegisters);
  }
}

void ComPorts::give_back(void* self) {
  for (const auto& port : static_cast<ComPorts*>(self)->ports_) port->give_back();
}

void ComPorts::give_back_now(void* self) {
  for (const auto& port : static_cast<ComPorts*>(self)->ports_) port->give_back_now();
}

void ComPorts::tell_once(Pc& pc, const std::string& name, const std::string& text) {
  if (!told_.insert(name).second) return;
  pc.console().write_err(text + "\n");
}

}  // namespace platform
