// The questions the engine asks on the status window's prompt line.
#include "kvlink/status/screen_status_window.h"
#include "kvlink/status/status_fields.h"
#include "kvlink/toolkit/line_editor.h"

namespace kvlink {

namespace {

// Centring counts the question alone; the " [Y/N]" of ask_yes_no is added afterwards.
constexpr std::size_t kQuestionWidth = 70;
// The longest answer ask_line accepts, independent of how many columns are visible.
constexpr std::size_t kMaxLine = 65;
// The prompt line blanked: from inside the left edge of the frame.
constexpr int kBlankColumn = 3;
// Covers columns 3 to 77 rather than the field alone, because status_show_text lets long text run
// on past its field.
constexpr std::size_t kBlankWidth = 75;

// Changes ASCII letters only; other characters pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void ScreenStatusWindow::blank_prompt_line() {
  const StatusField& f = status_fields[status_field::kPrompt];
  toolkit_.screen.write_string(kBlankColumn, status_row(f.y), std::string(kBlankWidth, ' '),
                               attribute(field_color(status_field::kPrompt, colors_)));
}

// A 10-character question gets 30 leading blanks, and one of 70 or more gets none. Trailing blanks
// and control characters are dropped, so a blank question comes out empty.
std::string ScreenStatusWindow::centred_question(std::string_view question) {
  std::string text(question.size() < kQuestionWidth ? (kQuestionWidth - question.size()) / 2 : 0, ' ');
  text += question;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

// Waits until a listed key arrives and drops all others, extended keys included, as their
// character code is 0. Keys are compared in upper case, so the list must hold capitals.
char ScreenStatusWindow::read_allowed_key(std::string_view allowed) {
  for (;;) {
    const char c = upper(static_cast<char>(toolkit_.screen.read_key() & 0xFF));
    if (c != '\0' && allowed.find(c) != std::string_view::npos) return c;
  }
}

// The prompt is already on the line, so the editor gets an empty one and starts right after it. A
// 10-character prompt moves it 10 columns and leaves the field's width less 12, so the prompt must
// be well shorter than the field.
std::string ScreenStatusWindow::ask_line(std::string_view prompt, std::string_view text) {
  status_show_text(status_field::kPrompt, prompt);
  const StatusField& f = status_fields[status_field::kPrompt];
  const int length = static_cast<int>(prompt.size());
  const toolkit::EditResult result =
      toolkit::edit_line(toolkit_, status_column(f.x) + length, status_row(f.y), "", text, kMaxLine,
                         f.width - length - 2, toolkit::line_editor_colors(toolkit_.screen, colors_));
  blank_prompt_line();
  return result.text;
}

char ScreenStatusWindow::ask_yes_no(std::string_view question) {
  status_show_text(status_field::kPrompt, centred_question(question) + " [Y/N]");
  const char answer = read_allowed_key("YN");
  blank_prompt_line();
  return answer;
}

// Returns the key in upper case, as ask_yes_no does.
char ScreenStatusWindow::ask_choice(std::string_view question, std::string_view allowed) {
  status_show_text(status_field::kPrompt, centred_question(question));
  const char answer = read_allowed_key(allowed);
  blank_prompt_line();
  return answer;
}

}  // namespace kvlink
