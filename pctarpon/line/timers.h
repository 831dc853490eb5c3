// The program's sense of time and its console: a seconds clock from the BIOS
// tick count, one program-wide timer with a midnight-safe expiry test, whole-
// second sleeps, the keyboard and unbuffered console output.
#pragma once

#include <cstdint>

namespace pctarpon {

struct Tarpon;

struct ClockTimer {
  std::int32_t timer_start = 0;  // seconds of day when the running wait began
  int pending_scan_code = -1;    // second read of an extended key, -1 when none
};

std::uint32_t read_clock_ticks(Tarpon& t);
std::int32_t clock_seconds(Tarpon& t);
void set_timer_start(Tarpon& t);
int timer_expired(Tarpon& t, int seconds);
void sleep_seconds(Tarpon& t, int seconds);

int console_key_ready(Tarpon& t);
int console_read_key(Tarpon& t, int seconds);
void console_tick_wait(Tarpon& t, int ticks);

void console_put_char(Tarpon& t, char c);
void console_put_string(Tarpon& t, const char* text);
void console_put_line(Tarpon& t, const char* text);
// Writes each text in turn up to the first empty one.
void console_put_strings(Tarpon& t, const char* const* texts);

}  // namespace pctarpon
