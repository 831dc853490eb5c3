// KVLINK: a small terminal for a host that starts B/B+ transfers, on the
// line its caller left connected.
#include <cstdlib>
#include <string>
#include <vector>

#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/startup.h"
#include "platform/key_decoder.h"
#include "platform/machine.h"

namespace {

// Ctrl-] then a letter is Alt and that letter, for terminals that keep Alt
// for themselves; Ctrl-] typed twice sends Ctrl-] to the host.
constexpr std::uint8_t kHotKeyPrefix = 0x1D;

}  // namespace

int main(int argc, char** argv) {
  platform::Machine machine;
  machine.keyboard().set_alt_keys({platform::eighth_bit_alt_from_environment(), kHotKeyPrefix});
  kvlink::Kvlink k(machine.pc(), machine.video(), &machine.display());
  k.arguments.assign(argv + 1, argv + argc);
  for (const char* name : {"KVPORT", "DSZPORT", "KVPATH"})
    if (const char* value = std::getenv(name)) k.environment[name] = value;
  kvlink::run_kvlink(k);
}
