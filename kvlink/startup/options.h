// Where the port and the settings come from: the environment (KVPORT,
// DSZPORT, KVPATH) and the program's options, each an argument that begins
// with "-" or "/", its letter (any case) and a value from the third
// character on. Options apply in argument order, so a later one wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvlink {

struct Kvlink;

// A number in decimal or, after "$", in hexadecimal, optionally signed, with
// blanks allowed around it. None when it does not convert or leaves 32 bits.
std::optional<std::int32_t> convert_number(std::string_view text);

// The port table row a port setting selects: "1".."8" for rows 0..7, "3P"
// to "8P" for rows 4..9 ("1P" and "2P" are COM1 and COM2); what follows the
// first two characters does not count. None when it is not a port setting.
std::optional<std::uint8_t> port_setting_index(std::string_view text);

// One argument taken apart: none for an argument that is not an option.
struct Option {
  char letter;        // upper case
  std::string value;  // from the argument's third character on
  bool has_value() const { return !value.empty(); }
};
std::optional<Option> option_of(std::string_view argument);

// Picks the port from the environment and options C, A and I, moves its row
// of the port table when /A and /I both say so, and opens it with 3072-byte
// rings, switching a 16550A's FIFO on. Returns only with the port open; a
// bad setting ends the program through report_setting_error, a port that
// does not open with a "FATAL: " line and exit code 1.
void parse_port_setting(Kvlink& k);

// Reads KVPATH and every other option into the settings, then tests the
// transfer path once: a path that is not a directory gives the warning, the
// bell and a pause, and the current directory is used.
void parse_options(Kvlink& k);

// The path without a trailing backslash, unless that backslash follows a
// colon (C:\ stays C:\).
std::string without_trailing_backslash(std::string_view path);

// Whether `path` names a directory (a drive root too), as the platform's DOS
// file services resolve it.
bool directory_exists(std::string_view path);

// What a transfer path that is no directory gets, from the options and from
// Alt-F alike: this warning, the bell, a pause this long, and the current
// directory.
inline constexpr char kInvalidPathWarning[] = "WARNING: Specified path is invalid.  Assuming current.";
inline constexpr unsigned kInvalidPathPauseMs = 2000;

// Writes `text` and a line end to the console and ends the program with
// exit code 0.
[[noreturn]] void report_setting_error(Kvlink& k, std::string_view text);

}  // namespace kvlink
