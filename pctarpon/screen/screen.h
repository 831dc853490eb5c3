// The transfer screen: the running log on the console, driven by numbered
// codes, and the message lines on the error stream.
#pragma once

#include <cstdint>
#include <string>

namespace pctarpon {

struct Tarpon;

enum ScreenCode : int {
  show_file_name = 1,
  show_local_name = 2,
  show_file_size = 3,
  show_file_end = 5,
  show_packet = 7,
  show_transaction_end = 8,
  show_error = 9,
  show_continued = 11,
  show_new_line = 12,
  show_line_end = 13,
  show_number = 14,
  show_file_date = 15,
};

struct TransferScreen {
  int column = 0;  // where the cursor stands on the current console line
};

void screen(Tarpon& t, int code, char c, std::int64_t number, const char* text);
void screen_key_help(Tarpon& t, std::int64_t files_done);
void show_message(Tarpon& t, const char* text);
void show_file_error(Tarpon& t, const char* operation);
// After "Can't open line" for a name the driver does not know: how a device
// is named instead.
void show_line_name_hint(Tarpon& t);

}  // namespace pctarpon
