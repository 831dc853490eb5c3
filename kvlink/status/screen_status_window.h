// The transfer status window on the screen: the lower half of the screen
// framed and titled, the labels, the 23 fields the engine writes, the
// prompt line's questions, and the abort test (Esc, and carrier under
// modem_lines). It lives for the whole run: Esc presses count across
// transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kvlink/startup/colors.h"
#include "kvlink/startup/settings.h"
#include "kvlink/status/status_window.h"
#include "kvlink/toolkit/window.h"

namespace kvlink {

class ComPort;

class ScreenStatusWindow final : public StatusWindow {
 public:
  // `port` is the program's port as it stands at each call (none before
  // start-up opens it).
  ScreenStatusWindow(toolkit::Toolkit& toolkit, const ColorTable& colors, const Settings& settings,
                     const std::unique_ptr<ComPort>& port)
      : toolkit_(toolkit), colors_(colors), settings_(settings), port_(port) {}

  void status_window_open() override;
  void status_window_close(bool wait) override;
  void status_show_text(int field, std::string_view text) override;
  void status_show_number(int field, std::int32_t value) override;
  int check_abort() override;

  std::string ask_line(std::string_view prompt, std::string_view text) override;
  char ask_yes_no(std::string_view question) override;
  char ask_choice(std::string_view question, std::string_view allowed) override;

  bool shown() const { return window_ != nullptr; }
  std::uint16_t esc_presses() const { return esc_presses_; }

 private:
  std::uint8_t attribute(ColorPair pair) const;
  void sound_alarm();
  // The question as the prompt line shows it: centred in 70 columns by
  // blanks on the left, without trailing blanks and control characters.
  static std::string centred_question(std::string_view question);
  // Reads keys until one whose upper-cased character is in `allowed`.
  char read_allowed_key(std::string_view allowed);
  void blank_prompt_line();

  toolkit::Toolkit& toolkit_;
  const ColorTable& colors_;
  const Settings& settings_;
  const std::unique_ptr<ComPort>& port_;
  std::unique_ptr<toolkit::SavedWindow> window_;  // while the window is shown
  std::uint16_t esc_presses_ = 0;
};

}  // namespace kvlink
