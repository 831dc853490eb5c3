/*
 * Checks the exact bytes the transfer display writes and the column it believes the cursor is at
 * afterwards. The tests start from a fresh ScreenRun, often place the column by hand just short of
 * a wrap limit, then call screen() or a sibling and compare the captured streams. The column
 * carries over from one call to the next, so within a test the order of calls decides where line
 * breaks fall.
 */
#include "pctarpon/screen/screen.h"

#include <string>

#include <gtest/gtest.h>

#include "run_context.h"

namespace pctarpon {
namespace {

struct ScreenRun : RunContext {
  ScreenRun() { t.transfer_settings.display_on = 1; }
  int& column() { return t.transfer_screen.column; }
};

// From 70, " [OK]" ends at 75 and fits. " [discarded]" is 12 characters and would end at 87, so
// the break goes before it and the column restarts at 12. The skip notice takes a line of its own
// and leaves column 0.
TEST(Screen, ResultMarksWrapPastColumn78) {
  ScreenRun r;
  r.column() = 70;
  screen(r.t, show_file_end, 0, 0, "");
  EXPECT_EQ(r.out, " [OK]");
  EXPECT_EQ(r.column(), 75);
  screen(r.t, show_file_end, 1, 0, "");
  EXPECT_EQ(r.out, " [OK]\r\n [discarded]");
  EXPECT_EQ(r.column(), 12);
  screen(r.t, show_file_end, 3, 0, "b.txt");
  EXPECT_EQ(r.out, " [OK]\r\n [discarded]\r\nSkipping b.txt\r\n");
  EXPECT_EQ(r.column(), 0);
}

// The break is written ahead of the character that needs it, not after the 79th, so a full line
// leaves the column at 79.
TEST(Screen, TheEightiethProgressCharacterStartsANewLine) {
  ScreenRun r;
  for (int i = 0; i < 79; ++i) screen(r.t, show_packet, 'N', 0, "");
  EXPECT_EQ(r.out, std::string(79, 'N'));
  EXPECT_EQ(r.column(), 79);
  screen(r.t, show_packet, '%', 0, "");
  EXPECT_EQ(r.out, std::string(79, 'N') + "\r\n%");
  EXPECT_EQ(r.column(), 1);
}

// Data packets 0 to 7 give two dots, the acknowledgement adds nothing, and the NAK shows as its
// own letter: three columns.
TEST(Screen, DataPacketsShowADotForEveryFourth) {
  ScreenRun r;
  for (int seq = 0; seq < 8; ++seq) screen(r.t, show_packet, 'D', seq, "packet");
  screen(r.t, show_packet, 'Y', 3, "packet");
  screen(r.t, show_packet, 'N', 3, "packet");
  EXPECT_EQ(r.out, "..N");
  EXPECT_EQ(r.column(), 3);
}

// The dot leaves the column at 1, so the F packet moves down with a bare line feed first, then
// adds its number and ends the line.
TEST(Screen, ShowPacketsPutsEachPacketOnItsOwnLine) {
  ScreenRun r;
  r.t.transfer_settings.show_packets = 1;
  screen(r.t, show_packet, 'D', 4, "packet");  // data keeps its dots
  screen(r.t, show_packet, 'F', 1, "\x01(!Fa.txt");
  EXPECT_EQ(r.out, ".\n\x01(!Fa.txt: 1\r\n");
  EXPECT_EQ(r.column(), 0);
}

TEST(Screen, FileDateIsMonthDayYearAndTime) {
  ScreenRun r;
  screen(r.t, show_file_date, 0, 0, "19860305 14:05:09");
  EXPECT_EQ(r.out, "File creation date: 03/05/86 - 14:05:09 \r\n");
  r.out.clear();
  // A column other than 0 makes the date line begin with a break. The seven characters hold only
  // one digit of the day, padded to " 0", and no time.
  r.column() = 4;
  screen(r.t, show_file_date, 0, 0, "1986030");  // short: blanks, nothing read past its end
  EXPECT_EQ(r.out, "\r\nFile creation date: 03/ 0/86 - \r\n");
  EXPECT_EQ(r.column(), 0);
}

TEST(Screen, CodesAndTheirColumnRules) {
  struct Case {
    int start_column;
    int code;
    char c;
    std::int64_t number;
    const char* text;
    const char* out;
    int column;
  };
  // Wrap limits differ by code: a local name counts only its text against 75, while continued text
  // and line ends may reach 78 (72 + 6 fits, 73 + 6 wraps). The bell leaves the column alone, and
  // the two complaints about bad codes come without a leading break.
  const Case cases[] = {
      {5, show_file_name, 'F', 1, "a.txt", "\r\na.txt ", 6},
      {6, show_local_name, 0, 0, "A.TXT", "=> A.TXT", 14},
      {71, show_local_name, 0, 0, "A.TXT", "\r\n=> A.TXT", 8},  // 71 + 5 passes 75
      {71, show_local_name, 0, 0, "A.TX", "=> A.TX", 78},
      {8, show_file_size, 0, 1234, "", ", Size: 1234\r\n", 0},
      {8, show_transaction_end, 0, 0, "", "\a", 8},
      {8, show_error, 0, 0, "File not found", "\r\n?File not found\r\n", 0},
      {70, show_continued, 0, 0, "12345678", "12345678", 78},
      {71, show_continued, 0, 0, "12345678", "\r\n12345678", 8},
      {30, show_new_line, 0, 0, "^B - Cancelling Batch ", "\r\n^B - Cancelling Batch ", 22},
      {72, show_line_end, 0, 0, "binary", "binary\r\n", 0},
      {73, show_line_end, 0, 0, "binary", "\r\nbinary\r\n", 0},
      {3, show_number, 0, -5, " characters ", "\r\n characters : -5\r\n", 0},
      {3, show_file_end, 2, 0, "", " [interrupted]", 17},
      {3, show_file_end, 4, 0, "", "*** screen() called with bad status ***\r\n", 0},
      {3, 6, 0, 0, "", "*** screen() called with bad object ***\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " text '" << c.text << "'");
    ScreenRun r;
    r.column() = c.start_column;
    screen(r.t, c.code, c.c, c.number, c.text);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.column(), c.column);
  }
}

// The last help line is 26 characters, which becomes the column; the blank for file 2 makes it 27.
TEST(Screen, KeyHelpForTheFirstFileOnlyThenABlank) {
  ScreenRun r;
  r.column() = 20;
  screen_key_help(r.t, 1);
  EXPECT_EQ(r.out,
            "\r\nCTRL-F to cancel File,  CTRL-R to Resend current packet"
            "\r\nCTRL-B to cancel Batch, CTRL-K to abort Tarpon and exit"
            "\r\nCTRL-A for status report: ");
  EXPECT_EQ(r.column(), 26);
  r.out.clear();
  screen_key_help(r.t, 2);
  EXPECT_EQ(r.out, " ");
  EXPECT_EQ(r.column(), 27);
}

TEST(Screen, MessagesGoToTheErrorStream) {
  ScreenRun r;
  show_message(r.t, "Timed out.");
  r.t.file_store.last_error = 2;
  show_file_error(r.t, "zopeni");
  EXPECT_EQ(r.err, "\r\r\nPC-TARPON> - Timed out.\r\n Error 2, zopeni \r\n ");
  EXPECT_EQ(r.out, "");
}

// Quiet wins over the display switched on by ScreenRun, and even the unknown code 6 stays silent.
// The exact match on err also proves that show_message wrote nothing there.
TEST(Screen, QuietSilencesAllButTheFileError) {
  ScreenRun r;
  r.t.transfer_settings.quiet = 1;
  for (int code = 0; code <= 16; ++code) screen(r.t, code, 'N', 1, "text");
  screen_key_help(r.t, 1);
  show_message(r.t, "Timed out.");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.column(), 0);
  r.t.file_store.last_error = 13;
  show_file_error(r.t, "zopeno");
  EXPECT_EQ(r.err, " Error 13, zopeno \r\n ");
}

}  // namespace
}  // namespace pctarpon
