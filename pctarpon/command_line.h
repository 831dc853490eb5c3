// The program's entry: the command line folded to lower case and parsed
// into the settings, the usage text, option errors, and every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pctarpon {

struct Tarpon;

// The words after the program name and the parser's place in them.
struct CommandWords {
  const std::vector<std::string>& words;
  size_t next = 0;  // the first word not yet parsed

  bool more() const { return next < words.size(); }
  const std::string& peek() const { return words[next]; }
  const std::string& take() { return words[next++]; }
};

// Runs the program for the words after its name; never returns.
[[noreturn]] void program_entry(Tarpon& t, std::vector<std::string> words);
void fold_to_lower(std::vector<std::string>& words);
// The action letter, 0 when none was given.
int parse_command_line(Tarpon& t, const std::vector<std::string>& words);
// One word that begins with '-', from its second character; the argument
// of its last letter, if any, is taken from `words`. Returns 0.
int parse_option(Tarpon& t, CommandWords& words, const std::string& word);
void show_usage(Tarpon& t);
[[noreturn]] void fatal_error(Tarpon& t, const char* message);
[[noreturn]] void exit_program(Tarpon& t, int code);
int speed_supported(std::int64_t speed);
int build_generic_command(Tarpon& t, char letter, const std::string& first,
                          const std::string& second, const std::string& third);

}  // namespace pctarpon
