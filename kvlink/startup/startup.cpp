/*
 * Brings KVLINK up in stages and takes it down again. start_kvlink opens the port, settles the
 * line parameters, then takes the screen, and run_kvlink goes on to the terminal loop. What must
 * be given back is kept in SavedScreen, whose taken flag divides the run: before it is set, a
 * failure cleans up by hand, and afterwards exit_handler does the work, whether called from
 * Kvlink::end or from the signal hook.
 */
#include "kvlink/startup/startup.h"

#include <new>
#include <string>

#include "kvlink/port/uart_detect.h"
#include "kvlink/startup/bottom_line.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/options.h"
#include "kvlink/terminal/terminal.h"
#include "kvlink/toolkit/text.h"
#include "platform/console.h"
#include "platform/display.h"

namespace kvlink {

const char kBanner[] = "KVLINK II ver 1.3d (Dec 24 2026)  B/B+ transfers on an emulated PC";

namespace {

// Half of the 3072-byte ring; resuming only at 1200 leaves a gap, so the flow does not switch on
// and off around one level.
constexpr std::uint16_t kFlowStopAt = 1536;
constexpr std::uint16_t kFlowResumeAt = 1200;
constexpr std::int32_t kHardwareFlowAbove = 4800;
constexpr unsigned kNoticePauseMs = 1200;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kXon = 17;
constexpr std::uint8_t kNak = 21;

// The context is the Kvlink that init_screen registers with the hook.
void end_on_signal(void* context) { exit_handler(*static_cast<Kvlink*>(context)); }

// Before the screen is taken: a plain console line, the port closed, exit 1.
[[noreturn]] void fatal_before_screen(Kvlink& k, const std::string& text) {
  // Closed here because the exit_handler call inside end returns at once while no screen is taken.
  if (k.port) k.port->close(k.settings.drop_dtr_on_exit);
  k.pc.console().write_err("FATAL: " + text + "\n");
  k.end(1);
}

}  // namespace

// Needs the port open.
void read_line_back(Kvlink& k) {
  const LineParameters line = k.port->get_line();
  Settings& s = k.settings;
  s.speed = line.speed;
  s.parity = line.parity;
  s.data_bits = line.data_bits;
  s.stop_bits = line.stop_bits;
}

void condition_line(Kvlink& k) {
  const Settings& s = k.settings;
  ComPort& port = *k.port;
  // A speed or format the port refuses leaves the line as it was; the
  // bottom line still shows what was asked.
  port.set_line(s.speed, s.parity, s.data_bits, s.stop_bits);
  port.set_xon_xoff(kFlowStopAt, kFlowResumeAt);
  // Tests the speed asked for: 4800 itself gets XON/XOFF only, 9600 gets both unless modem lines
  // are off.
  if (s.speed > kHardwareFlowAbove && s.modem_lines)
    port.set_hw_flow(true, true, kFlowStopAt, kFlowResumeAt);
  port.set_dtr(true);
  port.set_rts(true);
}

void init_screen(Kvlink& k) {
  if (k.display != nullptr && k.display->take_over() == platform::Display::Start::refused)
    fatal_before_screen(k, k.display->refusal());
  toolkit::Toolkit& t = k.toolkit;
  toolkit::Screen& screen = t.screen;
  SavedScreen& saved = k.saved_screen;
  try {
    saved.contents = screen.save_screen();
  } catch (const std::bad_alloc&) {
    // The display is already taken over but taken is still false, so exit_handler would not give
    // it back.
    if (k.display != nullptr) k.display->give_back();
    fatal_before_screen(k, "No memory");
  }
  saved.cursor = screen.cursor();
  saved.text_attribute = t.text.text_attribute;
  // Set only when contents, cursor and attribute are all saved, since exit_handler restores all
  // three; the hook follows because it acts only with this flag set.
  saved.taken = true;
  k.exit_hook = platform::ExitHookRegistration({end_on_signal, nullptr, nullptr, &k});

  k.terminal_area.take_screen();
  k.terminal.attribute = screen.attribute_of(k.colors[color::kTerminalText]);
  t.text.text_attribute = k.terminal.attribute;
  t.text.clear();
  const std::uint8_t bottom = screen.attribute_of(k.colors[color::kBottomLine]);
  // The notice blinks through bit 7, 0x1F becoming 0x9F, until draw_bottom_line replaces it after
  // the pause.
  screen.write_string(1, screen.rows(),
                      toolkit::centre("Initializing KVLINK II 1.3d...", static_cast<std::size_t>(screen.columns())),
                      static_cast<std::uint8_t>(bottom | kBlink));
  place_clock(k, bottom);
  k.clock_hook.clock_display(true);
  if (k.settings.block_cursor) screen.set_cursor_kind(platform::CursorKind::block);
  screen.delay(kNoticePauseMs);
  draw_bottom_line(k);
}

void exit_handler(Kvlink& k) {
  SavedScreen& saved = k.saved_screen;
  if (!saved.taken) return;
  // Cleared before any work, so a second call finds nothing to do.
  saved.taken = false;
  k.clock_hook.clock_display(false);
  k.clock_hook.unhook();
  if (k.port) {
    // Must precede close and reset, as the base address comes from the open port's record.
    if (k.settings.fifo_on) set_fifo(k.port_layer, k.port->record().base_address, false, 0);
    k.port->close(k.settings.drop_dtr_on_exit);
    k.port.reset();
  }
  toolkit::Screen& screen = k.toolkit.screen;
  screen.restore_rectangle(saved.contents);
  screen.set_cursor_state(saved.cursor);
  k.toolkit.text.text_attribute = saved.text_attribute;
  if (k.display != nullptr) k.display->give_back();
  // Written after the display is given back, so that it goes to the console and not to the
  // restored screen.
  k.pc.console().write_out(std::string(kBanner) + "\r\n");
}

void run_kvlink(Kvlink& k) {
  start_kvlink(k);
  terminal_loop(k);
}

// The order matters: the port must be open before its line is read, options override what was
// read, and condition_line applies the result. XON and NAK go out last, on the configured line,
// XON first.
void start_kvlink(Kvlink& k) {
  k.clock_hook.start_clock(0, 0, 0x07);
  parse_port_setting(k);
  read_line_back(k);
  parse_options(k);
  condition_line(k);
  init_screen(k);
  if (k.settings.send_xon_at_start) k.port->put_char(kXon);
  if (k.settings.send_nak_at_start) k.port->put_char(kNak);
}

}  // namespace kvlink
