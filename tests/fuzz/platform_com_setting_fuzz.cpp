// The COMn= setting parser on arbitrary values: it gives a setting with a
// line (a device path, stdio, an address) and an IRQ line the controllers
// have, or a reason; and the setting written back as a value reads the same
// again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com_ports.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<platform::PortSetting> setting = platform::parse_port_setting(text, error);
  if (!setting) {
    require(!error.empty(), "a refused setting says why");
    return 0;
  }
  require(!setting->path.empty() && setting->path.find(',') == std::string::npos,
          "a path before the first comma");
  if (setting->irq) require(*setting->irq >= 3 && *setting->irq <= 15, "an IRQ line of the controllers");

  static constexpr const char* kTypes[] = {"uart=8250a", "uart=8250b", "uart=16550", "uart=16550a"};
  std::string again = setting->path + "," + kTypes[static_cast<int>(setting->type)];
  if (!setting->paced) again += ",unpaced";
  if (setting->irq) again += ",irq=" + std::to_string(*setting->irq);
  if (setting->speed) again += ",speed=" + std::to_string(setting->speed);
  std::string error_again;
  const std::optional<platform::PortSetting> reread = platform::parse_port_setting(again, error_again);
  require(reread && reread->path == setting->path && reread->type == setting->type &&
              reread->paced == setting->paced && reread->irq == setting->irq &&
              reread->speed == setting->speed && reread->kind == setting->kind &&
              reread->host == setting->host && reread->port == setting->port,
          "the setting written back reads the same");
  return 0;
}
