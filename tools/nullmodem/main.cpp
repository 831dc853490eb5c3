// nullmodem: a virtual null-modem cable and line simulator between two
// pseudo-terminals (see --help).
#include <cstdio>
#include <exception>

#include "tools/nullmodem/cable.h"
#include "tools/nullmodem/options.h"

// Turns the outcome into an exit status: 2 for a UsageError from parsing, 0 after printing the
// help, 1 for a std::exception while the cable is built or runs, and otherwise whatever run()
// returns.
int main(int argc, char** argv) {
  nullmodem::Options options;
  try {
    options = nullmodem::parse_options(argc, argv);
  } catch (const nullmodem::UsageError& e) {
    std::fprintf(stderr, "nullmodem: %s\nTry 'nullmodem --help'.\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(nullmodem::kUsage, stdout);
    return 0;
  }
  try {
    nullmodem::Cable cable(options);
    return cable.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nullmodem: %s\n", e.what());
    return 1;
  }
}
