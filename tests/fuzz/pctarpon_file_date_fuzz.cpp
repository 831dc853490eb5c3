// A received date text applied to a real file: whatever the text, the file
// keeps a date that reads back as a well-formed date text, and applying
// that text again changes nothing, so a date sent from one side is the
// date the other side stores. The file is reset to one known date before
// each input, and local time is UTC, so the same input gives the same date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/dos_files.h"
#include "pctarpon/files/file_store.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pctarpon/run_context.h"

namespace {

constexpr platform::dos::DateTime kKnownDate{(20 << 9) | (1 << 5) | 1, 0};  // 1 January 2000
constexpr char kKnownText[] = "20000101 00:00:00";

bool well_formed(const std::string& text) {
  if (text.size() != 17 || text[8] != ' ' || text[11] != ':' || text[14] != ':') return false;
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16})
    if (text[i] < '0' || text[i] > '9') return false;
  const int month = std::stoi(text.substr(4, 2));
  const int day = std::stoi(text.substr(6, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && std::stoi(text.substr(9, 2)) <= 23 &&
         std::stoi(text.substr(12, 2)) <= 59 && std::stoi(text.substr(15, 2)) <= 58 &&
         std::stoi(text.substr(15, 2)) % 2 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace pctarpon;
  static const std::string name = [] {
    const std::string path = (fuzz::scratch_directory() / "DATED.TXT").string();
    std::ofstream(path) << "dated";
    return path;
  }();
  RunContext run;
  Tarpon& t = run.t;
  std::string known;
  require(platform::dos::set_file_time(name, kKnownDate) && file_date_text(t, name, known) == 1 &&
              known == kKnownText,
          "the known date is set");

  set_file_date(t, name, std::string(reinterpret_cast<const char*>(data), size));
  std::string stored;
  require(file_date_text(t, name, stored) == 1, "the file keeps a date");
  require(well_formed(stored), "a well-formed date text");

  set_file_date(t, name, stored);
  std::string again;
  require(file_date_text(t, name, again) == 1 && again == stored, "the date text sets its own date");
  return 0;
}
