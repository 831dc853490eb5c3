/*
 * Drives the numbered file slots and the name, wildcard, size and date helpers against real files
 * in a directory of the test's own. A test opens a slot, moves bytes through it, closes it, and
 * then compares what the disk holds; a slot that is still open refuses a second open, so the close
 * matters. Messages go to two captured strings and are compared by exact text. Wildcards work in
 * two steps: expanding a pattern fills a list that belongs to t, and later calls take names from
 * it one at a time.
 */
#include "pctarpon/files/file_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pctarpon/tarpon.h"
#include "platform/machine.h"
#include "platform/dos_files.h"
#include "tests/support/temp_dir.h"

namespace pctarpon {
namespace {

namespace fs = std::filesystem;

class FileStoreTest : public testing_support::TempDirTest, public platform::SimulatedMachine {
 protected:
  FileStoreTest() { console.capture(&out, &err); }

  // Stops at 0 and at -1 alike, so a used-up list and an overflowed one look the same here; tests
  // that care call next_send_file themselves.
  std::vector<std::string> send_list() {
    std::vector<std::string> names;
    std::string name;
    while (next_send_file(t, name) > 0) names.push_back(name);
    return names;
  }

  std::string read_all(int number) {
    std::string bytes;
    int byte = 0;
    while (file_read_char(t, number, byte) == 0) bytes.push_back(static_cast<char>(byte));
    return bytes;
  }

  std::string date_of(const std::string& name) {
    std::string text;
    file_date_text(t, name, text);
    return text;
  }

  Tarpon t{pc};
  std::string out, err;
};

TEST_F(FileStoreTest, FileNumbersOutsideTheTableAreReported) {
  for (int number : {-1, 8}) {
    err.clear();
    EXPECT_EQ(check_file_number(t, number), -1);
    EXPECT_EQ(err, "?File number out of range - " + std::to_string(number) + "\r\n");
  }
  err.clear();
  EXPECT_EQ(zopeno(t, 8, "x"), 0);
  EXPECT_EQ(file_close(t, 8), 0);
  int byte = 0;
  EXPECT_EQ(file_read_char(t, 8, byte), -1);
  EXPECT_EQ(file_write_char(t, 8, 'a'), -1);
  std::string four;
  for (int i = 0; i < 4; ++i) four += "?File number out of range - 8\r\n";
  EXPECT_EQ(err, four);
  EXPECT_FALSE(fs::exists("x"));
  for (int number = 0; number < 8; ++number) EXPECT_EQ(check_file_number(t, number), 0);
}

TEST_F(FileStoreTest, BinaryFilesKeepEveryByte) {
  // The length is given because the text holds a NUL. The bytes are those a text mode or a signed
  // char would spoil: CR LF, Ctrl-Z, NUL and 0xFF.
  const std::string bytes("a\r\nb\x1a\0\xff", 7);
  ASSERT_EQ(zopeno(t, output_file, "data.bin"), 1);
  EXPECT_EQ(check_file_number(t, output_file), 1);
  for (char c : bytes) EXPECT_EQ(file_write_char(t, output_file, static_cast<unsigned char>(c)), 0);
  EXPECT_EQ(file_close(t, output_file), 1);
  EXPECT_EQ(file_close(t, output_file), 0);
  EXPECT_EQ(read_file("data.bin"), bytes);

  ASSERT_EQ(zopeni(t, input_file, "DATA.BIN"), 1);
  EXPECT_EQ(read_all(input_file), bytes);
  int byte = 0;
  EXPECT_EQ(file_read_char(t, input_file, byte), -1);  // stays at the end
  EXPECT_EQ(file_close(t, input_file), 1);
  EXPECT_EQ(file_read_char(t, input_file, byte), -1);  // empty slot
  EXPECT_EQ(file_write_char(t, input_file, 'x'), -1);
}

TEST_F(FileStoreTest, TextModeKeepsLineFeedsAndDropsCarriageReturns) {
  t.transfer_settings.binary_mode = 0;
  ASSERT_EQ(zopeno(t, output_file, "text"), 1);
  for (char c : std::string("a\nb\x1a" "c")) file_write_char(t, output_file, c);
  EXPECT_EQ(file_write_line(t, output_file, "line"), 0);
  file_close(t, output_file);
  EXPECT_EQ(read_file("text"), "a\nb\x1a" "cline\n");  // nothing added, Ctrl-Z is a byte

  write_file("dos.txt", "one\r\ntwo\r\n\x1a" "after");
  ASSERT_EQ(zopeni(t, input_file, "dos.txt"), 1);
  // Both CRs go, the line feeds stay, and Ctrl-Z does not end the file: the text after it is still
  // read.
  EXPECT_EQ(read_all(input_file), "one\ntwo\n\x1a" "after");
  file_close(t, input_file);

  // Files 4 to 7 are text files whatever -n says.
  t.transfer_settings.binary_mode = 1;
  ASSERT_EQ(zopeni(t, 5, "dos.txt"), 1);
  EXPECT_EQ(read_all(5), "one\ntwo\n\x1a" "after");
}

TEST_F(FileStoreTest, AnOpenSlotMustBeClosedBeforeItIsOpenedAgain) {
  write_file("first", "12");
  write_file("second", "ab");
  ASSERT_EQ(zopeni(t, input_file, "first"), 1);
  int byte = 0;
  // One byte is taken first so that the position shows: had the refused open rewound or replaced
  // the file, the rest would not be just 2.
  file_read_char(t, input_file, byte);
  EXPECT_EQ(zopeni(t, input_file, "second"), 0);
  EXPECT_EQ(read_all(input_file), "2");  // the open file was left alone
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
}

TEST_F(FileStoreTest, StandardStreamsTakeTheInputAndOutputSlots) {
  // Asking for the console fills the output slot and leaves slot console_file itself empty, so the
  // later writes and the close use output_file.
  ASSERT_EQ(zopeno(t, console_file, "ignored"), 1);
  EXPECT_EQ(check_file_number(t, output_file), 1);
  EXPECT_EQ(check_file_number(t, console_file), 0);
  EXPECT_EQ(zopeno(t, standard_file, "ignored"), 0);  // file 3 is taken
  file_write_char(t, output_file, 'A');
  file_write_line(t, output_file, "BC");
  EXPECT_EQ(out, "ABC\n");
  EXPECT_EQ(file_close(t, output_file), 1);  // empties the slot only
  EXPECT_FALSE(fs::exists("ignored"));

  ASSERT_EQ(zopeni(t, standard_file, "ignored"), 1);
  EXPECT_EQ(check_file_number(t, input_file), 1);
  EXPECT_EQ(file_close(t, input_file), 1);
  EXPECT_EQ(check_file_number(t, input_file), 0);
}

TEST_F(FileStoreTest, SizesAndDeletion) {
  const std::string long_name = "a-directory-name-well-past-forty-characters/and-a-file.txt";
  fs::create_directory("a-directory-name-well-past-forty-characters");
  write_file(long_name, "12345");
  write_file("empty", "");
  EXPECT_EQ(file_size(t, long_name), 5);  // no cut at DOS's path limit
  EXPECT_EQ(file_size(t, "EMPTY"), 0);
  EXPECT_EQ(file_size(t, "missing"), -1);

  // Cut to 32 bits this size would read as 1, so a narrow type anywhere on the way shows at once.
  constexpr std::int64_t kSize = (std::int64_t{4} << 30) + 1;
  std::error_code error;
  write_file("big", "");
  fs::resize_file("big", kSize, error);  // sparse
  if (error) {
    std::printf("skipped the file over 4 GiB: %s\n", error.message().c_str());
  } else {
    EXPECT_EQ(file_size(t, "BIG"), kSize);
  }

  EXPECT_EQ(file_delete(t, "EMPTY"), 0);
  EXPECT_EQ(file_delete(t, "empty"), -1);
  EXPECT_GT(disk_free_space(t, "c:whatever.txt"), 0);
  // The directory in the name has to exist, not the file: whatever.txt above is missing too, yet
  // its space is reported.
  EXPECT_EQ(disk_free_space(t, "C:\\no\\such\\place\\x"), -1);
}

TEST(FileNames, UpperCaseChangesOnlyLetters) {
  EXPECT_EQ(name_to_upper("abc.Txt\\dir~1 \xe9z"), "ABC.TXT\\DIR~1 \xe9Z");
}

TEST(FileNames, TransferForm) {
  const struct {
    std::string local;
    std::string sent;
  } cases[] = {
      {"foo.bar", "FOO.BAR"},
      {"a.b.c", "A.BXC"},
      {"c:\\dir\\x~y.txt", "XXY.TXT"},
      {".login", "X.LOGIN"},
      {"..\\foo.c", "FOOXC"},
      {"../foo.c", "FOOXC"},  // the slash separates directories here
      {"dir/sub\\name.txt", "NAME.TXT"},
  };
  // What the cases fix: the path goes, the first dot stays, and later dots and tildes become X.
  // Dots in the path count as well, so those in ..\foo.c use up the allowance and foo.c comes out
  // as FOOXC, while c:\dir\x~y.txt keeps its dot.
  for (const auto& c : cases) EXPECT_EQ(name_to_transfer_form(c.local), c.sent) << c.local;
}

// Received names are outside input: whatever they hold, the converted name
// is one plain entry of the current directory.
TEST_F(FileStoreTest, HostileReceivedNamesStayInTheCurrentDirectory) {
  // Expected names are spelled out to fix the edges. A name that would be empty or start with a
  // dot gets a leading X, which counts towards kMaxTransferName: 500 dots give X, one dot, and
  // kMaxTransferName - 2 further X.
  const struct {
    std::string received;
    std::string local;
  } cases[] = {
      {"/etc/passwd", "PASSWD"},
      {"..\\..\\..\\etc\\passwd", "PASSWD"},
      {"../../../../tmp/x", "X"},
      {"..\\../..\\/x.txt", "XXTXT"},
      {"C:\\WINDOWS\\SYSTEM.INI", "SYSTEM.INI"},
      {"a:b", "B"},
      {"/dev/tty", "TTY"},
      {"~/.ssh/authorized_keys", "AUTHORIZED_KEYS"},
      {"..", "X.X"},
      {".", "X."},
      {"...", "X.XX"},
      {"/", "X"},
      {"dir\\", "X"},
      {"", "X"},
      {"   ", "X"},
      {"*.*", "X.X"},
      {"a?b", "AXB"},
      {"foo\x01" "bar\x7f", "FOOXBARX"},
      {"\x1b[2J.txt", "X[2J.TXT"},
      {std::string("a\0b", 3), "AXB"},
      {"CON", "CON"},
      {"nul.txt", "NUL.TXT"},
      {std::string(300, 'a'), std::string(kMaxTransferName, 'A')},
      {std::string(300, '/') + "x", "X"},
      {std::string(500, '.'), "X." + std::string(kMaxTransferName - 2, 'X')},
  };
  std::set<std::string> made;
  for (const auto& c : cases) {
    const std::string local = name_to_transfer_form(c.received);
    EXPECT_EQ(local, c.local) << c.received;
    // host_path turns the DOS name into the one used on disk. Without a slash, and not . or .., it
    // can only be an entry of this directory.
    const std::string host = platform::dos::host_path(local);
    EXPECT_EQ(host.find('/'), std::string::npos) << c.received;
    EXPECT_NE(host, ".");
    EXPECT_NE(host, "..");
    ASSERT_EQ(zopeno(t, output_file, local), 1) << c.received;
    file_close(t, output_file);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / host))) << c.received;
    made.insert(host);
  }
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(".")) present.insert(entry.path().filename().string());
  EXPECT_EQ(present, made);
}

TEST_F(FileStoreTest, ExpandingWildcards) {
  write_file("FOO.C");
  write_file("BAR.C");
  write_file("notes.txt");
  fs::create_directory("Src");
  write_file("Src/one.c");
  write_file("Src/Two.C");

  using Names = std::vector<std::string>;
  EXPECT_EQ(expand_file_list(t, "*.c"), 2);
  EXPECT_EQ(send_list(), (Names{"BAR.C", "FOO.C"}));
  std::string name = "left over";
  EXPECT_EQ(next_send_file(t, name), 0);
  EXPECT_EQ(name, "");

  const std::string from_root = dos_dir() + "\\SRC\\*.C";
  EXPECT_EQ(expand_file_list(t, from_root), 2);
  // The directory part is returned as the pattern spelled it, SRC, while the last part has the
  // case found on disk.
  EXPECT_EQ(send_list(), (Names{dos_dir() + "\\SRC\\one.c", dos_dir() + "\\SRC\\Two.C"}));
  EXPECT_EQ(expand_file_list(t, "c:src/*.*"), 2);
  EXPECT_EQ(send_list(), (Names{"c:src/one.c", "c:src/Two.C"}));
  for (const std::string& listed : {dos_dir() + "\\SRC\\one.c", std::string("c:src/Two.C")}) {
    EXPECT_EQ(file_size(t, listed), 1) << listed;
  }

  EXPECT_EQ(expand_file_list(t, "missing.txt"), 1);  // taken literally, not looked for
  EXPECT_EQ(send_list(), Names{"missing.txt"});
  EXPECT_EQ(file_size(t, "missing.txt"), -1);
  EXPECT_EQ(expand_file_list(t, "*.zzz"), 0);
  EXPECT_EQ(next_send_file(t, name), 0);
}

TEST_F(FileStoreTest, TheSendListOverflowsToMinusOneThatStays) {
  // Two-letter names, so that 500 of them fit into the name space.
  const std::string letters = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The <= makes one name more than the limit, counting in base 36 from 00. Removing 00 leaves
  // exactly kMaxNames; writing it again goes one over.
  for (int i = 0; i <= SendList::kMaxNames; ++i) write_file(std::string{letters[i / 36], letters[i % 36]});
  fs::remove("00");
  EXPECT_EQ(expand_file_list(t, "*"), SendList::kMaxNames);
  write_file("00");
  EXPECT_EQ(expand_file_list(t, "*"), -1);
  // With the files gone, a fresh look at the disk would find nothing; the -1 has to come from the
  // stored overflow.
  for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
  std::string name = "x";
  EXPECT_EQ(next_send_file(t, name), -1);
  EXPECT_EQ(name, "");

  // The name space: 19 entries of 100 bytes with their NULs and one of 99
  // fill it exactly.
  fs::create_directory("L");
  // Each path is L/a, two digits and 94 x, so 99 characters and a NUL. Nineteen make 1900 bytes;
  // the last, one x shorter, takes 99 and brings the total to 1999.
  for (int i = 10; i < 29; ++i) write_file("L/a" + std::to_string(i) + std::string(94, 'x'));
  write_file("L/a29" + std::string(93, 'x'));
  EXPECT_EQ(expand_file_list(t, "L/*"), 20);
  // A 20th of 100 bytes does not fit; a short name after it would have.
  fs::remove("L/a29" + std::string(93, 'x'));
  write_file("L/a29" + std::string(94, 'x'));
  write_file("L/b");
  // L/b would need only 4 bytes after the 1900 in use, but the list is given up as a whole rather
  // than sent with a gap.
  EXPECT_EQ(expand_file_list(t, "L/*"), -1);
  EXPECT_EQ(next_send_file(t, name), -1);
}

TEST_F(FileStoreTest, NewNamesForReceivedFilesNeverNameAnExistingFile) {
  // The new name takes one more than the highest number present, not the first free one: with ~1
  // and ~7 there, ~8 follows. An extension is replaced by the number, README without one gets .~1,
  // and LONGFILENAME gets ~1 with no dot.
  const struct {
    const char* name;
    std::vector<const char*> present;
    const char* expected;
  } cases[] = {
      {"FOO.TXT", {"FOO.TXT"}, "FOO.~1 "},
      {"FOO.TXT", {"FOO.TXT", "FOO.~1"}, "FOO.~2 "},
      {"FOO.TXT", {"foo.txt", "foo.~1", "Foo.~7"}, "FOO.~8 "},
      {"README", {"README"}, "README.~1 "},
      {"README", {"README", "README.~1"}, "README.~2 "},  // found although the scan looks after the name
      {"LONGFILENAME", {"LONGFILENAME"}, "LONGFILENAME~1 "},
      {"LONGFILENAME", {"LONGFILENAME", "LONGFILENAME~1"}, "LONGFILENAME~2 "},
      {"A.B", {"A.B", "A.~1", "A.~2/"}, "A.~3 "},  // a directory holds a name too
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    for (std::string present : c.present) {
      if (present.back() == '/') {
        fs::create_directory(present);
      } else {
        write_file(present);
      }
    }
    EXPECT_EQ(make_unique_name(t, c.name), c.expected) << c.name;
  }
}

TEST_F(FileStoreTest, ReceivingANameTwiceStoresTheSecondUnderANewName) {
  // As the engine opens a received file: an existing non-empty file keeps
  // its contents and the new one gets a name of its own.
  write_file("FOO.TXT", "first");
  const std::string name = file_size(t, "FOO.TXT") > 0 ? make_unique_name(t, "FOO.TXT") : "FOO.TXT";
  ASSERT_EQ(zopeno(t, output_file, name), 1);
  file_write_char(t, output_file, '2');
  file_close(t, output_file);
  EXPECT_EQ(read_file("FOO.TXT"), "first");
  EXPECT_EQ(read_file("FOO.~1"), "2");  // the trailing blank is dropped, as DOS dropped it
  EXPECT_FALSE(fs::exists("FOO.~1 "));

  // A link to a file with contents also gets a new name, so nothing is
  // written through it.
  write_file("target", "keep");
  fs::create_symlink("target", "LINKED");
  // The size is that of target, 4 bytes, since the link is followed; that non-zero size is what
  // leads to the new name.
  EXPECT_GT(file_size(t, "LINKED"), 0);
  EXPECT_EQ(make_unique_name(t, "LINKED"), "LINKED.~1 ");
}

TEST_F(FileStoreTest, SettingFileDates) {
  // DOS keeps seconds in steps of two, so 09 is stored as 08. A six-digit date gets the century
  // 19, missing time fields count as zero, and a time with single digits, 1:2, gives midnight. A
  // date that is too short or out of range changes nothing, and neither does an hour of 25.
  const struct {
    const char* text;
    const char* stored;  // null: the date stays as it was
  } cases[] = {
      {"19860305 14:05:09", "19860305 14:05:08"},
      {"860305", "19860305 00:00:00"},
      {"8603", nullptr},
      {"19860305 14:05", "19860305 14:05:00"},
      {"19860305 14", "19860305 14:00:00"},
      {"19860305 1:2", "19860305 00:00:00"},
      {"20240229 23:59:59", "20240229 23:59:58"},
      {"19860005", nullptr},
      {"19860300", nullptr},
      {"19861305", nullptr},   // no month 13 in a DOS date
      {"19860230", nullptr},   // nor a 30 February
      {"19700101", nullptr},   // before DOS's first year
      {"-9860305", nullptr},
      {"19860305 25:00:00", nullptr},
      {"", nullptr},
  };
  write_file("f");
  for (const auto& c : cases) {
    // A known date is set first, so that a refused text shows as that date still in place and not
    // as one left by the case before.
    set_file_date(t, "f", "20000101 12:00:00");
    ASSERT_EQ(date_of("f"), "20000101 12:00:00");
    set_file_date(t, "F", c.text);
    EXPECT_EQ(date_of("f"), c.stored ? c.stored : "20000101 12:00:00") << c.text;
  }
  set_file_date(t, "missing", "19860305");  // silently nothing
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(FileStoreTest, DateTextsRoundTripBetweenFiles) {
  write_file("sent");
  write_file("received");
  std::string text;
  ASSERT_EQ(file_date_text(t, "SENT", text), 1);
  EXPECT_EQ(text.size(), 17u);
  set_file_date(t, "received", text);
  // This holds only if file_date_text itself gives even seconds, because set_file_date stores no
  // odd ones.
  EXPECT_EQ(date_of("received"), text);
  EXPECT_EQ(file_date_text(t, "missing", text), 0);
}

TEST_F(FileStoreTest, AFailedOpenForInputIsReportedWithItsName) {
  EXPECT_EQ(zopeni(t, input_file, "missing.txt"), 0);
  EXPECT_EQ(t.file_store.last_error, 2);
  EXPECT_EQ(err, " Error 2, zopeni \r\n ");
  // The report is split: number and function go to the error stream, the file's name to the output
  // stream.
  EXPECT_EQ(out, "missing.txt \n");
  EXPECT_EQ(check_file_number(t, input_file), 0);
}

TEST_F(FileStoreTest, ReceivedFilesAreNeverWrittenThroughALinkOrIntoADirectory) {
  write_file("target", "keep");
  fs::create_symlink("target", "LINK");
  fs::create_directory("DIR");
  ::mkfifo("FIFO", 0600);
  // Opening a FIFO for writing with no reader normally blocks, so that case would hang the test if
  // the open did not refuse it.
  for (const char* name : {"LINK", "DIR", "FIFO"}) {
    err.clear();
    EXPECT_EQ(zopeno(t, output_file, name), 0) << name;
    EXPECT_NE(err.find(", zopeno \r\n "), std::string::npos) << name;
    EXPECT_EQ(check_file_number(t, output_file), 0);
  }
  EXPECT_EQ(read_file("target"), "keep");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace pctarpon
