// The command line parser on arbitrary words: it either returns an action
// with consistent settings or ends the program with code 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "pctarpon/command_line.h"
#include "pctarpon/tarpon.h"

namespace {

struct Ended {
  int code;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Words are separated by NUL bytes, as the shell hands them over.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) words.emplace_back();
    else words.back().push_back(static_cast<char>(data[i]));
  }
  // -l opens a line, which the fuzzer has none of.
  for (const std::string& w : words)
    if (!w.empty() && w[0] == '-' && w.find_first_of("lL") != std::string::npos) return 0;

  platform::SimulatedClock clock;
  platform::Console console;
  platform::Keyboard keyboard;
  platform::Pc pc(clock, console, keyboard);
  pctarpon::Tarpon t(pc);
  std::string out;
  std::string err;
  console.capture(&out, &err);
  t.end_process = [](int code) { throw Ended{code}; };
  try {
    pctarpon::fold_to_lower(words);
    const int action = pctarpon::parse_command_line(t, words);
    const pctarpon::TransferSettings& s = t.transfer_settings;
    if (action != 0 && action != 's' && action != 'v' && action != 'g') std::abort();
    if (s.max_window < 0 || s.max_window > 31) std::abort();
    if (action == 's' && (s.file_count == 0 || s.file_list.empty())) std::abort();
  } catch (const Ended& ended) {
    if (ended.code != 0 && ended.code != 1) std::abort();
  }
  return 0;
}
