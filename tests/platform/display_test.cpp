// The display in process: a terminal of the test's own that records what is
// written to it, on the simulated clock.
#include "platform/display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

namespace platform {
namespace {

// A terminal window: it keeps what it is sent and, if it may, takes the
// size the window-size request asks for.
class FakeTerminal final : public TerminalPort {
 public:
  // The output goes into a string owned by the test, held by reference. It must outlive the
  // terminal, which the display owns.
  FakeTerminal(std::string& sent, int columns, int rows, bool grows)
      : sent_(sent), columns_(columns), rows_(rows), grows_(grows) {}
  bool write(std::string_view bytes) override {
    sent_.append(bytes);
    int r = 0, c = 0;
    // The request names rows before columns. It is recognised only at the start of a single write,
    // so a request sent behind other bytes would leave the size unchanged. The copy into a
    // std::string gives sscanf its terminating zero.
    if (grows_ && std::sscanf(std::string(bytes).c_str(), "\x1b[8;%d;%dt", &r, &c) == 2) {
      rows_ = r;
      columns_ = c;
    }
    return true;
  }
  bool size(int& columns, int& rows) override {
    columns = columns_;
    rows = rows_;
    return true;
  }
  int fd() const override { return -1; }

 private:
  std::string& sent_;
  int columns_, rows_;
  bool grows_;
};

// Loads the real terminfo entry, so the machine running the tests needs xterm-256color installed.
// Expected sequences are taken from these caps instead of being spelled out.
TerminalCaps xterm() {
  TerminalCaps caps;
  std::string error;
  EXPECT_TRUE(TerminalCaps::load("xterm-256color", caps, error)) << error;
  return caps;
}

// Members are built in the order they are declared, and that order matters: pc refers to the
// clock, console and keyboard, and display is built from the clock, caps, sent and video. Moving
// display above any of these would hand it an object not yet constructed.
struct Machine {
  explicit Machine(int columns = 80, int rows = 25, bool grows = false)
      : display(video, clock, std::make_unique<FakeTerminal>(sent, columns, rows, grows), caps) {
    pc.attach(display);
  }
  // Runs the machine for `time` of simulated time.
  void run_for(Micros time) {
    // The loop ends only because polling moves the simulated clock forward. The last poll may pass
    // the end time, so callers should not count on stopping exactly there.
    const Micros end = clock.now() + time;
    while (clock.now() < end) pc.poll();
  }
  SimulatedClock clock;
  Console console;
  Keyboard keyboard;
  Pc pc{clock, console, keyboard};
  TerminalCaps caps = xterm();
  std::string sent;
  Video video;
  Display display;
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Display, WithoutATerminalTheVideoIsKeptAndNothingIsDrawn) {
  SimulatedClock clock;
  Console console;
  Keyboard keyboard;
  Pc pc(clock, console, keyboard);
  Video video;
  Display display(video, clock, nullptr);
  pc.attach(display);
  EXPECT_EQ(display.take_over(), Display::Start::no_terminal);
  EXPECT_TRUE(video.colour());
  video.write_text(0, 0, "KVLINK", 0x1F);
  display.tone(pc, 700, 100);
  // Cell arguments are column, then row: column 5 of row 0 holds the last letter of the six
  // written from column 0.
  EXPECT_EQ(video.cell(5, 0), (Cell{'K', 0x1F}));
  EXPECT_EQ(display.bytes_written(), 0u);
}

// The screen a program leaves, as text: what a terminal would last have
// shown when the screen is given back, not what was put back at the end.
TEST(Display, TheTextFileHoldsTheScreenAsLastShownWhenItIsGivenBack) {
  const std::string file = ::testing::TempDir() + "screen-text.txt";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without one");
    // Without this, the file left by the first pass would let the second pass even if nothing was
    // written.
    std::remove(file.c_str());
    SimulatedClock clock;
    Console console;
    Keyboard keyboard;
    Pc pc(clock, console, keyboard);
    Video video;
    std::string sent;
    Display display(video, clock, terminal ? std::make_unique<FakeTerminal>(sent, 80, 25, false) : nullptr,
                    xterm());
    pc.attach(display);
    display.set_text_file(file);
    display.take_over();
    video.write_text(2, 1, "\xd5\xcd Status \xcd\xb8", 0x1A);
    video.write_text(0, 24, "bottom line  ", 0x1F);
    for (int i = 0; i < 100; ++i) pc.poll();  // a few drawing delays pass
    video.write_text(2, 1, "put back      ", 0x07);  // at once before the give-back
    display.give_back();
    FILE* f = std::fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    // One line for each of the 25 rows, without colours or trailing spaces: empty row 0, the
    // status row with its two leading spaces, 22 empty rows (2 to 23), then row 24. The "put back"
    // text is absent because no poll came between writing it and giving back the screen.
    EXPECT_EQ(text, "\n  \u2552\u2550 Status \u2550\u2555\n" + std::string(22, '\n') + "bottom line\n");
  }
}

TEST(Display, TheFirstDrawingComesAtThePollPointAfterTheTakeOver) {
  Machine m;
  ASSERT_EQ(m.display.take_over(), Display::Start::drawing);
  // Taking over only switches to the alternate screen; the contents wait for a poll, so text
  // written in between is already in the first drawing.
  EXPECT_EQ(m.sent, m.caps.enter_alternate);
  m.video.write_text(0, 0, "\xc9\xcd\xbb", 0x1A);
  m.pc.poll();
  EXPECT_TRUE(has(m.sent, "\u2554\u2550\u2557"));
  EXPECT_EQ(m.display.drawings(), 1u);
}

TEST(Display, AProgramThatChangesNothingDrawsNothing) {
  Machine m;
  m.display.take_over();
  // Lets the first drawing happen before the baseline is read, so that it is not counted as a
  // change.
  m.run_for(100'000);
  const std::uint64_t bytes = m.display.bytes_written();
  m.run_for(5 * kMicrosPerSecond);
  EXPECT_EQ(m.display.bytes_written(), bytes);
  EXPECT_EQ(m.display.next_deadline(), kNever) << "nor does it wake the machine";
}

TEST(Display, ABurstOfTextCostsOneDrawing) {
  Machine m;
  m.display.take_over();
  m.run_for(100'000);
  const std::uint64_t drawings = m.display.drawings();
  // Every fiftieth character is a newline, which makes 40 lines on a 25-row screen. The burst
  // therefore scrolls as well, and still has to end in one drawing.
  for (int i = 0; i < 2000; ++i)
    m.video.teletype(static_cast<std::uint8_t>(i % 50 == 49 ? '\n' : 'a' + i % 26));
  m.run_for(100'000);
  EXPECT_EQ(m.display.drawings(), drawings + 1);
}

TEST(Display, AtMostFiftyDrawingsASecond) {
  Machine m;
  m.display.take_over();
  const std::uint64_t drawings = m.display.drawings();
  const Micros end = m.clock.now() + kMicrosPerSecond;
  for (int i = 0; m.clock.now() < end; ++i) {
    // The cell changes on each pass, so there is something new to draw at every poll and only the
    // rate limit holds drawings back.
    m.video.set_cell(0, 0, {static_cast<std::uint8_t>('a' + i % 26), 0x07});
    m.pc.poll();
    m.clock.advance(1'000);
  }
  // Fifty a second means one every 20 ms; counting both ends of the second, at 0 and at 1000 ms,
  // gives 51. The lower bound catches a display that draws too seldom.
  EXPECT_LE(m.display.drawings() - drawings, 51u);
  EXPECT_GE(m.display.drawings() - drawings, 40u);
}

TEST(Display, ATerminalTooSmallIsAskedToGrowAndRefusedIfItDoesNot) {
  // One row short, on a terminal that ignores the request. After the refusal, changes to the video
  // must not reach the terminal, and the alternate screen is not entered either.
  Machine m(80, 24, /*grows=*/false);
  EXPECT_EQ(m.display.take_over(), Display::Start::refused);
  EXPECT_EQ(m.sent, "\x1b[8;25;80t") << "the request is all that was written";
  const std::string& message = m.display.refusal();
  EXPECT_TRUE(has(message, "80 columns and 25 rows")) << message;
  EXPECT_TRUE(has(message, "80 columns and 24 rows")) << message;
  EXPECT_TRUE(has(message, "Make the window")) << message;
  m.video.write_text(0, 0, "x", 0x07);
  m.run_for(100'000);
  EXPECT_EQ(m.sent, "\x1b[8;25;80t") << "nothing drawn";
  EXPECT_FALSE(m.display.drawing());
}

TEST(Display, ATerminalThatGrowsGetsItsSizeBackAtTheEnd) {
  Machine m(100, 24, /*grows=*/true);
  ASSERT_EQ(m.display.take_over(), Display::Start::drawing);
  EXPECT_TRUE(has(m.sent, "\x1b[8;25;100t")) << "the width it had is kept";
  m.run_for(100'000);
  m.sent.clear();
  m.display.give_back();
  EXPECT_TRUE(has(m.sent, m.caps.leave_alternate));
  // The restoring request is 11 bytes long, so this checks that it is the very last thing sent,
  // after the alternate screen is left.
  EXPECT_EQ(m.sent.substr(m.sent.size() - 11), "\x1b[8;24;100t");
  m.display.give_back();
  // The first match ending exactly at the end of the output shows that the second give_back()
  // added nothing.
  EXPECT_EQ(m.sent.size(), m.sent.find("\x1b[8;24;100t") + 11) << "given back once";
}

TEST(Display, ALargeTerminalIsNotAskedAnything) {
  Machine m(132, 50);
  ASSERT_EQ(m.display.take_over(), Display::Start::drawing);
  m.display.give_back();
  // The output is not cleared after the take-over, so this covers a request at the start as well
  // as one at the end.
  EXPECT_FALSE(has(m.sent, "\x1b[8;"));
}

TEST(Display, ARedrawClearsAndDrawsEverything) {
  Machine m;
  m.display.take_over();
  m.video.write_text(0, 24, "bottom line", 0x1F);
  m.run_for(100'000);
  // The text has already been drawn and does not change again, so finding it after this point
  // proves that the redraw sent it anew.
  m.sent.clear();
  m.display.redraw();
  m.run_for(100'000);
  EXPECT_TRUE(has(m.sent, m.caps.clear));
  EXPECT_TRUE(has(m.sent, "bottom line"));
}

TEST(Display, AToneRingsTheBellOnceAndLastsAsLongAsAsked) {
  Machine m;
  m.display.take_over();
  m.run_for(100'000);
  m.sent.clear();
  const Micros start = m.clock.now();
  m.display.tone(m.pc, 700, 100);
  // tone() itself lets the simulated time pass, using the machine it is given: 100 ms is 100'000
  // microseconds on the clock.
  EXPECT_EQ(m.clock.now() - start, 100'000);
  EXPECT_EQ(m.sent, m.caps.bell);
  m.sent.clear();
  m.display.tone(m.pc, 0, 50);  // silence
  EXPECT_EQ(m.sent, "");
  // Character 7 goes through the video, so its bell sounds at the next poll, unlike that of
  // tone(), which has rung by the time the call returns.
  m.video.teletype(7);  // the console's bell
  m.pc.poll();
  EXPECT_EQ(m.sent, m.caps.bell);
}

TEST(Display, ATerminalWithoutColoursMakesAMonochromeDisplay) {
  SimulatedClock clock;
  TerminalCaps caps = xterm();
  // Only the colour count differs from the other tests. The constructor settles the kind of
  // display, before any take_over().
  caps.colours = 0;
  std::string sent;
  Video video;
  Display display(video, clock, std::make_unique<FakeTerminal>(sent, 80, 25, false), caps);
  EXPECT_FALSE(video.colour());
}

}  // namespace
}  // namespace platform
