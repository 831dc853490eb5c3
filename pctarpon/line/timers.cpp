#include "pctarpon/line/timers.h"

#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr std::int32_t kSecondsPerDay = 86400;
constexpr int kTicksPerSecond = 18;  // the keyboard read's poll budget

// Extended keys come as two reads: 0, then the scan code.
int read_key_char(Tarpon& t) {
  if (t.timer.pending_scan_code >= 0) {
    const int scan = t.timer.pending_scan_code;
    t.timer.pending_scan_code = -1;
    return scan;
  }
  const std::uint16_t word = t.pc.bios_read_key();
  const int ascii = word & 0xFF;
  if (ascii == 0) t.timer.pending_scan_code = word >> 8;
  return ascii;
}

}  // namespace

std::uint32_t read_clock_ticks(Tarpon& t) { return t.pc.bios_ticks(); }

// 18.2 ticks are taken as a second (the clock's 18.2065 are not), so the
// count goes a little past 86400 just before midnight.
std::int32_t clock_seconds(Tarpon& t) {
  return static_cast<std::int32_t>(std::uint64_t{read_clock_ticks(t)} * 10 / 182);
}

void set_timer_start(Tarpon& t) { t.timer.timer_start = clock_seconds(t); }

int timer_expired(Tarpon& t, int seconds) {
  std::int32_t now = clock_seconds(t);
  if (t.timer.timer_start > now) now += kSecondsPerDay;  // midnight has passed
  return now - t.timer.timer_start >= seconds ? 1 : 0;
}

void sleep_seconds(Tarpon& t, int seconds) {
  set_timer_start(t);
  while (!timer_expired(t, seconds)) {
  }
}

int console_key_ready(Tarpon& t) {
  // The second half of an extended key is still to be read: it counts as a
  // waiting key, so the control-key poll sees it at its next call.
  if (t.timer.pending_scan_code >= 0) return 1;
  while (t.pc.bios_key_ready()) {
    if (t.pc.keyboard().peek() != 0) return 1;
    // Ctrl-Break: taken away; its handler is switched off, so nothing else happens.
    t.pc.bios_read_key();
  }
  return 0;
}

int console_read_key(Tarpon& t, int seconds) {
  for (int polls = 0;; ++polls) {
    if (console_key_ready(t)) return read_key_char(t);
    if (polls > seconds * kTicksPerSecond) return -1;
    console_tick_wait(t, 1);
  }
}

void console_tick_wait(Tarpon& t, int ticks) {
  const std::uint32_t start = read_clock_ticks(t);
  for (;;) {
    const std::uint32_t now = read_clock_ticks(t);
    const unsigned advance = (now >> 16) != (start >> 16)
                                 ? (now & 0xFFFF) + 1
                                 : static_cast<std::uint16_t>((now & 0xFFFF) - (start & 0xFFFF));
    if (static_cast<int>(advance) >= ticks) return;
  }
}

void console_put_char(Tarpon& t, char c) { t.pc.console().write_out(std::string_view(&c, 1)); }

void console_put_string(Tarpon& t, const char* text) { t.pc.console().write_out(text); }

void console_put_line(Tarpon& t, const char* text) {
  console_put_string(t, text);
  console_put_string(t, "\r\n");
}

void console_put_strings(Tarpon& t, const char* const* texts) {
  for (; texts[0][0] != '\0'; ++texts) console_put_string(t, texts[0]);
}

}  // namespace pctarpon
