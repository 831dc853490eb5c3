// An attribute packet's data field against a disk of a given size: it is
// accepted, or refused with the file cancelled; an accepted size fits the
// disk, and the date kept is one of the field's own texts. The transfer
// screen is on, so the size and the date are shown as they come.
//
// Input: a byte that picks the free space (0 bytes up to far beyond any
// disk, or -1: a drive that gives none), then the field.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pctarpon/protocol/file_packets.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pctarpon/run_context.h"

namespace {

std::int64_t free_bytes = 0;

std::int64_t test_disk(const std::string&) { return free_bytes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace pctarpon;
  if (size < 1) return 0;
  RunContext run;
  Tarpon& t = run.t;
  TransferSettings& s = t.transfer_settings;
  s.display_on = 1;
  s.file_name = "RECEIVED.TXT";
  t.file_store.free_space = test_disk;
  if (data[0] < 63 * 3) {
    free_bytes = (std::int64_t{1} << (data[0] % 63)) - 1;
  } else if (data[0] < 222) {
    free_bytes = -1;
  } else {
    free_bytes = std::numeric_limits<std::int64_t>::max();
  }

  const std::string text = fuzz::field_of(data, size, 1, PacketBuffers::kDataFieldSize - 1);
  const std::vector<char> field(text.c_str(), text.c_str() + text.size() + 1);
  constexpr std::int64_t kNoSize = -12345;
  const std::string kNoDate = "no date";
  s.file_size_value = kNoSize;
  s.file_date = kNoDate;
  const int accepted = receive_attributes(t, field.data());

  require(accepted == 0 || accepted == 1, "accepted or refused");
  require(s.cancel_file == (accepted == 0 ? 1 : 0), "a refused file is cancelled, only that");
  if (accepted == 1 && s.file_size_value != kNoSize)
    require(s.file_size_value <= free_bytes, "an accepted size fits the disk");
  require(s.file_date == kNoDate || text.find(s.file_date) != std::string::npos,
          "the date is the field's own text");
  return 0;
}
