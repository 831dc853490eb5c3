// The key decoder on arbitrary terminal input, with each way of giving Alt:
// every key it gives is a character typed (with the scan code of its key,
// or none for one beyond ASCII) or an extended key the PC has; it never
// gives more keys than bytes came; and once the input pauses, the flushes
// that the keyboard makes while it stays quiet (each may start a sequence
// again from the bytes it takes as typed) leave nothing half read.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/key_decoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Flushes as the keyboard does while no byte comes: until nothing waits.
void pause(platform::KeyDecoder& decoder, std::vector<std::uint16_t>& keys, std::size_t fed) {
  for (std::size_t flushes = 0; decoder.pending(); ++flushes) {
    fuzz::require(flushes <= fed, "each flush leaves less half read");
    decoder.flush(keys);
  }
}

const std::set<std::uint8_t>& extended_scans() {
  static const std::set<std::uint8_t> scans = [] {
    using namespace platform::key;
    std::set<std::uint8_t> s = {kHome, kUp, kPageUp, kLeft, kRight, kEnd, kDown, kPageDown,
                                kInsert, kDelete, kF11, kF12};
    for (std::uint8_t f = kF1; f <= kF10; ++f) s.insert(f);
    for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789"))
      s.insert(platform::alt_scan_code_of(static_cast<std::uint8_t>(c)));
    return s;
  }();
  return scans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size < 2) return 0;
  // The first byte: Alt as the 8th bit or not; the second: the Alt prefix
  // key (0: none). A byte 0xFF in the input stands for a pause, when the
  // decoder flushes.
  platform::KeyDecoder decoder;
  platform::AltKeys alt;
  alt.eighth_bit = data[0] & 1;
  alt.prefix = data[1] == 0xFF ? 0 : data[1];
  decoder.set_alt_keys(alt);
  std::vector<std::uint16_t> keys;
  std::size_t fed = 0;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] == 0xFF) {
      pause(decoder, keys, fed);
      continue;
    }
    decoder.feed(data[i], keys);
    ++fed;
    require(keys.size() <= fed, "no more keys than bytes");
  }
  pause(decoder, keys, fed);
  require(keys.size() <= fed, "no more keys than bytes");
  for (const std::uint16_t word : keys) {
    const auto scan = static_cast<std::uint8_t>(word >> 8);
    const auto ascii = static_cast<std::uint8_t>(word & 0xFF);
    if (ascii >= 0x80) {
      require(scan == 0, "a character beyond ASCII comes without a scan code");
    } else if (ascii != 0) {
      require(scan == platform::scan_code_of(ascii), "a typed character with its key's scan code");
    } else {
      require(scan == 0 || extended_scans().count(scan) == 1, "an extended key the PC has");
    }
  }
  return 0;
}
