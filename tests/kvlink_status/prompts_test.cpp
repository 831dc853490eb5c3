// The questions on the status window's prompt line: yes or no, a choice of
// keys, and a line of text through the line editor.
#include <gtest/gtest.h>

#include <string>

#include "status_fixture.h"

namespace kvlink::testing {
namespace {

using Prompts = StatusWindowTest;

// The prompt line inside the frame, columns 3 to 77 of row 22.
std::string prompt_line_of(const std::string& row) { return row.substr(2, 75); }

// Keys other than Y and N, Enter and Esc included, are dropped and the wait goes on. Small letters
// are answered as capitals.
TEST_F(Prompts, YesOrNoCentresTheQuestionAndTakesOnlyYOrN) {
  struct Case {
    const char* question;
    std::vector<std::uint16_t> typed;
    char answer;
    std::string shown;  // from column 5
  };
  // The indent is (70 - length) / 2 of the question as given, without " [Y/N]": "Continue" has 8
  // characters, so 31 blanks. "Retain? \x01 " counts as 10, giving 30, although its tail is not
  // shown. The long one has 74 and gets no indent.
  const Case cases[] = {
      {"Continue", {key('x'), kEnterKey, key('y')}, 'Y', std::string(31, ' ') + "Continue [Y/N]"},
      {"Retain? \x01 ", {key('n')}, 'N', std::string(30, ' ') + "Retain? [Y/N]"},
      {"Keep it", {kEscKey, key('N')}, 'N', std::string(31, ' ') + "Keep it [Y/N]"},
      {"A question longer than the prompt line's seventy columns of room, as it is", {key('Y')}, 'Y',
       "A question longer than the prompt line's seventy columns of room, as it is [Y/N]"},
  };
  status.status_window_open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    prompt_rows.clear();
    // The question blocks until it is answered, so its keys must be scheduled before the call.
    type_later(1, c.typed);
    EXPECT_EQ(status.ask_yes_no(c.question), c.answer);
    // One row is recorded just before each key, so equal counts show that the question was still
    // waiting when the last key came.
    ASSERT_EQ(prompt_rows.size(), c.typed.size());
    for (const std::string& row : prompt_rows) {
      // A question too long for the line runs on to the screen's edge.
      const std::string visible = c.shown.substr(0, 76);
      EXPECT_EQ(row.substr(4, visible.size()), visible) << "shown, and typed keys not echoed";
    }
    EXPECT_EQ(text(3, 22, 75), std::string(75, ' ')) << "the prompt line is left blank";
    EXPECT_TRUE(all_in(3, 22, 75, value));
    EXPECT_EQ(text(2, 22, 1), "\xB3") << "the frame stays";
  }
}

// A key is made a capital and then looked up in the allowed string. Enter and Esc count here
// because \r and \x1b are in it. F1 carries no character in its low byte and is passed over.
TEST_F(Prompts, AChoiceTakesOnlyTheAllowedKeysWithEnterAsCr) {
  const std::string allowed = "RONA\r\x1b";
  struct Case {
    std::vector<std::uint16_t> typed;
    char answer;
  };
  const Case cases[] = {
      {{key('X'), kEnterKey}, '\r'},
      {{key('x'), key('o')}, 'O'},
      {{key('1'), kEscKey}, '\x1b'},
      {{0x3B00 /* F1 */, key('a')}, 'A'},
      {{key('R')}, 'R'},
  };
  status.status_window_open();
  for (const Case& c : cases) {
    prompt_rows.clear();
    type_later(1, c.typed);
    const std::string question = "Choose by letter [R,O,N,A, Enter=R, Esc=A] ";
    EXPECT_EQ(status.ask_choice(question, allowed), c.answer);
    ASSERT_FALSE(prompt_rows.empty());
    // The trailing blank counts towards the centring: 43 characters give (70 - 43) / 2 = 13
    // blanks. The comparison starts at column 5, two into the prompt line.
    const std::string expected = std::string((70 - question.size()) / 2, ' ') + "Choose by letter [R,O,N,A, Enter=R, Esc=A]";
    EXPECT_EQ(prompt_line_of(prompt_rows[0]).substr(2, expected.size() + 1), expected + " ");
    EXPECT_EQ(text(3, 22, 75), std::string(75, ' '));
  }
}

// Esc drops the edits: with a text given in, the typed z is appended on screen, yet the answer is
// the text without it.
TEST_F(Prompts, ALineIsEditedRightAfterThePromptAndEscGivesBackTheTextGivenIn) {
  struct Case {
    const char* name;
    std::string given;
    std::vector<std::uint16_t> typed;
    std::string answer;
  };
  const Case cases[] = {
      {"typed and accepted", "", {key('a'), key('b'), key('c'), kEnterKey}, "abc"},
      {"Esc gives back the text given in", "C:\\DL\\X.TXT", {key('z'), kEscKey}, "C:\\DL\\X.TXT"},
      {"an empty one stays empty", "", {key('z'), kEscKey}, ""},
      {"Enter on nothing gives nothing", "", {kEnterKey}, ""},
  };
  status.status_window_open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt_rows.clear();
    type_later(1, c.typed);
    EXPECT_EQ(status.ask_line("Pathname: ", c.given), c.answer);
    // The row is recorded before its key is pushed, so the last one shows the effect of all keys
    // but the closing Enter or Esc.
    ASSERT_EQ(prompt_rows.size(), c.typed.size());
    // Before the last key: the prompt at column 5, the text from column 15.
    const std::string before_last = prompt_rows.back();
    EXPECT_EQ(before_last.substr(4, 10), "Pathname: ");
    if (c.answer == "abc") {
      EXPECT_EQ(before_last.substr(14, 4), "abc ");
    } else if (!c.given.empty()) {
      EXPECT_EQ(before_last.substr(14, c.given.size() + 1), c.given + "z") << "the editor starts at the end";
    }
    EXPECT_EQ(text(3, 22, 75), std::string(75, ' '));
  }
}

TEST_F(Prompts, TheLineEditorsFieldFitsInsideTheFrame) {
  status.status_window_open();
  std::string typed(70, 'q');
  double after = 1;
  for (char ch : typed) {
    // One key to a call, because type_later spaces the keys of a single call a second apart. The
    // times must rise, as TimedKeys looks only at the front of its list.
    type_later(after, {key(ch)});
    after += 0.1;
  }
  type_later(after + 1, {kEnterKey});
  // At most 65 characters are taken; the field scrolls inside 72 - 10 - 2 columns.
  EXPECT_EQ(status.ask_line("Pathname: ", ""), std::string(65, 'q'));
  for (const std::string& row : prompt_rows) {
    EXPECT_EQ(row.substr(1, 1), "\xB3");
    EXPECT_EQ(row.substr(78, 1), "\xB3");
    // The prompt takes columns 5 to 14 and the field 15 to 74, so columns 75 to 78 must stay blank
    // while the text scrolls.
    EXPECT_EQ(row.substr(74, 4), std::string(4, ' ')) << "nothing past the editor's 60 columns";
  }
}

}  // namespace
}  // namespace kvlink::testing
