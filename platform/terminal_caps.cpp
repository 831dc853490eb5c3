/*
 * Reads one terminal's terminfo description into plain strings, numbers and flags, then builds
 * parameterised sequences from the stored templates on request. Loading makes the description
 * current, copies each capability out and frees it again, so the queries must stay between those
 * two steps. A missing string capability becomes an empty string, and an empty template expands to
 * an empty sequence.
 */
#include "platform/terminal_caps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

// The terminfo header defines a macro for every capability name: it stays
// inside this file, and the names it would take from us are given back.
#include <term.h>
#undef bell
#undef columns
#undef lines

namespace platform {

namespace {

std::string string_cap(const char* name) {
  const char* s = tigetstr(name);
  // tigetstr returns null for an absent capability and -1 cast to a pointer for a name that is not
  // a string capability; neither may reach the std::string constructor.
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

std::string with_params(const std::string& pattern, int a, int b = 0) {
  if (pattern.empty()) return {};
  const char* s = tiparm(pattern.c_str(), a, b);
  return s ? std::string(s) : std::string();
}

}  // namespace

bool TerminalCaps::load(const char* type, TerminalCaps& caps, std::string& error) {
  if (type == nullptr) type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    error = "TERM is not set, so the terminal's capabilities are unknown";
    return false;
  }
  // The terminal itself is not touched: the description is read against
  // the null device.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int status = 0;
  // Passing a status pointer makes setupterm return on failure; with null it would print a message
  // and exit the program.
  const int result = setupterm(type, null_fd, &status);
  if (null_fd >= 0) ::close(null_fd);
  if (result != 0 || status != 1) {
    error = std::string("the terminal type \"") + type + "\" is not in the terminfo database";
    return false;
  }
  // The failures above leave the caller's caps untouched; the missing cursor movement below is
  // found only after they are overwritten.
  caps = TerminalCaps{};
  caps.type = type;
  caps.move_template = string_cap("cup");
  const int colours = tigetnum("colors");
  // tigetnum gives a negative number for an absent capability, which becomes 0 here.
  caps.colours = colours > 0 ? colours : 0;
  caps.auto_margins = tigetflag("am") > 0;
  caps.wrap_glitch = tigetflag("xenl") > 0;
  caps.enter_alternate = string_cap("smcup");
  caps.leave_alternate = string_cap("rmcup");
  caps.clear = string_cap("clear");
  caps.reset_attributes = string_cap("sgr0");
  caps.bold = string_cap("bold");
  caps.blink = string_cap("blink");
  caps.reverse = string_cap("rev");
  caps.underline = string_cap("smul");
  caps.hide_cursor = string_cap("civis");
  caps.show_cursor = string_cap("cnorm");
  caps.visible_cursor = string_cap("cvvis");
  caps.reset_cursor_style = string_cap("Se");
  caps.cursor_style_template = string_cap("Ss");
  caps.bell = string_cap("bel");
  caps.foreground_template = string_cap("setaf");
  caps.background_template = string_cap("setab");
  if (caps.foreground_template.empty() || caps.background_template.empty()) caps.colours = 0;
  del_curterm(cur_term);
  if (caps.move_template.empty()) {
    error = std::string("the terminal type \"") + type + "\" cannot place the cursor";
    return false;
  }
  if (caps.clear.empty()) caps.clear = caps.move(0, 0);
  return true;
}

std::string TerminalCaps::move(int column, int row) const {
  // The cup capability takes the row first, so move(5, 2) passes 2, then 5.
  return with_params(move_template, row, column);
}

std::string TerminalCaps::foreground(int ansi_colour) const {
  return with_params(foreground_template, ansi_colour);
}

std::string TerminalCaps::background(int ansi_colour) const {
  return with_params(background_template, ansi_colour);
}

std::string TerminalCaps::cursor_style(bool block) const {
  return with_params(cursor_style_template, block ? 1 : 3);
}

}  // namespace platform
