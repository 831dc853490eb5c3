// The screen from start-up to the end: the terminal area, the notice, the
// bottom line with its marks and clock, and everything given back.
#include <gtest/gtest.h>

#include <string>

#include "kvlink/startup/bottom_line.h"
#include "kvlink/startup/clock.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/startup.h"
#include "kvlink/terminal/terminal.h"
#include "tests/support/kvlink_run.h"

namespace kvlink::testing {
namespace {

TEST(BottomLine, PortMarksNameAndMenuKeyAtTheirColumns) {
  Settings s;
  s.speed = 9600;
  std::string line = bottom_line_text(s, "COM1", 80);
  ASSERT_EQ(line.size(), 72u);
  EXPECT_EQ(line.substr(0, 14), "COM1: 9600 N81");
  EXPECT_EQ(line[19], ' ');
  EXPECT_EQ(line[25], '\x0E');  // noise is on from the start
  EXPECT_EQ(line.substr(26, 45), "\xB1 KVLINK II B/B+ file transfers \xB1 Home=Menu \xB1");
  EXPECT_EQ(line[71], ' ');

  s.speed = 2400;
  s.parity = 2;
  s.data_bits = 7;
  s.stop_bits = 2;
  s.half_duplex = true;
  s.drop_dtr_on_exit = true;
  s.exit_on_transfer_end = true;
  s.noise = false;
  line = bottom_line_text(s, "COM2", 80);
  EXPECT_EQ(line.substr(0, 26), "COM2: 2400 E72     H D X  ");
}

TEST(BottomClock, SecondsMinutesAndHoursCarry) {
  struct Case {
    int from;
    const char* after;
  };
  const Case cases[] = {{0, "00:00:01"}, {59, "00:01:00"}, {3599, "01:00:00"}, {45296, "12:34:57"},
                        {86399, "00:00:00"}};
  for (const Case& c : cases) {
    BottomClock clock;
    clock.set_time(c.from);
    clock.advance_second();
    EXPECT_EQ(clock.text(), c.after) << c.from;
  }
}

TEST(BottomClock, NineteenTicksMakeASecondAndTheRestIsKept) {
  BottomClock clock;
  clock.set_time(0);
  int seconds = 0;
  for (int tick = 1; tick <= 182; ++tick) {
    if (clock.tick()) ++seconds;
    if (tick == 18) {
      EXPECT_EQ(seconds, 0);
    }
    if (tick == 19) {
      EXPECT_EQ(seconds, 1);
    }
  }
  EXPECT_EQ(seconds, 10);  // 182 ticks of 247 parts: 44954 parts, ten seconds and 4 parts
  EXPECT_EQ(clock.accumulator, 182 * 247 - 10 * 4495);
  EXPECT_EQ(clock.text(), "00:00:10");
}

TEST(StartUp, TerminalAreaNoticeThenBottomLineAndClock) {
  KvlinkRun run;
  run.video.write_text(0, 3, "what was on the screen", 0x1E);
  run.start_up();
  // The notice stood for 1.2 s; the bottom line has replaced it.
  EXPECT_EQ(run.row_text(25).substr(0, 14), "COM1: 9600 N81");
  EXPECT_EQ(run.cell(1, 25).attribute, 0x1F);
  EXPECT_EQ(run.row_text(4), std::string(80, ' '));  // the terminal area cleared
  EXPECT_EQ(run.cell(1, 4).attribute, 0x07);
  const std::pair<int, int> cursor{run.video.cursor_column(), run.video.cursor_row()};
  EXPECT_EQ(cursor, (std::pair<int, int>{0, 0}));
  // The clock at columns 73 to 80 of the last row, in entry 3.
  const std::string clock = run.row_text(25).substr(72, 8);
  EXPECT_EQ(clock[2], ':');
  EXPECT_EQ(clock[5], ':');
  EXPECT_EQ(run.cell(73, 25).attribute, 0x1F);
}

TEST(StartUp, TheClockTicksOnTheTimerAndPassesMidnight) {
  KvlinkRun run;
  run.clock.set(86399 * platform::kMicrosPerSecond);  // 23:59:59
  run.start_up();
  // Start-up took 1.2 s of the clock's own counting from 23:59:59.
  const auto clock_text = [&] { return run.row_text(25).substr(72, 8); };
  EXPECT_EQ(clock_text(), "00:00:00");
  const platform::Micros end = run.clock.now() + 2 * platform::kMicrosPerSecond;
  while (run.clock.now() < end) run.pc.poll();
  EXPECT_EQ(clock_text(), "00:00:02");
}

TEST(StartUp, ExitGivesBackScreenCursorAndPortThenTheBanner) {
  KvlinkRun run;
  run.video.write_text(0, 3, "what was on the screen", 0x1E);
  run.video.set_cursor(5, 7);
  const auto before = run.video.save_rectangle(0, 0, 79, 24);
  LineEnd& end = run.start_up();
  run.k->port->put_string("x");
  EXPECT_EQ(run.exit_code_of([&] { run.k->end(0); }), 0);
  EXPECT_EQ(run.video.save_rectangle(0, 0, 79, 24), before);
  EXPECT_EQ(run.video.cursor_column(), 5);
  EXPECT_EQ(run.video.cursor_row(), 7);
  EXPECT_EQ(run.out, std::string(kBanner) + "\r\n");
  EXPECT_EQ(run.k->port, nullptr);
  EXPECT_TRUE(end.line.dtr());  // the line stays up for the program that started us
  // The clock no longer writes.
  run.video.write_text(72, 24, "        ", 0x07);
  run.clock.advance(3 * platform::kMicrosPerSecond);
  run.pc.poll();
  EXPECT_EQ(run.row_text(25).substr(72, 8), "        ");
}

TEST(StartUp, DropDtrOnExitDropsTheModemLines) {
  KvlinkRun run;
  LineEnd& end = run.start_up({"/D"});
  EXPECT_EQ(run.exit_code_of([&] { run.k->end(0); }), 0);
  EXPECT_FALSE(end.line.dtr());
  EXPECT_FALSE(end.line.rts());
}

TEST(StartUp, BlockCursorAndXonNakAtStart) {
  KvlinkRun run;
  LineEnd& end = run.start_up({"/L", "/Q", "/U"});
  EXPECT_EQ(run.video.cursor_kind(), platform::CursorKind::block);
  run.pc.poll();
  EXPECT_EQ(end.line.output(), "\x11\x15");
}

}  // namespace
}  // namespace kvlink::testing
