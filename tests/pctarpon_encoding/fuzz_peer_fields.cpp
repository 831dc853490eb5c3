// Fuzzes what the other side sends. The first byte picks this side's
// settings; the rest is the other side's parameter field, then a data field
// decoded under what that negotiated, and finally a file sent and received
// back under it, which must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/negotiation.h"
#include "tests/pctarpon/encoding_fixture.h"
#include "tests/pctarpon_encoding/memory_file.h"

namespace {

using pctarpon::fixture::memory_files;

int discard(pctarpon::Tarpon&, int) { return 0; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace pctarpon;
  if (size < 1) return 0;
  fixture::RunContext run;
  TransferSettings& s = run.s;
  const int flags = data[0];
  s.parity = flags & 1 ? 'e' : 0;
  s.binary_mode = flags & 2 ? 1 : 0;
  s.max_window = (flags >> 3) & 31;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // The bytes as they might come in a data field: no NUL, at most 97.
  char* field = run.t.packets.data_field;
  const size_t length = strnlen(rest.c_str(), PacketBuffers::kDataFieldSize - 1);
  std::memcpy(field, rest.data(), length);
  field[length] = 0;
  take_peer_params(run.t, field);
  check(s.send_max_length >= 10 && s.send_max_length <= 90);
  check(decode_data(run.t, field, discard) == 0);

  // A peer of this kind decodes with this side's control prefix.
  s.peer_control_prefix = s.my_control_prefix;
  std::string file = rest;
  if (!s.binary_mode) std::erase(file, '\r');
  memory_files.reset(file);
  run.t.encoder.lookahead = Encoder::kNewSource;
  const int limit = s.send_max_length - s.check_type_offered - 3;
  std::vector<std::string> fields;
  for (size_t packets = 0;; ++packets) {
    check(packets <= file.size() + 1);
    const int n = fill_data_field(run.t, limit);
    if (n == 0) break;
    check(n + s.check_type_offered + 2 <= s.send_max_length);
    fields.emplace_back(field);
  }
  for (const std::string& one : fields) {
    std::strcpy(field, one.c_str());
    check(decode_data(run.t, field, write_to_file) == 0);
  }
  check(memory_files.output == file);
  return 0;
}
