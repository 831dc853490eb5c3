/*
 * Acts on the extended keys KVLINK keeps for itself. handle_hot_key picks the action by scan code:
 * a toggle flips a flag in the shared Settings, while the help window and the path prompt read
 * their own keys and finish before the call returns. Control then falls to one redraw of the
 * bottom line, which the path prompt has written over.
 */
#include "kvlink/startup/hot_keys.h"

#include <string>

#include "kvlink/startup/bottom_line.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/options.h"
#include "kvlink/toolkit/line_editor.h"
#include "kvlink/toolkit/text.h"
#include "kvlink/toolkit/window.h"

namespace kvlink {

namespace {

constexpr const char* kHelpLines[] = {
    "Alt-D  Toggle Drop-DTR-on-Exit", "Alt-E  Toggle Exit-on-Xfer-End", "Alt-F  Set new transfer path",
    "Alt-H  Toggle Full/Half-Duplex", "Alt-N  Toggle \"Noise\" (Alarms)", "Alt-Z  Clear the screen",
    "Alt-X  Exit KVLINK",
};
constexpr int kKeyNameWidth = 5;
constexpr int kBottomLineWidth = 72;
// The prompt "Path: " takes 6 of the 70 columns, which leaves 64 for the field.
constexpr int kPathFieldWidth = 70 - 6;

}  // namespace

void handle_hot_key(Kvlink& k, std::uint16_t key) {
  Settings& s = k.settings;
  switch (static_cast<std::uint8_t>(key >> 8)) {
    case hot_key::kHome: show_help(k); break;
    case hot_key::kAltD: s.drop_dtr_on_exit = !s.drop_dtr_on_exit; break;
    case hot_key::kAltE: s.exit_on_transfer_end = !s.exit_on_transfer_end; break;
    case hot_key::kAltF: ask_transfer_path(k); break;
    case hot_key::kAltH: s.half_duplex = !s.half_duplex; break;
    case hot_key::kAltN: s.noise = !s.noise; break;
    case hot_key::kAltZ:
      k.toolkit.text.text_attribute = k.terminal.attribute;
      k.toolkit.text.clear();
      break;
    // end does not return, so this case reaches neither the default nor the redraw.
    case hot_key::kAltX: k.end(0);
    default: break;
  }
  draw_bottom_line(k);
}

void show_help(Kvlink& k) {
  toolkit::Toolkit& t = k.toolkit;
  std::unique_ptr<toolkit::SavedWindow> window =
      toolkit::open_window(t, 46, 1, 80, 9, k.colors, " KVLINK II 1.3d Commands ");
  // Without a window no key is read; the bell is the only answer.
  if (!window) {
    t.screen.bell();
    return;
  }
  t.screen.set_cursor_kind(platform::CursorKind::hidden);
  const std::uint8_t key_names = t.screen.attribute_of(k.colors[color::kWindowValue]);
  // The seven lines fill rows 2 to 8, inside the frame on rows 1 and 9.
  for (int i = 0; i < 7; ++i) {
    t.screen.write_characters(48, 2 + i, kHelpLines[i]);
    t.screen.write_attributes(48, 2 + i, kKeyNameWidth, key_names);
  }
  const std::uint16_t key = t.screen.read_key();
  // A low byte of 0 marks an extended key: Alt-X, 0x2D00, closes the window and is then read again
  // as a command.
  if ((key & 0xFF) == 0) t.screen.put_back_key(key);
  toolkit::close_window(t, std::move(window));
}

void ask_transfer_path(Kvlink& k) {
  toolkit::Toolkit& t = k.toolkit;
  const int row = t.screen.rows();
  const std::uint8_t bottom = t.screen.attribute_of(k.colors[color::kBottomLine]);
  const std::string blank(kBottomLineWidth, ' ');
  t.screen.write_string(1, row, blank, bottom);
  toolkit::LineEditorColors colors = toolkit::line_editor_colors(t.screen, k.colors);
  colors.prompt = bottom;
  // The field shows 64 characters and scrolls; the path may be as long as
  // the host allows.
  const toolkit::EditResult answer = toolkit::edit_line(t, 1, row, "Path: ", k.settings.transfer_path,
                                                        kMaxTransferPath, kPathFieldWidth, colors);
  t.screen.write_string(1, row, blank, bottom);
  const std::string path = without_trailing_backslash(answer.text);
  if (directory_exists(path)) {
    k.settings.transfer_path = toolkit::upper_case(path);
    return;
  }
  t.screen.write_string(1, row, toolkit::pad_right(kInvalidPathWarning, kBottomLineWidth),
                        bottom);
  // A refused path also discards the earlier one, because an empty path means the current
  // directory.
  k.settings.transfer_path.clear();
  t.screen.bell();
  t.screen.delay(kInvalidPathPauseMs);
}

}  // namespace kvlink
