// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/screen/screen.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

void screen(Tarpon&, int, char, std::int64_t, const char*) {
  not_built("screen");
}

void screen_key_help(Tarpon&, std::int64_t) {
  not_built("screen_key_help");
}

void show_message(Tarpon&, const char*) {
  not_built("show_message");
}

void show_file_error(Tarpon&, const char*) {
  not_built("show_file_error");
}

}  // namespace pctarpon
