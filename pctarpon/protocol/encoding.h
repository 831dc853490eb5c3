// The printable, line-safe form of a data field: control and 8th-bit
// prefixes, repeat counts, text-mode line ends, and the carry-over of a group
// that does not fit.
#pragma once

#include <string>

namespace pctarpon {

struct Tarpon;

struct Encoder {
  // The lookahead's value before a fill that starts a new source (a file just
  // opened, a string): its first byte is read first and nothing carried over
  // from the previous source is kept.
  static constexpr int kNewSource = -1;
  // The largest group: a pair of equal bytes sent as two 3-character copies.
  static constexpr int kMaxGroup = 6;
  // Enough of the text a field stands for to show it.
  static constexpr int kSentTextSize = 188;

  int source_is_string = 0;
  const char* string_position = nullptr;  // next byte of the string source
  int current_char = -1;                  // next source byte to encode; -1 at the end
  int lookahead = kNewSource;             // the byte after it, while a fill runs
  int pending_line_feed = 0;              // text mode: LF still due after a CR
  int repeat_count = 0;                   // bytes of the open run not yet emitted
  char leftover[kMaxGroup + 1]{};         // group carried to the next field
  int group_start = 0;                    // where the current byte's group begins
  int field_length = 0;                   // characters in data_field while a fill runs
  int field_limit = 0;                    // the running fill's limit
  char* string_target = nullptr;          // where write_to_string appends
  int string_target_size = 0;             // its size, NUL included
};

// The most data characters a packet to the other side may carry with room
// for one group past it: its MAXL less the block check and 3 (LEN counts the
// data, the check, SEQ and TYPE). Data, attribute, file-header and error
// packets all keep to it.
int data_field_limit(const Tarpon& t);

// A character writer for decode_data: 0, or negative when it failed.
using CharWriter = int (*)(Tarpon& t, int byte);

void encode_char(Tarpon& t, int byte);
int fill_data_field(Tarpon& t, int limit);
int next_source_char(Tarpon& t);
void encode_string(Tarpon& t, const char* text);
int decode_data(Tarpon& t, const char* field, CharWriter writer);
// The text a field built by this side stands for, as the other side decodes
// it (a text cut to the other side's packet length is shorter).
std::string sent_text(Tarpon& t, const char* field);
int write_to_file(Tarpon& t, int byte);
int write_to_string(Tarpon& t, int byte);

// Makes `buffer` (of `size` bytes) the empty string that write_to_string
// appends to.
void set_string_target(Tarpon& t, char* buffer, int size);

}  // namespace pctarpon
