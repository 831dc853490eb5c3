// KVLINK's start-up settings on arbitrary environment values and arguments:
// parse_port_setting then parse_options, on an emulated PC with a UART at
// every place of the port table. Whatever they are given, the run either
// goes on with a port of the table open and settings in their ranges, or
// ends with one of the setting messages (exit code 0) or a "FATAL: " line
// (exit code 1); the port table keeps lines the interrupt handler serves,
// and the transfer path is empty or an upper-case directory that exists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kvlink/port/port_table.h"
#include "kvlink/startup/options.h"
#include "platform/dos_files.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/kvlink_run.h"

namespace {

bool one_of(const std::string& text, std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (text == t) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using kvlink::testing::ProcessEnded;
  if (size < 1) return 0;
  // NUL separates the fields: KVPORT, DSZPORT and KVPATH (each set only
  // when the first byte says so), then the arguments.
  std::vector<std::string> fields(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) fields.emplace_back();
    else fields.back().push_back(static_cast<char>(data[i]));
  }
  kvlink::testing::KvlinkRun run;
  kvlink::Kvlink& k = *run.k;
  std::size_t next = 0;
  for (int v = 0; v < 3; ++v) {
    static constexpr const char* kNames[] = {"KVPORT", "DSZPORT", "KVPATH"};
    if ((data[0] >> v) & 1) k.environment[kNames[v]] = next < fields.size() ? fields[next++] : "";
  }
  for (; next < fields.size(); ++next) k.arguments.push_back(fields[next]);
  for (int row = 0; row < kvlink::kPortTableRows; ++row) run.add_uart_at_row(row);

  int code = -1;
  try {
    kvlink::parse_port_setting(k);
    kvlink::parse_options(k);
  } catch (const ProcessEnded& ended) {
    code = ended.code;
  }
  // The console ends its lines with CR LF.
  std::string err;
  for (char c : run.err)
    if (c != '\r') err.push_back(c);
  for (const kvlink::PortTableRow& row : k.port_layer.port_table)
    require(row.irq_line <= 7 && row.vector == row.irq_line + 8, "every row on a line of the first controller");

  if (code == 0) {
    require(one_of(err, {"Invalid port specified\n", "Invalid base address specified\n",
                             "Invalid port interrupt request line specified\n"}),
            "a setting error says which");
    return 0;
  }
  if (code == 1) {
    require(err.rfind("\aFATAL: ", 0) == 0, "a port that does not open: a FATAL line");
    return 0;
  }
  require(code == -1, "no other exit code");
  require(k.port != nullptr && k.settings.port_index < kvlink::kPortTableRows, "a port of the table open");
  const kvlink::Settings& s = k.settings;
  const std::string& path = s.transfer_path;
  require(path.size() <= kvlink::kMaxTransferPath, "the transfer path within its length");
  if (!path.empty()) {
    for (char c : path) require(!(c >= 'a' && c <= 'z'), "the transfer path upper-cased");
    require(platform::dos::directory_exists(path), "the transfer path a directory");
    require(err.empty(), "a good path, no warning");
  } else if (!err.empty()) {
    require(err == "WARNING: Specified path is invalid.  Assuming current.\n\a", "the warning and the bell");
  }
  return 0;
}
