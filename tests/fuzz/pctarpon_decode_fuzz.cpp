// A received data field under any prefixes and switches, even ones the
// negotiation would never agree to: decoding reads nothing past the field,
// writes a bounded number of bytes, stops at once when its writer fails,
// and keeps a received name inside its buffer.
//
// Input: a byte of switches (text mode, repeat and 8th-bit prefixing), the
// control, repeat and 8th-bit prefixes, the byte that picks where a writer
// fails and how large the name buffer is, then the field itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pctarpon/protocol/encoding.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pctarpon/run_context.h"

namespace {

long writes = 0;
long fail_at = -1;  // the write that fails, counted from 1; -1: none

int counting_writer(pctarpon::Tarpon&, int byte) {
  fuzz::require(byte >= 0 && byte <= 255, "a byte is written");
  return ++writes == fail_at ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace pctarpon;
  constexpr std::size_t kHeader = 5;
  if (size < kHeader) return 0;
  RunContext run;
  Tarpon& t = run.t;
  TransferSettings& s = t.transfer_settings;
  s.binary_mode = data[0] & 1 ? 0 : 1;
  s.repeat_prefixing = data[0] & 2 ? 1 : 0;
  s.binary_prefixing = data[0] & 4 ? 1 : 0;
  s.peer_control_prefix = static_cast<char>(data[1]);
  s.repeat_prefix = data[2];
  s.binary_prefix = data[3];

  const std::string text = fuzz::field_of(data, size, kHeader, PacketBuffers::kDataFieldSize - 1);
  const std::vector<char> field(text.c_str(), text.c_str() + text.size() + 1);

  // Each group writes at most one repeat count's worth: 255 - 32 bytes.
  writes = 0;
  fail_at = -1;
  require(decode_data(t, field.data(), counting_writer) == 0, "a writer that never fails");
  const long all = writes;
  require(all <= 223 * static_cast<long>(text.size()), "a bounded number of bytes");

  if (all > 0) {
    writes = 0;
    fail_at = 1 + data[4] % all;
    require(decode_data(t, field.data(), counting_writer) == -1, "a failed write is reported");
    require(writes == fail_at, "nothing is written after a failed write");
  }

  // The received name: a buffer of 1 to 188 bytes, exactly, that stays a
  // string whatever comes.
  const auto name_size = static_cast<std::size_t>(1 + data[4] % FilePackets::kReceivedNameSize);
  std::vector<char> name(name_size, 'z');
  set_string_target(t, name.data(), static_cast<int>(name_size));
  require(decode_data(t, field.data(), write_to_string) == 0, "a name always decodes");
  require(std::memchr(name.data(), 0, name_size) != nullptr, "the name stays a string");
  return 0;
}
