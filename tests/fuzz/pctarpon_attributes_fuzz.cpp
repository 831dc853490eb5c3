// Attribute packets as the other side may send them: any field is read
// without reading past its end, and a refusal always cancels the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "pctarpon/tarpon.h"

namespace {

// The first 8 bytes of the input are the free space.
std::int64_t free_bytes = 0;
std::int64_t test_disk(const std::string&) { return free_bytes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < sizeof free_bytes) return 0;
  std::memcpy(&free_bytes, data, sizeof free_bytes);
  data += sizeof free_bytes;
  size -= sizeof free_bytes;

  platform::SimulatedClock clock;
  platform::Console console;
  platform::Keyboard keyboard;
  platform::Pc pc(clock, console, keyboard);
  pctarpon::Tarpon t(pc);
  std::string out, err;
  console.capture(&out, &err);
  t.transfer_settings.display_on = 1;
  t.file_store.free_space = test_disk;

  // A data field as read_packet leaves it: at most its size, NUL-terminated.
  char field[pctarpon::PacketBuffers::kDataFieldSize];
  const size_t n = size < sizeof field - 1 ? size : sizeof field - 1;
  std::memcpy(field, data, n);
  field[n] = '\0';
  const int accepted = pctarpon::receive_attributes(t, field);
  if (accepted != 0 && accepted != 1) std::abort();
  if (accepted != (t.transfer_settings.cancel_file ? 0 : 1)) std::abort();
  return 0;
}
