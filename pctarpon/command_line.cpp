/*
 * Turns the command words into transfer settings, runs the protocol if an action was chosen, and
 * ends the process. The parsing functions share one CommandWords cursor: parse_command_line takes
 * a word, parse_option walks its letters, and an option with an argument takes the next word from
 * the same cursor. Settings change as the letters are read, so their order can matter. Errors end
 * the process inside fatal_error, so code after a check can rely on the check having passed.
 */
#include "pctarpon/command_line.h"

#include <cstdint>
#include <cstdlib>

#include "platform/console.h"
#include "platform/pc.h"
#include "pctarpon/files/file_store.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

// The line is a COM port name; anything longer cannot be one.
constexpr size_t kLineNameLimit = 49;
constexpr int kLargestWindow = 31;

const char* const kUsage[] = {
    "\n",
    "  Tarpon Receive and Send protocol module for MS-DOS operating system.\n",
    "  Rebuilt for Linux by the PCTARPON project, December 2026.\n",
    "  PCTARPON version 1.18, 22 December 2026 \n",
    "  Usage: PCTARPON [-x arg [-x arg]...[-yyy]..]]\n",
    "  x is an option that requires an argument, y an option with no argument:\n",
    "     -s file(s)   send \n",
    "     -r           receive\n",
    "     -a name      alternate name, used with -s, -r\n",
    "     -h           help - print this message\n",
    "  settings --                                                        default\n",
    "     -l line      communication line device ( COM1, COM2 )            [COM1]\n",
    "     -b baud      line speed, e.g. 1200                               [1200]\n",
    "     -p x         parity, x is one of e,o,m,s,n                        [N]  \n",
    "     -m size      maximum window size to use ( <= 31 )                 [31] \n",
    "     -n           non binary file transfer, affect CR/LF  \n",
    "     -t           line turnaround handshake = xon, half duplex\n",
    "     -w           write over preexisting files\n",
    "     -q           be quiet during file transfer\n",
    "     -c           carrier detect signal required to be present\n",
    "",
};

// A lone "-" counts as an option without letters: parse_option does nothing with it, and it cannot
// be an argument.
bool is_option(const std::string& word) { return !word.empty() && word[0] == '-'; }

// The value of the word's leading digits; no digits give 0. A long run of
// digits stays large instead of wrapping round into an accepted value.
std::int64_t decimal_value(const std::string& word) {
  // The cap keeps the next step at 10,000,000,009 or less, well within 64 bits. 4294967297 becomes
  // 1,000,000,000, which the speed and window checks refuse.
  constexpr std::int64_t kCap = 1'000'000'000;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > kCap) value = kCap;
  }
  return value;
}

// The argument of an option letter: the next word, which must exist and
// must not be an option; the letter must end its word.
const std::string& option_argument(Tarpon& t, CommandWords& words, bool last_letter,
                                   const char* bundling_message, const char* missing_message) {
  // "-wb 1200" is accepted, "-bw 1200" is not.
  if (!last_letter) fatal_error(t, bundling_message);
  if (!words.more() || is_option(words.peek())) fatal_error(t, missing_message);
  // The reference points into the caller's word list, which must stay alive and unchanged while it
  // is used.
  return words.take();
}

void choose_action(Tarpon& t, int action) {
  // 0 means no action yet. Even the same action twice, as in "-r -r", is a conflict.
  if (t.transfer_settings.action != 0) fatal_error(t, "conflicting actions");
  t.transfer_settings.action = action;
}

void collect_send_names(Tarpon& t, CommandWords& words, bool last_letter) {
  TransferSettings& s = t.transfer_settings;
  choose_action(t, 's');
  if (!last_letter) fatal_error(t, "invalid argument bundling after -s");
  s.file_list.clear();
  while (words.more() && !is_option(words.peek())) s.file_list.push_back(words.take());
  if (s.file_list.empty()) fatal_error(t, "missing filename for -s");
  s.file_count = static_cast<int>(s.file_list.size());
  // "-s a b" leaves file_count at 2 and file_spec empty; "-s *.txt" puts the name in file_spec and
  // marks the case with -1.
  if (s.file_count == 1) {
    s.file_spec = s.file_list.front();  // a single name is expanded as a wildcard
    s.file_count = -1;
  }
}

}  // namespace

// parse_option matches lower-case letters alone, so this must run before parsing. Arguments are
// folded too: "-S A.TXT" becomes "-s a.txt".
void fold_to_lower(std::vector<std::string>& words) {
  for (std::string& word : words)
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void program_entry(Tarpon& t, std::vector<std::string> words) {
  TransferSettings& s = t.transfer_settings;
  fold_to_lower(words);
  s.start_input = 0;
  // These defaults go in before parsing so that -l and -t can overrule them.
  s.line_name = kDefaultLineName;
  s.xon_xoff = kDefaultXonXoff;
  if (words.empty()) {
    show_usage(t);
    exit_program(t, 0);
  }
  s.action = parse_command_line(t, words);
  s.start_input = static_cast<char>(s.action & 0xFF);
  // A transfer of any outcome ends with code 0.
  if (s.action != 0) run_protocol(t);
  exit_program(t, 0);
}

int parse_command_line(Tarpon& t, const std::vector<std::string>& words) {
  TransferSettings& s = t.transfer_settings;
  s.file_spec.clear();
  s.alternate_name.clear();
  // Must be 0 before the first option, or choose_action would report a conflict.
  s.action = 0;
  CommandWords cursor{words};
  while (cursor.more()) {
    const std::string& word = cursor.take();
    // Options take their own arguments, so a bare word met here belongs to none, like b in "-a x
    // b".
    if (!is_option(word)) {
      show_usage(t);
      exit_program(t, 1);
    }
    parse_option(t, cursor, word);
  }
  // Checked only after the last word, because -a may stand before the -s or -r it goes with.
  if (!s.alternate_name.empty() && s.action != 's' && s.action != 'v')
    fatal_error(t, "-a without -s, -r, or -g");
  if (s.action == 's' || s.action == 'v') s.display_on = 1;
  // Tested last so that -q wins wherever it stood on the command line.
  if (s.quiet) s.display_on = 0;
  return s.action;
}

int parse_option(Tarpon& t, CommandWords& words, const std::string& word) {
  TransferSettings& s = t.transfer_settings;
  // Letters can share a word: "-rwq" sets the receive action, then rename_existing to 0, then
  // quiet to 1.
  for (size_t i = 1; i < word.size(); ++i) {
    const bool last = i + 1 == word.size();
    switch (word[i]) {
      case 's':
        collect_send_names(t, words, last);
        break;
      case 'r':
        choose_action(t, 'v');
        break;
      case 'a':
        s.alternate_name = option_argument(t, words, last, "invalid argument bundling after -a",
                                           "missing name in -a");
        break;
      case 'l': {
        const std::string& name =
            option_argument(t, words, last, "invalid argument bundling after -l",
                            "communication line device name missing");
        if (name.size() > kLineNameLimit)
          fatal_error(t, "communication line device name too long (at most 49 characters)");
        // Undoes the folding for the device name: com2 becomes COM2 again.
        s.line_name = name_to_upper(name);
        line_open(t, s.line_name.c_str());  // a failure is reported when the run starts
        break;
      }
      case 'b': {
        const std::int64_t speed = decimal_value(
            option_argument(t, words, last, "invalid argument bundling", "missing baud"));
        // The test is for a negative result, not for zero, because 0 is itself on the list of
        // speeds.
        if (speed_supported(speed) < 0) fatal_error(t, "unsupported baud rate");
        s.line_speed = static_cast<int>(speed);
        break;
      }
      case 'p': {
        const std::string& letter =
            option_argument(t, words, last, "invalid argument bundling", "missing parity");
        // An empty word is not an option, so it can get this far; it becomes '\0' and ends in the
        // error. Only the first character counts: "even" means e.
        const char p = letter.empty() ? '\0' : letter[0];
        if (p == 'e' || p == 'o' || p == 'm' || p == 's') s.parity = p;
        else if (p == 'n') s.parity = 0;
        else fatal_error(t, "invalid parity");
        break;
      }
      case 'm': {
        // -t offers no window, so a window size after it is refused.
        if (s.half_duplex) fatal_error(t, "invalid argument bundling");
        const std::int64_t window = decimal_value(
            option_argument(t, words, last, "invalid argument bundling", "missing window size"));
        // decimal_value never gives a negative number, so the upper limit is the only test: 31
        // passes, 32 does not.
        if (window > kLargestWindow) fatal_error(t, "invalid window size");
        s.max_window = static_cast<int>(window);
        break;
      }
      case 'n':
        s.binary_mode = 0;
        break;
      case 't':
        // 17 is the ASCII code of XON, here the turnaround character; flow control through
        // xon_xoff is switched off with it.
        s.turnaround_char = 17;
        s.half_duplex = 1;
        s.turnaround = 1;
        s.xon_xoff = 0;
        // Overrules an earlier size: "-m 8 -t" ends with 0.
        s.max_window = 0;
        break;
      case 'w':
        s.rename_existing = 0;
        break;
      case 'q':
        s.quiet = 1;
        break;
      case 'c':
        s.carrier_required = 1;
        break;
      case 'd':
        s.show_packets = 1;
        break;
      case 'f':
        // With three empty arguments file_spec becomes just "F", and the action is 'g'.
        choose_action(t, build_generic_command(t, 'F', "", "", ""));
        break;
      case 'h':
        show_usage(t);
        // No break is needed: exit_program is noreturn, so control cannot run on into the default
        // case.
        exit_program(t, 0);
      default:
        fatal_error(t, "invalid argument, type 'tarpon -h' for help");
    }
  }
  return 0;
}

void show_usage(Tarpon& t) { console_put_strings(t, kUsage); }

void fatal_error(Tarpon& t, const char* message) {
  t.pc.console().printf_err("\r\nFatal: %s\n", message);
  exit_program(t, 1);
}

void exit_program(Tarpon& t, int code) {
  sleep_seconds(t, 2);
  // Usage errors, -h and finished transfers all come through here, so this can also run when the
  // command line named no line.
  line_close(t);
  t.end_process(code);
  std::abort();  // end_process never returns
}

int speed_supported(std::int64_t speed) {
  switch (speed) {
    case 0: case 110: case 150: case 300: case 600:
    case 1200: case 1800: case 2400: case 4800: case 9600:
      // Only the listed speeds, 9600 at most, get here, so the cast to int loses nothing.
      return static_cast<int>(speed);
    default:
      return -1;
  }
}

int build_generic_command(Tarpon& t, char letter, const std::string& first,
                          const std::string& second, const std::string& third) {
  std::string& command = t.transfer_settings.file_spec;
  // This overwrites file_spec before the arguments are read, so none of them may refer to
  // file_spec itself.
  command.assign(1, letter);
  for (const std::string* argument : {&first, &second, &third}) {
    if (argument->empty()) break;  // an empty argument ends the list
    // Each argument is preceded by its length plus 32, which is a printable character up to length
    // 94. Letter C with "abc", "" and "x" gives "C#abc": 3 + 32 is '#', and the empty second
    // argument drops the third.
    command.push_back(static_cast<char>(argument->size() + 32));
    command += *argument;
  }
  return 'g';
}

}  // namespace pctarpon
