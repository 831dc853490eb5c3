/*
 * Turns the argument list into an Options, or throws UsageError with a message that names the
 * offending text. Options are read first, up to a "--" or the end of the list; each value is
 * range-checked as it is stored, and the two link names are compared once all are known. What
 * follows the "--" is then split into two commands, so an Options that is returned has either both
 * commands or neither. The help text lives here too.
 */
#include "tools/nullmodem/options.h"

#include <string_view>

#include "tools/common/long_options.h"
#include "tools/common/numbers.h"
#include "tools/nullmodem/line.h"

namespace nullmodem {

// Written by hand, so a default or limit named here, such as seed 1, has to be changed together
// with Options and the parser below.
const char kUsage[] = R"(Usage: nullmodem [OPTIONS]
       nullmodem [OPTIONS] -- CMD_A [ARG...] -- CMD_B [ARG...]

A virtual null-modem cable between two pseudo-terminals, with a line
simulator on it.

Without commands, nullmodem writes the device paths of its two ends, end A
then end B, one a line on standard output, and carries bytes between them
until it is stopped with SIGINT or SIGTERM. With --link, the lines say which
end is which and by what name: "A: LINK -> PATH" ("A: PATH" for an end
without a link).

With commands, it starts CMD_A on end A and CMD_B on end B, and exits when
both have ended. The second "--" ends CMD_A; everything after it belongs to
CMD_B. Each command gets the environment variable COM1=PATH naming its own
end by its device path, which any program can open, standard input from
/dev/null and no controlling terminal; with --speed 0 also
COM1_OPTIONS=unpaced, which pctarpon and kvlink add to COM1's options. Every
line a command writes is passed on with "A| " or "B| " in front: its
standard output to standard output, its standard error to standard error.

Both ends start raw, 8 data bits, no parity, 1 stop bit, at 9600 bit/s (at
the --speed rate, if it is not 0). Each direction carries bytes at the bit
rate that its sending end has set on its device, 10 bits a byte, following
changes as the program makes them; a byte arrives when its last bit would.
A sender that outruns the line is held back, and no byte is lost unless a
fault drops it.

Options:
  --speed BPS       carry both directions at BPS bit/s, whatever the ends
                    set; 0 carries bytes as fast as they come
  --latency MS      delay every byte by MS milliseconds on its way
  --error-rate P    flip one random bit of a byte with probability P (0..1)
  --drop-rate P     lose a byte with probability P (0..1)
  --seed N          seed the faults (default 1): the same seed and the same
                    bytes give the same faults; each direction has its own
  --timeout S       after S seconds end the commands (SIGTERM, then SIGKILL
                    2 seconds later) and exit with 124; without commands,
                    stop after S seconds and exit with 124
  --link A=NAME, --link B=NAME
                    make NAME a symbolic link to end A's (or B's) device
                    while the cable runs, removed at the end; a link that a
                    killed cable left behind is replaced, anything else
                    named NAME is left alone and the cable does not start
  -h, --help        show this text and exit

At the end nullmodem writes what it carried on standard error, a line for
each direction, for example:
  nullmodem: A->B 1048576 bytes, 0 flipped, 0 dropped
  nullmodem: B->A 1048576 bytes, 0 flipped, 0 dropped

Exit status: with commands, the exit status of the first command to fail
(128+N for one ended by signal N, 127 for one that could not be started),
or 0 when both succeed; 124 after --timeout; 128+N when nullmodem itself is
stopped by signal N while commands run. Without commands, 0 when stopped by
a signal. 2 for a bad command line, 1 when the cable cannot be set up.
)";

namespace {

double parse_number(std::string_view option, const std::string& text, double low, double high) {
  if (const auto value = tools::decimal_number(text, low, high)) return *value;
  throw UsageError("bad value '" + text + "' for " + std::string(option));
}

// The caller's cast relies on `high`: --speed passes kMaxBitsPerSecond, which fits in 32 bits, so
// narrowing the result loses nothing.
std::uint64_t parse_integer(std::string_view option, const std::string& text, std::uint64_t high) {
  if (const auto value = tools::whole_number(text, 0, high)) return *value;
  throw UsageError("bad value '" + text + "' for " + std::string(option));
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  tools::LongOptions<UsageError> words(argc, argv);
  while (words.next()) {
    const std::string_view arg = words.arg();
    // Leaves index() at this "--", which the command split below counts on.
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on, so a bad option after --help is still an error rather than being hidden
      // by the help.
      options.help = true;
      continue;
    }
    if (!arg.starts_with("-")) throw UsageError("unexpected argument '" + std::string(arg) + "'");
    const std::string& name = words.name();
    const auto take_value = [&] { return words.value(); };

    if (name == "--speed") {
      // Storing 0 differs from leaving speed unset: 0 means unthrottled, while unset lets each
      // end's own rate apply.
      options.speed = static_cast<std::uint32_t>(parse_integer(name, take_value(), kMaxBitsPerSecond));
    } else if (name == "--latency") {
      // The upper limit is one hour in milliseconds.
      options.latency_ms = parse_number(name, take_value(), 0, 3'600'000);
    } else if (name == "--error-rate") {
      options.error_rate = parse_number(name, take_value(), 0, 1);
    } else if (name == "--drop-rate") {
      options.drop_rate = parse_number(name, take_value(), 0, 1);
    } else if (name == "--seed") {
      options.seed = parse_integer(name, take_value(), UINT64_MAX);
    } else if (name == "--timeout") {
      const std::string text = take_value();
      options.timeout_s = parse_number(name, text, 0, 1e9);
      // The range given to parse_number starts at 0, so zero itself has to be refused here.
      if (*options.timeout_s <= 0) throw UsageError("--timeout must be more than 0, not '" + text + "'");
    } else if (name == "--link") {
      const std::string text = take_value();
      const size_t eq = text.find('=');
      const std::string end = text.substr(0, eq);
      // For "A=/tmp/x", eq is 1, end is "A" and side is 0. Without a '=', substr takes the whole
      // text, so a bare "A" also gives side 0 and needs the npos test below. An empty name is
      // refused because an empty string in links means no link.
      const int side = end == "A" || end == "a" ? 0 : end == "B" || end == "b" ? 1 : -1;
      if (side < 0 || eq == std::string::npos || eq + 1 == text.size())
        throw UsageError("--link takes A=NAME or B=NAME, not '" + text + "'");
      if (!options.links[side].empty()) throw UsageError("two --link for end " + end);
      // Only the first '=' separates, so "B=x=y" names the link "x=y".
      options.links[side] = text.substr(eq + 1);
    } else {
      throw UsageError("unknown option '" + name + "'");
    }
  }
  // Two unset links are equal as well, hence the has_links() test. The names are compared as text.
  if (options.links[0] == options.links[1] && options.has_links())
    throw UsageError("--link needs two different names");
  int i = words.index();
  // Without a "--" there are no commands, and both vectors stay empty.
  if (options.help || i == argc) return options;

  // "--" CMD_A ... "--" CMD_B ...
  ++i;
  // Only the next "--" ends CMD_A. In "-- a 1 -- b -- c", command_a is {a, 1} and command_b is {b,
  // --, c}.
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) options.command_a.emplace_back(argv[i]);
  if (i == argc) throw UsageError("missing '--' before the second command");
  for (++i; i < argc; ++i) options.command_b.emplace_back(argv[i]);
  // Catches "-- -- b" and "-- a --". has_commands() looks at command_a alone, which is enough
  // because of this check.
  if (options.command_a.empty() || options.command_b.empty())
    throw UsageError("two commands are needed: -- CMD_A [ARG...] -- CMD_B [ARG...]");
  return options;
}

}  // namespace nullmodem
