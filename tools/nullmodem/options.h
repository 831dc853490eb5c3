// The command line of nullmodem.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nullmodem {

struct Options {
  std::optional<std::uint32_t> speed;  // --speed: both directions' rate; 0 unthrottled
  double latency_ms = 0;
  double error_rate = 0;
  double drop_rate = 0;
  std::uint64_t seed = 1;
  std::optional<double> timeout_s;
  bool help = false;
  // --link: a stable name for end A (0) and end B (1); empty for none.
  std::array<std::string, 2> links;
  // Empty without commands; otherwise CMD_A and CMD_B with their arguments.
  std::vector<std::string> command_a;
  std::vector<std::string> command_b;

  bool unthrottled() const { return speed == 0u; }
  bool has_links() const { return !links[0].empty() || !links[1].empty(); }
  bool has_commands() const { return !command_a.empty(); }
};

// A command line that makes no sense; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Options parse_options(int argc, char** argv);

extern const char kUsage[];

}  // namespace nullmodem
