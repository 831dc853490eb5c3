// The status window on the emulated PC's screen: the frame, title and
// labels at their places, the fields' texts, widths and colours, closing
// with and without a wait, the abort test, and the prompt line's questions.
#include "kvlink/status/screen_status_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlink/port/port_layer.h"
#include "platform/memory_line.h"
#include "platform/uart.h"
#include "status_fixture.h"

namespace kvlink::testing {
namespace {

using platform::Micros;
using platform::kMicrosPerSecond;

TEST_F(StatusWindowTest, OpensWithItsFrameTitleAndEveryLabelInPlace) {
  // Fills all 2000 cells, 80 by 25, so a cell the window should not touch still shows an x, and a
  // cell it should cover no longer does. write_text counts from 0, while text() and all_in() count
  // columns and rows from 1.
  machine.video.write_text(0, 0, std::string(2000, 'x'), 0x07);
  status.status_window_open();
  ASSERT_TRUE(status.shown());
  // The top edge is read in five pieces that join without a gap: corner at 2, 24 bars in 3 to 26,
  // the 27 characters of the title in 27 to 53, 25 bars in 54 to 78, corner at 79.
  EXPECT_EQ(text(2, 11, 1), "\xD5");
  EXPECT_EQ(text(3, 11, 24), std::string(24, '\xCD'));
  EXPECT_EQ(text(27, 11, 27), " B/B+ Protocol in Progress ");
  EXPECT_EQ(text(54, 11, 25), std::string(25, '\xCD'));
  EXPECT_EQ(text(79, 11, 1), "\xB8");
  EXPECT_EQ(text(2, 23, 78), "\xD4" + std::string(76, '\xCD') + "\xBE");
  for (int row = 12; row <= 22; ++row) {
    EXPECT_EQ(text(2, row, 1), "\xB3");
    EXPECT_EQ(text(79, row, 1), "\xB3");
  }
  // The whole edge is checked for one colour, which includes the title set into it.
  EXPECT_TRUE(all_in(2, 11, 78, frame));
  EXPECT_TRUE(all_in(2, 23, 78, frame));
  EXPECT_EQ(text(1, 11, 1), "x") << "the window covers columns 2 to 79 only";
  EXPECT_EQ(text(80, 23, 1), "x");
  EXPECT_EQ(text(2, 24, 1), "x");

  struct Label {
    const char* text;
    int column, row;
  };
  const Label labels[] = {
      {"Direction                         Type", 6, 12}, {" FileSpec", 6, 13}, {"    Port", 12, 15},
      {"    Data", 22, 15}, {"    File", 32, 15}, {"Remaining", 42, 15}, {" Packets", 52, 15},
      {"Errors ", 64, 15}, {"Read", 6, 16}, {"Sent", 6, 17}, {"Rate", 6, 18}, {"Ef/Tm", 6, 19},
  };
  for (const Label& l : labels) {
    // The length includes the blanks inside and around a label, so those must be drawn in the
    // label colour too.
    const int length = static_cast<int>(std::string(l.text).size());
    EXPECT_EQ(text(l.column, l.row, length), l.text);
    EXPECT_TRUE(all_in(l.column, l.row, length, body)) << l.text;
  }
  // Row 14 has no label, yet it must be blank in the body colour: opening clears the inside and
  // doesn't just draw over it.
  EXPECT_EQ(text(3, 14, 76), std::string(76, ' '));
  EXPECT_TRUE(all_in(3, 14, 76, body));
  // Hidden while the window is open; the closing test expects the underline cursor back.
  EXPECT_EQ(machine.video.cursor_kind(), platform::CursorKind::hidden);
}

TEST_F(StatusWindowTest, NumbersGoInTheirFieldsWithWidthsColoursAndBlanks) {
  struct Case {
    int field;
    std::int32_t value;
    int column, row;
    const char* shown;
    std::uint8_t colour, mono;
  };
  // Numbers stand right-aligned in their fields. In field 16, 25199 seconds is 6:59:59, the last
  // value shown as a time; 25200 would be 7:00:00 and gives a question mark, as the negative value
  // does in field 13. In field 21 the number takes 7 cells and the percent sign the eighth.
  const Case cases[] = {
      {19, 3, 64, 16, "    3", 0x4F, 0x70},
      {20, 12, 64, 17, "   12", 0x4F, 0x70},
      {13, 240, 12, 18, "     240", colors[26].color, colors[26].mono},
      {21, 87, 22, 19, "     87%", colors[26].color, colors[26].mono},
      {16, 25199, 32, 19, " 6:59:59", colors[26].color, colors[26].mono},
      {16, 25200, 32, 19, "       ?", colors[26].color, colors[26].mono},
      {15, 307, 42, 19, "    5:07", colors[26].color, colors[26].mono},
      {13, -7, 12, 18, "       ?", colors[26].color, colors[26].mono},
      {5, 1, 12, 16, "       1", colors[26].color, colors[26].mono},
  };
  for (const bool colour : {true, false}) {
    // Set before the window opens, so each round draws a new window on that kind of display and
    // the colour or mono attribute of a case applies to all of its cells.
    machine.video.set_colour_display(colour);
    status.status_window_open();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field);
      status.status_show_number(c.field, 1234567);  // something longer first
      status.status_show_number(c.field, c.value);
      // Only the cells of the expected text are read. A digit of the longer number left inside
      // them would fail here; what lies past them is not looked at.
      const int length = static_cast<int>(std::string(c.shown).size());
      EXPECT_EQ(text(c.column, c.row, length), c.shown);
      EXPECT_TRUE(all_in(c.column, c.row, length, colour ? c.colour : c.mono));
    }
    // Closes before the next round changes the display kind and opens again.
    status.status_window_close(false);
  }
}

TEST_F(StatusWindowTest, TextsAreNotCutAndTheMessageLineIsCentred) {
  status.status_window_open();
  status.status_show_text(3, "CRC Error");
  // 72 cells less the 9 of the text leave 63 to share: 31 go before it and 32 after, so the odd
  // blank falls on the right.
  EXPECT_EQ(text(5, 21, 72), std::string(31, ' ') + "CRC Error" + std::string(32, ' '));
  EXPECT_TRUE(all_in(5, 21, 72, value));
  status.status_show_text(2, "Binary and more");  // 8 wide, runs on
  EXPECT_EQ(text(45, 12, 15), "Binary and more");
  // The 8 cells from column 45 to 52 are blanked and take the 5 letters; the last 7 characters of
  // the longer text, in columns 53 to 59, stay.
  status.status_show_text(2, "ASCII");
  EXPECT_EQ(text(45, 12, 15), "ASCII   nd more") << "only the field's width is blanked";
}

TEST_F(StatusWindowTest, AFieldWriteWhileClosedChangesNothing) {
  // The whole video memory is compared, so a stray write at any place in it shows, not just one at
  // a field.
  const auto before = std::vector<std::uint8_t>(machine.video.memory().begin(), machine.video.memory().end());
  status.status_show_text(3, "nothing");
  status.status_show_number(19, 5);
  // Opening and closing in between covers both closed states, before the first opening and after a
  // close. The close must also restore the screen, or the comparison at the end fails.
  status.status_window_open();
  status.status_window_close(false);
  status.status_show_text(1, "still nothing");
  status.status_show_number(16, 100);
  const auto after = std::vector<std::uint8_t>(machine.video.memory().begin(), machine.video.memory().end());
  EXPECT_EQ(after, before);
}

TEST_F(StatusWindowTest, ClosingWithoutAWaitTakesTwoSecondsAndTheAlarmWhenNoiseIsOn) {
  machine.video.write_text(0, 0, "under the window, everywhere", 0x1E);
  machine.video.write_text(0, 12, "row 13 before", 0x2F);
  machine.video.set_cursor(7, 3);
  // Taken once, before both rounds: the second must end with the same memory as the first, so
  // nothing may pile up from one opening to the next.
  const auto before = std::vector<std::uint8_t>(machine.video.memory().begin(), machine.video.memory().end());
  for (const bool noise : {true, false}) {
    SCOPED_TRACE(noise);
    settings.noise = noise;
    status.status_window_open();
    status.status_show_text(1, "C:\\DL\\FILE.DAT");
    // The bell count runs on through the rounds, so only its growth is compared.
    const std::uint64_t bells = machine.video.bells();
    // Started after opening and the field write, so just the close is timed. The alarm accounts
    // for the extra tenth of a second with noise on.
    const Micros start = now();
    status.status_window_close(false);
    EXPECT_EQ(machine.video.bells() - bells, noise ? 1u : 0u);
    EXPECT_NEAR(static_cast<double>(now() - start) / kMicrosPerSecond, noise ? 2.1 : 2.0, 0.06);
    EXPECT_FALSE(status.shown());
    const auto after = std::vector<std::uint8_t>(machine.video.memory().begin(), machine.video.memory().end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(machine.video.cursor_column(), 7);
    EXPECT_EQ(machine.video.cursor_row(), 3);
    EXPECT_EQ(machine.video.cursor_kind(), platform::CursorKind::underline);
  }
}

TEST_F(StatusWindowTest, ClosingWithAWaitAsksForAKeyAndTakesIt) {
  for (const bool noise : {false, true}) {
    SCOPED_TRACE(noise);
    settings.noise = noise;
    // Emptied for each round, since exactly one prompt is expected per close.
    prompt_rows.clear();
    status.status_window_open();
    // Arranged before the close, because the close does not return until a key arrives.
    type_later(3, {key('q')});
    const std::uint64_t bells = machine.video.bells();
    const Micros start = now();
    status.status_window_close(true);
    const double waited = static_cast<double>(now() - start) / kMicrosPerSecond;
    EXPECT_GE(waited, 3.0);
    EXPECT_LT(waited, 3.7);
    ASSERT_EQ(prompt_rows.size(), 1u);
    // Index 4 is column 5, where the 72-cell message line starts. The prompt has 14 characters,
    // which leaves 58 blanks, 29 on each side.
    EXPECT_EQ(prompt_rows[0].substr(4, 72), std::string(29, ' ') + "Press any key:" + std::string(29, ' '));
    // Silent without noise; with it, the alarm every 600 ms until the key.
    if (noise) {
      // The key comes after 3 seconds, which hold five spans of 600 ms.
      EXPECT_GE(machine.video.bells() - bells, 5u);
    } else {
      EXPECT_EQ(machine.video.bells() - bells, 0u);
    }
    EXPECT_FALSE(machine.keyboard.key_ready()) << "the key is taken";
    EXPECT_FALSE(status.shown());
  }
}

TEST_F(StatusWindowTest, CheckAbortCountsEscAndWatchesCarrierUnderModemLines) {
  platform::MemoryLine line;
  platform::Uart uart{machine.pc.pic(), 4, 0, line, platform::UartType::k16550A, false};
  machine.pc.attach(uart, 0x3F8, 8);
  PortLayer layer{machine.pc};
  port = ComPort::open(layer, 0, 3072, 3072);
  ASSERT_NE(port, nullptr);
  const auto set_carrier = [&](bool on) {
    // CTS and DSR stay up throughout, so carrier is the one modem line that changes between cases.
    line.set_modem_status(static_cast<std::uint8_t>(platform::modem::kCts | platform::modem::kDsr |
                                                    (on ? platform::modem::kDcd : 0)));
    // Runs the machine for 100 ms of its own time, so the change reaches the port before carrier
    // is read back through it.
    const Micros until = now() + 100'000;
    while (now() < until) machine.pc.poll();
    ASSERT_EQ(port->carrier_detect(), on);
  };

  struct Case {
    const char* name;
    bool modem_lines, carrier;
    std::vector<std::uint16_t> typed;
    std::vector<int> answers;
    size_t keys_left;
  };
  // The order of the cases matters, because they share one window and its count of Esc presses. In
  // the first case lost carrier answers before the keyboard is read, so that Esc stays in the
  // buffer and is not counted.
  const Case cases[] = {
      {"carrier lost under modem_lines: 2, the keyboard unread", true, false, {kEscKey}, {2, 2}, 1},
      {"without modem_lines carrier is not looked at", false, false, {kEscKey}, {1, 0}, 0},
      {"another key is taken and gives 0", true, true, {key('x')}, {0, 0}, 0},
      // The run's first Esc came in the second case.
      {"the second Esc of the run gives 1, the third and later 2", true, true,
       {kEscKey, key('a'), kEscKey, kEscKey}, {1, 0, 2, 2, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.modem_lines = c.modem_lines;
    set_carrier(c.carrier);
    while (machine.keyboard.key_ready()) machine.keyboard.take();
    for (std::uint16_t k : c.typed) machine.keyboard.push(k);
    std::vector<int> answers;
    // One call for each expected answer. A call takes at most one key, and an answer more than
    // there are keys checks the 0 for an empty keyboard.
    for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(status.check_abort());
    EXPECT_EQ(answers, c.answers);
    size_t left = 0;
    while (machine.keyboard.key_ready()) {
      machine.keyboard.take();
      ++left;
    }
    EXPECT_EQ(left, c.keys_left);
  }
  // One Esc from the second case and three from the last.
  EXPECT_EQ(status.esc_presses(), 4);
  // The port belongs to the fixture and would outlive the layer, UART and line declared in this
  // test, so it is let go while they still exist.
  port.reset();
}

}  // namespace
}  // namespace kvlink::testing
