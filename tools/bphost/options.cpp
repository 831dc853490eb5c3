/*
 * Turns the command line into an Options value, or throws UsageError with a message that main
 * prints before it exits with status 2. parse_options walks the words once, and each option writes
 * its field or appends to a list; the small parsers in the unnamed namespace check one value each
 * and name the option in their message. Checks that need the whole command line, such as whether a
 * fault's step exists, run after the walk, so options may come before the steps they refer to.
 * Nothing here touches the disk or the line: main checks the directory and its files afterwards.
 */
#include "tools/bphost/options.h"

#include <cctype>
#include <string_view>

#include "tools/common/long_options.h"
#include "tools/common/numbers.h"

namespace bphost {

// Printed by main for --help. The defaults and ranges in this text are written out by hand, so a
// change to a limit in parse_options or to a default in Options has to be made here too. In a raw
// string a backslash stands for itself, and a closing parenthesis directly followed by a double
// quote would end the text.
const char kUsage[] = R"(Usage: bphost [OPTIONS] STEP...

A host for the B and B+ transfer protocol, on one end of a serial line,
serving one directory. It leads: it asks the remote for its identification
(ESC I), resets the link with ENQ, offers its B+ parameters, and runs the
steps in the order given; each transfer asks the remote to download a file
from the directory or to upload one into it. At the end it writes a summary
and exits with a status that says whether the session was clean.

Steps (in order, each may be given any number of times):
  --download FILE[=NAME]  send FILE of the directory; the remote is asked to
                          download it under NAME (default FILE)
  --upload NAME[=FILE]    ask the remote to upload NAME; it is stored in the
                          directory as FILE (default: NAME after its last
                          '\' or ':')
  --text TEXT             send TEXT to the remote's terminal
  --pause SECONDS         wait, reading and ignoring what comes

The line:
  --line DEVICE           a serial device or pseudo-terminal, or COM1..COM8
                          for the device that variable names (as nullmodem
                          sets it); default COM1
  --speed BPS             set the line to BPS bit/s (default: as found)
  --dir DIR               the directory served (default .)

The session:
  --no-identify           do not send ESC I
  --expect-id TEXT        the identification text the remote must give
  --enq each|once         reset the link with ENQ before every transfer
                          (default) or only before the first
  --plain                 plain B: no + packet, checksum, 512-byte blocks
  --window N              1 or 2 packets outstanding (default 2)
  --block-size N          128 to 1024, a multiple of 128 (default 1024)
  --check crc|checksum    the block check offered (default crc)
  --escape HEX            the escape mask offered: 16 hex digits, bytes
                          for 0x00..0x1F then 0x80..0x9F (default
                          1400D40000000000)
  --no-resume             do not offer download resume
  --plus-byte POS=VALUE   put VALUE (0..255) at byte POS (0..17) of the +
                          packet, after everything else; repeatable
  --plus-length N         send only the first N bytes of the + packet
  --file-info             send the file's size in a TI packet before its data
  --file-info-size N      the same, announcing N bytes
  --file-type A|B         the file type in the transfer request (default B)
  --menu-text TEXT        the text sent after each transfer (the host back at
                          its menu)
  --resume-delay SECONDS  take that long over the CRC of a resume, sending a
                          wait signal every 5 seconds
  --start-delay SECONDS   wait that long before the first byte

Timing:
  --timeout SECONDS       how long the host waits for an answer before it
                          sends ENQ, sends again or refuses (default 10)
  --retries N             time-outs and errors in a row before it gives up
                          (default 10)

Faults:
  --fault KIND=P          inject KIND at each of its occasions with
                          probability P (0..1)
  --fault KIND@STEP:N     inject KIND once, at data packet N of step STEP
                          (the closing packet counts after the last data
                          packet); repeatable
  --seed N                seed the faults by chance (default 1)
  --fail-text TEXT        the text of a failure packet the host is told to
                          send, reason letter first (default "AAborted by
                          host")
  --silence SECONDS       how long a silent fault lasts (default: for good,
                          ending the session)
  KIND is one of damage-packet, lose-packet, repeat-packet (packets the host
  sends), damage-ack, lose-ack, repeat-ack, nak (packets it receives), enq,
  wait (before what it sends), fail, silent (at a point only).

Output:
  --summary FILE          write the summary in machine-readable form to FILE
  -v, --verbose           trace every packet and acknowledgement on standard
                          error
  -h, --help              show this text and exit

At the end bphost writes one line a step on standard output, then what the
remote did wrong, the faults injected and the verdict.

Exit status: 0 the session was clean (every step done or ended by a fault
the host was told to inject, and the remote broke no rule); 1 a step was not
done (a transfer failed, the remote did not answer, or bphost was stopped);
2 a bad command line; 3 the remote broke a rule of the protocol (the summary
says which); 4 the line or the directory could not be used.
)";

namespace {

// Accepts 0, so an option that needs a positive time has to test for it itself, as --timeout does.
double parse_seconds(std::string_view option, const std::string& text) {
  if (const auto value = tools::decimal_number(text, 0, 1e6)) return *value;
  throw UsageError("bad value '" + text + "' for " + std::string(option) + " (seconds)");
}

// The bounds also protect the callers' casts: each caller that narrows the result to int or
// uint32_t passes a high limit that fits the type. --seed and --file-info-size keep all 64 bits
// and pass UINT64_MAX.
std::uint64_t parse_integer(std::string_view option, const std::string& text, std::uint64_t low,
                            std::uint64_t high) {
  if (const auto value = tools::whole_number(text, low, high)) return *value;
  throw UsageError("bad value '" + text + "' for " + std::string(option) + " (" +
                   std::to_string(low) + ".." + std::to_string(high) + ")");
}

// A file of the served directory: a plain name, never a path out of it.
std::string plain_file_name(std::string_view option, const std::string& name) {
  // main joins the name to the directory with the path operator /, which drops the left side when
  // the right side is absolute, so '/etc' would replace the directory altogether. An empty name or
  // '.' would stand for the directory itself, and '..' for its parent. A backslash is let through,
  // being an ordinary character in a POSIX file name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw UsageError("bad file name '" + name + "' for " + std::string(option) +
                     " (a name in the directory, without '/')");
  return name;
}

// NAME and FILE of "A=B", or the whole text and nothing.
std::pair<std::string, std::optional<std::string>> split_pair(const std::string& text) {
  // Splits at the first '=', so 'a=b=c' gives 'a' and 'b=c', and the part before it can never
  // contain one. 'a=' gives an empty second part rather than nothing; callers that fall back with
  // value_or then see the empty text, and their name checks refuse it.
  const auto eq = text.find('=');
  if (eq == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// Only the length is checked, since this name is the remote's and not a local file: it may hold a
// drive, a directory or any separator.
std::string transfer_name(std::string_view option, const std::string& name) {
  if (name.empty() || name.size() > 255)
    throw UsageError("bad transfer name '" + name + "' for " + std::string(option) +
                     " (1 to 255 characters)");
  return name;
}

// Two digits make one byte, in the order written: '1400D4...' gives 0x14, 0x00, 0xD4 in mask[0] to
// mask[2].
EscapeMask parse_mask(const std::string& text) {
  EscapeMask mask{};
  if (text.size() != 16) throw UsageError("--escape takes 16 hex digits, not '" + text + "'");
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string pair = text.substr(2 * i, 2);
    // Both digits are tested before the conversion because stoul alone would accept a blank or a
    // sign in front, or stop quietly after one digit. The cast to unsigned char is needed since
    // isxdigit is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      throw UsageError("--escape takes 16 hex digits, not '" + text + "'");
    mask[i] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return mask;
}

}  // namespace

const char* step_kind_name(Step::Kind kind) {
  // There is no default case, so a compiler that checks switches over enums can point out a kind
  // added later. The return below the switch covers a value that matches none.
  switch (kind) {
    case Step::Kind::download: return "download";
    case Step::Kind::upload: return "upload";
    case Step::Kind::text: return "text";
    case Step::Kind::pause: return "pause";
  }
  return "?";
}

// Never fails: a sequence it does not know is kept as typed, backslash included, so '\q' stays two
// characters.
std::string unescape_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied like any other character;
    // this test also keeps the ++i below inside the text.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'e': out += '\x1B'; break;
      case '\\': out += '\\'; break;
      case 'x':
        // Here i stands on the 'x', so both digits must lie at i + 1 and i + 2. For '\x41' i is 1
        // and the size 4: 3 < 4 holds, 0x41 is appended and i moves to the last digit. With fewer
        // than two digits, as in '\x4', the case falls through and the backslash and 'x' are kept,
        // the '4' following as plain text.
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
          break;
        }
        [[fallthrough]];
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

Options parse_options(int argc, char** argv) {
  // Starts from the defaults in Options. A single-valued option given twice keeps its last value,
  // while steps, faults and plus_bytes grow in the order given.
  Options options;
  tools::LongOptions<UsageError> words(argc, argv);
  while (words.next()) {
    const std::string_view arg = words.arg();
    if (arg == "-h" || arg == "--help") {
      // The walk goes on after this, so a bad option elsewhere on the line is still reported
      // instead of the help.
      options.help = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    // Steps are options too, so a bare word has no meaning. Short options must match exactly:
    // '-vh' ends up here.
    if (!arg.starts_with("--")) throw UsageError("unexpected argument '" + std::string(arg) + "'");
    const std::string& name = words.name();
    const auto take_value = [&] { return words.value(); };
    const auto no_value = [&] { words.no_value(); };

    if (name == "--download") {
      const auto [file, as] = split_pair(take_value());
      Step step;
      step.kind = Step::Kind::download;
      step.file = plain_file_name(name, file);
      // Without '=NAME' the remote is asked for the file under its local name.
      step.name = transfer_name(name, as.value_or(file));
      options.steps.push_back(step);
    } else if (name == "--upload") {
      const auto [asked, file] = split_pair(take_value());
      Step step;
      step.kind = Step::Kind::upload;
      step.name = transfer_name(name, asked);
      // Without '=FILE' the local name is what follows the last '\' or ':': 'C:\DIR\A.TXT' is
      // stored as 'A.TXT'. When neither occurs, find_last_of gives npos, and npos + 1 wraps to 0,
      // which takes the whole name. A name that ends in a separator leaves nothing, which
      // plain_file_name refuses.
      std::string stored = file.value_or(asked.substr(asked.find_last_of("\\:") + 1));
      step.file = plain_file_name(name, stored);
      options.steps.push_back(step);
    } else if (name == "--text") {
      Step step;
      step.kind = Step::Kind::text;
      step.text = unescape_text(take_value());
      options.steps.push_back(step);
    } else if (name == "--pause") {
      Step step;
      step.kind = Step::Kind::pause;
      step.seconds = parse_seconds(name, take_value());
      options.steps.push_back(step);
    } else if (name == "--line") {
      options.line = take_value();
      if (options.line.empty()) throw UsageError("--line needs a device");
    } else if (name == "--speed") {
      options.speed = static_cast<std::uint32_t>(parse_integer(name, take_value(), 50, 4'000'000));
    } else if (name == "--dir") {
      options.dir = take_value();
      if (options.dir.empty()) throw UsageError("--dir needs a directory");
    } else if (name == "--no-identify") {
      no_value();
      options.identify = false;
    } else if (name == "--expect-id") {
      options.expect_id = take_value();
    } else if (name == "--enq") {
      const std::string v = take_value();
      if (v != "each" && v != "once") throw UsageError("--enq takes each or once, not '" + v + "'");
      options.enq_each = v == "each";
    } else if (name == "--plain") {
      no_value();
      // Sets the flag alone; window, block_size and check keep their values whichever option comes
      // first.
      options.plain = true;
    } else if (name == "--window") {
      options.window = static_cast<int>(parse_integer(name, take_value(), 1, 2));
    } else if (name == "--block-size") {
      const std::string v = take_value();
      options.block_size = static_cast<int>(parse_integer(name, v, 128, 1024));
      // The range alone is not enough: 200 lies within it, but 200 % 128 is 72.
      if (options.block_size % 128 != 0)
        throw UsageError("--block-size must be a multiple of 128, not '" + v + "'");
    } else if (name == "--check") {
      const std::string v = take_value();
      if (v != "crc" && v != "checksum")
        throw UsageError("--check takes crc or checksum, not '" + v + "'");
      options.check = v == "crc" ? CheckKind::crc : CheckKind::checksum;
    } else if (name == "--escape") {
      options.escape = parse_mask(take_value());
    } else if (name == "--no-resume") {
      no_value();
      options.resume = false;
    } else if (name == "--plus-byte") {
      const std::string v = take_value();
      const auto [pos, byte] = split_pair(v);
      if (!byte) throw UsageError("--plus-byte takes POS=VALUE, not '" + v + "'");
      options.plus_bytes.emplace_back(static_cast<int>(parse_integer(name, pos, 0, 17)),
                                      static_cast<int>(parse_integer(name, *byte, 0, 255)));
    } else if (name == "--plus-length") {
      // A length, not a position, hence 1 to 18 where --plus-byte counts positions from 0 to 17.
      options.plus_length = static_cast<int>(parse_integer(name, take_value(), 1, 18));
    } else if (name == "--file-info") {
      no_value();
      options.file_info = true;
    } else if (name == "--file-info-size") {
      // Giving a size turns the packet on by itself; a --file-info elsewhere on the line does not
      // clear the size.
      options.file_info = true;
      options.file_info_size = parse_integer(name, take_value(), 0, UINT64_MAX);
    } else if (name == "--file-type") {
      const std::string v = take_value();
      if (v != "A" && v != "B") throw UsageError("--file-type takes A or B, not '" + v + "'");
      options.file_type = v[0];
    } else if (name == "--menu-text") {
      options.menu_text = unescape_text(take_value());
    } else if (name == "--resume-delay") {
      options.resume_delay = parse_seconds(name, take_value());
    } else if (name == "--start-delay") {
      options.start_delay = parse_seconds(name, take_value());
    } else if (name == "--timeout") {
      const std::string v = take_value();
      options.timeout = parse_seconds(name, v);
      // Host::restart_deadline multiplies this value by 1, 2 and then 4 as time-outs follow each
      // other, so 10 seconds become 20 and 40, but 0 would stay 0 and each deadline would have
      // passed as soon as it was set.
      if (options.timeout < 0.01) throw UsageError("--timeout must be at least 0.01, not '" + v + "'");
    } else if (name == "--retries") {
      // The host gives up when its count exceeds this number: 0 gives up at the first time-out, 10
      // at the eleventh in a row.
      options.retries = static_cast<int>(parse_integer(name, take_value(), 0, 1000));
    } else if (name == "--fault") {
      try {
        options.faults.push_back(parse_fault(take_value()));
      } catch (const std::invalid_argument& e) {
        // parse_fault reports bad text as std::invalid_argument; main catches only UsageError
        // around parse_options, so the error is rethrown as that type with the option's name in
        // front.
        throw UsageError(std::string("--fault: ") + e.what());
      }
    } else if (name == "--seed") {
      options.seed = parse_integer(name, take_value(), 0, UINT64_MAX);
    } else if (name == "--fail-text") {
      // Taken as typed, without the backslash sequences that --text and --menu-text understand.
      options.fail_text = take_value();
      if (options.fail_text.empty() || options.fail_text.size() > 255)
        throw UsageError("--fail-text needs 1 to 255 characters, the reason letter first");
    } else if (name == "--silence") {
      // Having a value at all, even 0, changes what the fault does: Host::go_silent then discards
      // input for that long and carries on, where without one it throws GoneSilent.
      options.silence = parse_seconds(name, take_value());
    } else if (name == "--summary") {
      options.summary = take_value();
      // An empty name means no summary file to main, so it would otherwise be dropped without a
      // word.
      if (options.summary.empty()) throw UsageError("--summary needs a file");
    } else {
      throw UsageError("unknown option '" + name + "'");
    }
  }
  // Returns before the checks on the whole line, or --help by itself would fail for want of a
  // step.
  if (options.help) return options;

  // A fault at a point needs the step to be there and of the right kind.
  for (const FaultRule& f : options.faults) {
    // A fault by chance is tied to no step, so there is nothing to compare it with.
    if (!f.at_point()) continue;
    const std::string what = std::string(fault_name(f.kind)) + "@" + std::to_string(f.step) + ":" +
                             std::to_string(f.packet);
    if (f.step > static_cast<int>(options.steps.size()))
      throw UsageError("--fault " + what + ": there is no step " + std::to_string(f.step));
    // Steps count from 1 on the command line, as in the records main makes, and text and pause
    // steps count too: after '--pause 2 --download a' the download is step 2.
    const Step& step = options.steps[static_cast<std::size_t>(f.step - 1)];
    if (!step.transfer())
      throw UsageError("--fault " + what + ": step " + std::to_string(f.step) + " is no transfer");
    // Such a fault strikes data packets the host sends, which happens in a download only; on an
    // upload its occasion would never come. The next test is the mirror image for faults on
    // packets received. A kind in neither group passes for both sorts of transfer.
    if (fault_on_packets(f.kind) && step.kind != Step::Kind::download)
      throw UsageError("--fault " + what + ": step " + std::to_string(f.step) +
                       " is an upload, in which the host sends no data packets");
    if (fault_on_acks(f.kind) && step.kind != Step::Kind::upload)
      throw UsageError("--fault " + what + ": step " + std::to_string(f.step) +
                       " is a download, in which the host receives no data packets");
  }
  // Comes after the fault checks, so a fault at a point on a line without steps is reported as
  // naming a missing step.
  if (options.steps.empty()) throw UsageError("no steps: give --download, --upload, --text or --pause");
  return options;
}

}  // namespace bphost
