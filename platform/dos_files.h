// DOS file services on the host's file system.
//
// The programs name files as DOS allowed: in any case, with backslashes,
// drive letters and wildcards. Here a DOS name maps to a host path:
// - backslash and slash both separate directories;
// - a drive letter and colon are accepted and name the host's one tree
//   (C:\SRC is /SRC, A:X.TXT is X.TXT in the current directory);
// - each component without an exact match is matched case-insensitively
//   against its directory; an exact match wins over one that differs in case;
// - trailing blanks of each component are dropped, as DOS drops them;
// - the name ends at its first NUL, as a DOS name string does.
//
// Text mode follows this host's convention: lines end in LF on disk, so
// nothing is added on writing, and carriage returns are removed on reading.
// Ctrl-Z has no meaning in either mode.
//
// Sizes, offsets and free space are 64-bit: a file over 4 GiB keeps its size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// A file's date and time in DOS's packed words: the date holds year - 1980
// in bits 9-15, month in 5-8, day in 0-4; the time holds hour in bits 11-15,
// minute in 5-10 and seconds / 2 in 0-4.
struct DateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool operator==(const DateTime&) const = default;
};

// A DOS name taken apart: whether it starts at the root (after any drive),
// and its components, each without trailing blanks, empty ones left out
// ("." and ".." kept as they are).
struct NameParts {
  bool rooted = false;
  std::vector<std::string> components;
};
NameParts split_name(std::string_view dos_name);

// The host path for a DOS name, resolved against the file system as it is
// now. Names that do not exist keep their own spelling (so that a new file
// can be created under them). An empty name gives ".".
std::string host_path(std::string_view dos_name);

// DOS wildcards on long names: '*' matches any run of characters, '?' one
// character, letters match in either case, and a pattern ending in ".*"
// also matches names without that dot ("*.*" matches "README").
bool wildcard_match(std::string_view pattern, std::string_view name);

// Find first / find next. The matches are ordinary files only (no
// directories, no dot-files), taken in name order so that the same search
// repeats; each is reported with its name as the host spells it, so that
// opening it finds that file.
class Finder {
 public:
  // `pattern` is a DOS name whose last component may hold wildcards. Both
  // give false when there is no (further) match.
  bool find_first(std::string_view pattern);
  bool find_next();

  // The current match: its name without the directory, size and date.
  const std::string& name() const { return name_; }
  std::int64_t size() const { return size_; }
  DateTime date_time() const { return date_time_; }

 private:
  std::string directory_;  // host directory of the search
  std::vector<std::string> matches_;
  std::size_t next_ = 0;
  std::string name_;
  std::int64_t size_ = 0;
  DateTime date_time_;
};

// Size of a readable regular file (following symbolic links), or -1.
std::int64_t file_size(std::string_view dos_name);
// Whether anything at all has this name (a file, directory, link, device).
bool name_exists(std::string_view dos_name);
// The modification time of a file in DOS form (years before 1980 read as
// 1 January 1980, after 2107 as its last day), or none when there is no file.
std::optional<DateTime> get_file_time(std::string_view dos_name);
// Sets the modification time; false when the words are not a valid date and
// time or the file cannot be changed. The access time is left alone.
bool set_file_time(std::string_view dos_name, DateTime date_time);
// Free bytes for an ordinary user on the file system that holds the name
// (or, when the name does not exist, its directory); -1 when none.
std::int64_t free_space(std::string_view dos_name);

// The current directory as a host path; changing it takes a DOS name.
std::string current_directory();
bool change_directory(std::string_view dos_name);
bool directory_exists(std::string_view dos_name);

// Opening. Both give null and a host error number on failure.
// Reading takes regular files only, so a device or FIFO never blocks the
// program or changes state by being opened.
std::FILE* open_for_reading(std::string_view dos_name, int& error);
// Creates the file, or truncates it when a regular file of that name exists.
// Never writes through a symbolic link, into a directory, a device, a FIFO
// or a socket: those names are refused without being opened (ELOOP for a
// link, EISDIR for a directory, EPERM for the rest).
std::FILE* create_regular_file(std::string_view dos_name, int& error);
// An existing regular file, for a resumed transfer: for appending (every
// write goes to the end, wherever the position is) or for reading and
// writing from its start. Never a new file (ENOENT), and refused as
// create_regular_file refuses: a link, a directory, a device, a FIFO.
std::FILE* open_for_appending(std::string_view dos_name, int& error);
std::FILE* open_for_read_write(std::string_view dos_name, int& error);
// Deletes a file (a link itself, never what it names); 0 or the error number.
int delete_file(std::string_view dos_name);

// Where a seek counts from (DOS's origins 0, 1 and 2).
enum class Origin { start, current, end };
// Moves the position; the new position from the start, or -1 with the
// error number in `error`. A position past the end is allowed: the next
// write fills the gap with zeros.
std::int64_t seek_file(std::FILE* stream, std::int64_t offset, Origin origin, int& error);
// The size of an open file, what is still buffered included; -1 on error.
std::int64_t open_file_size(std::FILE* stream);
// Cuts (or extends with zeros) an open file to `size` bytes; the position
// stays where it was. 0 or the error number.
int truncate_file(std::FILE* stream, std::int64_t size);
// Closes the stream, writing out what is buffered: 0, or the error number
// when that failed (the bytes are lost: a full disk, a file size limit).
// The stream is gone either way.
int close_file(std::FILE* stream);

// Block access (binary): how many bytes were read (0 at the end or on an
// error) or written (fewer than `count` on an error, with the error in
// `error`).
std::size_t read_block(std::FILE* stream, void* buffer, std::size_t size);
std::size_t write_block(std::FILE* stream, const void* bytes, std::size_t count, int& error);

// Byte access through a stream in binary or text mode (above).
enum class Mode { binary, text };
// The next byte, or EOF at the end of the data or on an error.
int read_byte(std::FILE* stream, Mode mode);
// False when the byte cannot be written. Both modes write the byte as it is.
bool write_byte(std::FILE* stream, int byte, Mode mode);

}  // namespace platform::dos
