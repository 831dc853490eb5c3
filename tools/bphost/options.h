// The command line of bphost: the line, the directory, the steps of the
// session in order, the parameters it offers, its timing and its faults.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/bphost/faults.h"
#include "tools/bphost/wire.h"

namespace bphost {

struct Step {
  enum class Kind { download, upload, text, pause };
  Kind kind = Kind::download;
  std::string file;  // the file in the served directory
  std::string name;  // the name in the transfer request
  std::string text;  // --text: the bytes to send
  double seconds = 0;  // --pause
  bool transfer() const { return kind == Kind::download || kind == Kind::upload; }
};

const char* step_kind_name(Step::Kind kind);

struct Options {
  std::string line = "COM1";
  std::optional<std::uint32_t> speed;
  std::string dir = ".";
  std::vector<Step> steps;

  bool identify = true;
  std::optional<std::string> expect_id;
  bool enq_each = true;
  bool plain = false;
  int window = 2;
  int block_size = 1024;
  CheckKind check = CheckKind::crc;
  EscapeMask escape = kDefaultMask;
  bool resume = true;
  std::vector<std::pair<int, int>> plus_bytes;  // position, value
  std::optional<int> plus_length;
  bool file_info = false;
  std::optional<std::uint64_t> file_info_size;
  char file_type = 'B';
  std::string menu_text = "\r\nbphost: transfer ended, back at the menu.\r\n";
  double resume_delay = 0;

  double timeout = 10;
  int retries = 10;
  double start_delay = 0;

  std::vector<FaultRule> faults;
  std::uint64_t seed = 1;
  std::string fail_text = "AAborted by host";
  std::optional<double> silence;  // unset: silent for good

  std::string summary;
  bool verbose = false;
  bool help = false;
};

// A command line that makes no sense; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Options parse_options(int argc, char** argv);
// The text of --text and --menu-text with its backslash escapes undone.
std::string unescape_text(const std::string& text);

extern const char kUsage[];

}  // namespace bphost
