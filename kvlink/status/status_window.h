// What the transfer engine sees of the status window: numbered fields it
// writes texts and numbers into, the abort test it polls, the window's
// opening and closing, and the questions it asks the user on the window's
// prompt line. Every field write does nothing while the window is closed,
// so an engine runs the same with or without a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvlink {

// The 23 fields of the status window.
namespace status_field {
constexpr int kDirection = 0;
constexpr int kFileSpec = 1;
constexpr int kFileType = 2;
constexpr int kMessage = 3;  // the message line, centred
constexpr int kPrompt = 4;   // the prompt line
constexpr int kPortRead = 5;
constexpr int kPortSent = 6;
constexpr int kDataRead = 7;
constexpr int kDataSent = 8;
constexpr int kFileRead = 9;
constexpr int kFileSent = 10;
constexpr int kRemainingRead = 11;
constexpr int kRemainingSent = 12;
constexpr int kPortRate = 13;
constexpr int kDataRate = 14;
constexpr int kTimeLeft = 15;
constexpr int kElapsed = 16;
constexpr int kPacketsRead = 17;
constexpr int kPacketsSent = 18;
constexpr int kErrorsRead = 19;
constexpr int kErrorsSent = 20;
constexpr int kEfficiency = 21;
constexpr int kPortEfficiency = 22;
constexpr int kCount = 23;
}  // namespace status_field

// check_abort's answers.
namespace abort_request {
constexpr int kNone = 0;
constexpr int kEsc = 1;
constexpr int kInsist = 2;  // the third Esc of the run, or carrier lost
}  // namespace abort_request

class StatusWindow {
 public:
  virtual ~StatusWindow() = default;

  // Opens the window with its frame, title and labels; when it cannot be
  // opened the transfer runs without it.
  virtual void status_window_open() = 0;
  // Closes it: with `wait`, after "Press any key:" and a key; without, after
  // two seconds. The alarm sounds when the settings' noise is on.
  virtual void status_window_close(bool wait) = 0;
  virtual void status_show_text(int field, std::string_view text) = 0;
  virtual void status_show_number(int field, std::int32_t value) = 0;
  // 0 nothing, 1 the user pressed Esc, 2 the user insists or carrier is lost.
  virtual int check_abort() = 0;

  // The questions, on the prompt line of the open window.
  // A line of text: the edited text after Enter, `text` as given after Esc.
  virtual std::string ask_line(std::string_view prompt, std::string_view text) = 0;
  // 'Y' or 'N'.
  virtual char ask_yes_no(std::string_view question) = 0;
  // One character of `allowed` (letters upper-cased; control characters
  // such as CR and Esc as they are).
  virtual char ask_choice(std::string_view question, std::string_view allowed) = 0;
};

}  // namespace kvlink
