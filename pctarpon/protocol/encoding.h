// The printable, line-safe form of a data field: control and 8th-bit
// prefixes, repeat counts, text-mode line ends, and the carry-over of a group
// that does not fit.
#pragma once

namespace pctarpon {

struct Tarpon;

struct Encoder {
  int source_is_string = 0;
  const char* string_position = nullptr;
  int current_char = -1;
  int lookahead = -1;  // -1 before a fill: the source is new
  int pending_line_feed = 0;
  int repeat_count = 0;
  char leftover[6]{};
  int group_start = 0;
  char* string_target = nullptr;  // where write_to_string appends
  int string_target_size = 0;
};

// A character writer for decode_data: 0, or negative when it failed.
using CharWriter = int (*)(Tarpon& t, int byte);

void encode_char(Tarpon& t, int byte);
int fill_data_field(Tarpon& t, int limit);
int next_source_char(Tarpon& t);
void encode_string(Tarpon& t, const char* text);
int decode_data(Tarpon& t, const char* field, CharWriter writer);
int write_to_file(Tarpon& t, int byte);
int write_to_string(Tarpon& t, int byte);

}  // namespace pctarpon
