// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/line/timers.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

std::uint32_t read_clock_ticks(Tarpon&) {
  not_built("read_clock_ticks");
}

std::int32_t clock_seconds(Tarpon&) {
  not_built("clock_seconds");
}

void set_timer_start(Tarpon&) {
  not_built("set_timer_start");
}

int timer_expired(Tarpon&, int) {
  not_built("timer_expired");
}

void sleep_seconds(Tarpon&, int) {
  not_built("sleep_seconds");
}

int console_key_ready(Tarpon&) {
  not_built("console_key_ready");
}

int console_read_key(Tarpon&, int) {
  not_built("console_read_key");
}

void console_tick_wait(Tarpon&, int) {
  not_built("console_tick_wait");
}

void console_put_char(Tarpon&, char) {
  not_built("console_put_char");
}

void console_put_string(Tarpon&, const char*) {
  not_built("console_put_string");
}

void console_put_line(Tarpon&, const char*) {
  not_built("console_put_line");
}

void console_put_strings(Tarpon&, const char* const*) {
  not_built("console_put_strings");
}

}  // namespace pctarpon
