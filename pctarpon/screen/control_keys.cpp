/*
 * Polls the console for a control key during a transfer and acts on it at once or through a flag.
 * Cancelling a file or batch only sets a flag in the shared transfer settings, which other code
 * has to notice, while the status report, the resend and the abort happen inside the call. Without
 * a waiting key the check returns immediately, so it can be called often.
 */
#include "pctarpon/screen/control_keys.h"

#include <string>

#include "pctarpon/command_line.h"
#include "pctarpon/files/file_store.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/screen/screen.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr int kKeyReadSeconds = 5;

enum ControlKey : int {
  ctrl_a = 1,
  ctrl_b = 2,
  ctrl_f = 6,
  ctrl_k = 11,
  ctrl_r = 18,
};

void show_status_report(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  screen(t, show_new_line, 0, 0, "^A  Status report:");
  screen(t, show_new_line, 0, 0, " file type: ");
  screen(t, show_line_end, 0, 0, s.binary_mode ? "binary" : "text");
  screen(t, show_number, 0, s.files_done, " file number");
  screen(t, show_number, 0, s.file_chars, " characters ");
  if (s.windowing_agreed) screen(t, show_number, 0, s.window_size, " window size");
  screen(t, show_number, 0, s.check_type, " block check");
  screen(t, show_number, 0, s.repeat_prefixing, " compression");
  screen(t, show_number, 0, s.binary_prefixing, " 8th-bit prefixing");
}

// The error packet goes out first, while the program is still running; the files are closed before
// exit_program, which must not return.
[[noreturn]] void abort_program(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  screen(t, show_new_line, 0, 0, "^K - Aborting Tarpon ");
  send_error_packet(t, "Tranfer aborted by otherside.");
  s.cancel_file = 1;
  s.cancel_batch = 1;
  close_send_file(t);
  close_receive_file(t);
  exit_program(t, 1);
}

}  // namespace

void check_control_keys(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  if (s.quiet) return;
  if (!console_key_ready(t)) return;
  const int key = console_read_key(t, kKeyReadSeconds);
  // Tested before the mask: -1 & 0x7F is 127, which would be reported as an ignored key.
  if (key == -1) return;
  // The mask drops bit 7, so 0x81 acts like ^A (1).
  switch (key & 0x7F) {
    case ctrl_a:
      show_status_report(t);
      break;
    case ctrl_b:
      screen(t, show_new_line, 0, 0, "^B - Cancelling Batch ");
      s.cancel_batch = 1;
      break;
    case ctrl_f:
      screen(t, show_new_line, 0, 0, "^F - Cancelling File ");
      s.cancel_file = 1;
      break;
    // No break is needed, since abort_program never returns.
    case ctrl_k:
      abort_program(t);
    case ctrl_r:
      screen(t, show_new_line, 0, 0, "^R - Resending ");
      resend_last_packet(t);
      break;
    default:
      screen(t, show_continued, 0, 0, " [Ignored] ");
      break;
  }
}

}  // namespace pctarpon
