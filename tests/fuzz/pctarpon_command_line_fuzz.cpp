// The command line parser on arbitrary words: it either returns an action
// with consistent settings or ends the program with code 0 or 1, and every
// way out closes the line that -l opened. COM1 is a UART on an in-memory
// line, so -l com1 really opens a line; COM2 has no UART, so its open fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_line.h"
#include "platform/uart.h"
#include "pctarpon/command_line.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pctarpon/run_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  // Words are separated by NUL bytes, as the shell hands them over; the
  // start-up gives at most 31.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) words.back().push_back(static_cast<char>(data[i]));
    else if (words.size() < 31) words.emplace_back();
    else break;
  }

  pctarpon::RunContext run;
  platform::MemoryLine line;
  platform::Uart uart(run.pc.pic(), 4, 0, line, platform::UartType::k16550A, false);
  run.pc.attach(uart, 0x3F8, 8);
  pctarpon::Tarpon& t = run.t;
  const pctarpon::TransferSettings& s = t.transfer_settings;
  try {
    pctarpon::fold_to_lower(words);
    const int action = pctarpon::parse_command_line(t, words);
    require(action == 0 || action == 's' || action == 'v' || action == 'g', "a known action");
    require(s.max_window >= 0 && s.max_window <= 31, "a window of 0 to 31");
    require(pctarpon::speed_supported(s.line_speed) == s.line_speed, "a listed speed");
    require(s.line_name.size() <= 49, "a line name that fits");
    if (action == 's') {
      require(!s.file_list.empty(), "names to send");
      require(s.file_count == -1 ? s.file_list.size() == 1 && s.file_spec == s.file_list[0]
                                 : s.file_count == static_cast<int>(s.file_list.size()),
              "the count of names to send");
    }
    require(s.alternate_name.empty() || action == 's' || action == 'v', "-a only with an action");
  } catch (const pctarpon::ProcessEnded& ended) {
    require(ended.code == 0 || ended.code == 1, "exit code 0 or 1");
    require(t.line.port_index < 0, "the line closed on the way out");
  }
  return 0;
}
