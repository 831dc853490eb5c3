// The file packets' own decisions, on real files in a directory of the
// test's own: which names are sent, under what name a file is stored, what
// an attribute packet announces and when it is refused, and what is left on
// the disk when a file ends.
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/state_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pctarpon/tarpon.h"
#include "platform/machine.h"
#include "platform/dos_files.h"
#include "tests/support/temp_dir.h"

namespace pctarpon {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// The free space the disk-space check finds.
std::int64_t disk_free = 0;
std::int64_t test_disk(const std::string&) { return disk_free; }

class FilePacketsTest : public testing_support::TempDirTest, public platform::SimulatedMachine {
 protected:
  FilePacketsTest() {
    console.capture(&out, &err);
    s.display_on = 1;
    t.file_store.free_space = test_disk;
    disk_free = 100 * kGiB;
  }

  // The names next_file gives, in turn, until it has none.
  std::vector<std::string> names_sent() {
    std::vector<std::string> names;
    while (next_file(t)) names.push_back(s.file_name + ":" + std::to_string(s.file_size_value));
    return names;
  }

  // A file header arrives carrying `name` (plain characters, as sent).
  int header_arrives(const std::string& name) {
    std::snprintf(t.packets.data_field, sizeof t.packets.data_field, "%s", name.c_str());
    return receive_file_header(t);
  }

  Tarpon t{pc};
  TransferSettings& s = t.transfer_settings;
  std::string out, err;
};

TEST_F(FilePacketsTest, AListSkipsMissingNamesAndTakesWildcardsLiterally) {
  write_file("a.txt", "aaa");
  write_file("b.txt", "");
  s.file_list = {"a.txt", "missing.txt", "*.txt", "b.txt"};
  s.file_count = 4;
  t.file_packets.list_mode = 4;
  EXPECT_EQ(names_sent(), (std::vector<std::string>{"a.txt:3", "b.txt:0"}));
  EXPECT_EQ(out, "\r\nSkipping missing.txt\r\n\r\nSkipping *.txt\r\n");
  EXPECT_EQ(s.file_name, "");
  EXPECT_EQ(next_file(t), 0);  // and stays at the end
}

TEST_F(FilePacketsTest, OneNameIsExpandedAndEveryMatchIsSent) {
  write_file("one.c", "1");
  write_file("two.c", "22");
  write_file("three.h", "333");
  s.file_count = expand_file_list(t, "*.c");
  t.file_packets.list_mode = -1;
  EXPECT_EQ(names_sent(), (std::vector<std::string>{"one.c:1", "two.c:2"}));
  EXPECT_EQ(out, "");
}

TEST_F(FilePacketsTest, NothingIsSentAfterTheBatchIsCancelledOrWithoutAList) {
  write_file("a.txt");
  s.file_list = {"a.txt"};
  s.file_count = 1;
  t.file_packets.list_mode = 0;
  EXPECT_EQ(next_file(t), 0);
  t.file_packets.list_mode = 1;
  s.cancel_batch = 1;
  EXPECT_EQ(next_file(t), 0);
}

TEST_F(FilePacketsTest, ReceivedNamesAreStoredWithoutTheirPathInUpperCase) {
  struct Case {
    std::string sent;
    std::string stored;
  };
  const Case cases[] = {
      {"report.txt", "REPORT.TXT"},
      {"dir\\sub\\notes.txt", "NOTES.TXT"},
      {"c:\\x~y.txt", "XXY.TXT"},
      {"../../etc/passwd", "PASSWD"},
      {"", "X"},  // an empty name becomes x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_EQ(header_arrives(c.sent), 1);
    EXPECT_EQ(s.file_name, c.stored);
    close_receive_file(t);
    EXPECT_TRUE(fs::exists(c.stored));
  }
  EXPECT_EQ(s.files_done, 5);
}

TEST_F(FilePacketsTest, TheFirstHeaderShowsBothNamesAndTheKeys) {
  ASSERT_EQ(header_arrives("dir\\a.txt"), 1);
  EXPECT_EQ(out,
            "\r\ndir\\a.txt => A.TXT"
            "\r\nCTRL-F to cancel File,  CTRL-R to Resend current packet"
            "\r\nCTRL-B to cancel Batch, CTRL-K to abort Tarpon and exit"
            "\r\nCTRL-A for status report: ");
  close_receive_file(t);
  out.clear();
  ASSERT_EQ(header_arrives("b.txt"), 1);
  EXPECT_EQ(out, "\r\nb.txt => B.TXT ");
  close_receive_file(t);
  out.clear();
  // The other side's name cannot drive the terminal.
  ASSERT_EQ(header_arrives("\x1b[2J\x9b" "c.txt"), 1);
  EXPECT_EQ(out, "\r\n?[2J?c.txt => X[2J?C.TXT ");
}

TEST_F(FilePacketsTest, AnAlternateNameStoresTheFirstFileOnly) {
  s.alternate_name = "first.dat";
  ASSERT_EQ(header_arrives("a.txt"), 1);
  EXPECT_EQ(s.file_name, "FIRST.DAT");
  close_receive_file(t);
  ASSERT_EQ(header_arrives("b.txt"), 1);
  EXPECT_EQ(s.file_name, "B.TXT");
  close_receive_file(t);
  EXPECT_TRUE(fs::exists("FIRST.DAT"));
  EXPECT_TRUE(fs::exists("B.TXT"));
  EXPECT_FALSE(fs::exists("A.TXT"));
}

TEST_F(FilePacketsTest, AnExistingFileWithContentIsKeptUnlessOverwritingIsAsked) {
  struct Case {
    std::string existing;  // the bytes of FOO.TXT before the transfer
    int rename_existing;
    std::string stored;
  };
  const Case cases[] = {
      {"old", 1, "FOO.~1 "},  // kept; the new file gets a new name
      {"old", 0, "FOO.TXT"},  // -w: overwritten
      {"", 1, "FOO.TXT"},     // an empty file is overwritten either way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + std::to_string(c.rename_existing));
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    write_file("FOO.TXT", c.existing);
    s.rename_existing = c.rename_existing;
    std::string local;
    ASSERT_EQ(open_receive_file(t, "foo.txt", local), 1);
    EXPECT_EQ(local, c.stored);
    EXPECT_EQ(file_write_char(t, output_file, 'n'), 0);
    EXPECT_EQ(file_close(t, output_file), 1);
    EXPECT_EQ(read_file(platform::dos::host_path(local)), "n");
    if (local != "FOO.TXT") {
      EXPECT_EQ(read_file("FOO.TXT"), c.existing);
    }
  }
}

TEST_F(FilePacketsTest, APendingCancelOpensNothing) {
  s.cancel_batch = 1;
  std::string local = "unchanged";
  EXPECT_EQ(open_receive_file(t, "foo.txt", local), 1);
  EXPECT_EQ(local, "unchanged");
  EXPECT_EQ(check_file_number(t, output_file), 0);
  EXPECT_FALSE(fs::exists("FOO.TXT"));
}

TEST_F(FilePacketsTest, AttributesAnnounceSizeAndDate) {
  struct Case {
    std::string field;
    std::int64_t size;
    std::string date;
    std::string shown;
  };
  const Case cases[] = {
      {"", 0, "", ""},
      {"1$1234", 1234, "", "\r\nFile size (bytes): 1234\r\n"},
      {"1*5368709120", 5 * kGiB, "", "\r\nFile size (bytes): 5368709120\r\n"},
      {"!\"7", 8, "", "\r\nApproximate file size (Kbytes): 8\r\n"},
      {"#119860305 14:05:09", 0, "19860305 14:05:09",
       "File creation date: 03/05/86 - 14:05:09 \r\n"},
      {"1\"42.'skipped#119860305 14:05:09", 42, "19860305 14:05:09",
       "\r\nFile size (bytes): 42\r\nFile creation date: 03/05/86 - 14:05:09 \r\n"},
      {"1(12", 12, "", "\r\nFile size (bytes): 12\r\n"},  // a length past the field's end
      {"#1\x1b[2J0305 14:05:09", 0, "\x1b[2J0305 14:05:09", "File creation date: 03/05/2J - 14:05:09 \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    out.clear();
    s.file_size_value = 0;
    s.file_date.clear();
    EXPECT_EQ(receive_attributes(t, c.field.c_str()), 1);
    EXPECT_EQ(s.file_size_value, c.size);
    EXPECT_EQ(s.file_date, c.date);
    EXPECT_EQ(out, c.shown);
    EXPECT_EQ(s.cancel_file, 0);
  }
}

TEST_F(FilePacketsTest, ASizeAboveTheFreeSpaceIsRefusedWithItsTrueSize) {
  struct Case {
    std::string field;
    std::int64_t free;
    int accepted;
  };
  const Case cases[] = {
      {"1%4096", 4096, 1},
      {"1%4096", 4095, 0},
      {"1*5368709120", 5 * kGiB, 1},       // above 4 GiB: not cut to 32 bits
      {"1*5368709120", 5 * kGiB - 1, 0},
      {"1*4294967297", 2, 0},             // 4 GiB + 1 would be 1 in 32 bits
      {"!#99", 100 * 1024, 1},             // 99 means about 100 kilobytes
      {"!#99", 100 * 1024 - 1, 0},
      {"!'4194304", 4 * kGiB, 0},          // 4 GiB + 1 kB
      {"!4" + std::string(20, '9'), 100 * kGiB, 0},  // far past any disk, and not wrapped round
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + std::to_string(c.free));
    disk_free = c.free;
    s.cancel_file = 0;
    EXPECT_EQ(receive_attributes(t, c.field.c_str()), c.accepted);
    EXPECT_EQ(s.cancel_file, c.accepted ? 0 : 1);
  }
}

TEST_F(FilePacketsTest, ACancelledFileIsDeletedAndAFinishedOneKeepsItsDate) {
  s.attributes_agreed = 1;
  ASSERT_EQ(header_arrives("kept.txt"), 1);
  ASSERT_EQ(receive_attributes(t, "#119860305 14:05:09"), 1);
  file_write_char(t, output_file, 'k');
  t.packets.data_field[0] = '\0';
  receive_eof(t);
  std::string date;
  ASSERT_EQ(file_date_text(t, "KEPT.TXT", date), 1);
  EXPECT_EQ(date, "19860305 14:05:08");

  ASSERT_EQ(header_arrives("gone.txt"), 1);
  file_write_char(t, output_file, 'g');
  std::strcpy(t.packets.data_field, "D");  // the sender discarded it
  out.clear();
  receive_eof(t);
  EXPECT_EQ(out, " [discarded]");
  EXPECT_FALSE(fs::exists("GONE.TXT"));
  EXPECT_EQ(s.file_name, "");
  EXPECT_EQ(s.cancel_file, 0);

  // A file announced without a date keeps the one it has.
  ASSERT_EQ(header_arrives("new.txt"), 1);
  t.packets.data_field[0] = '\0';
  receive_eof(t);
  ASSERT_EQ(file_date_text(t, "NEW.TXT", date), 1);
  EXPECT_NE(date, "19860305 14:05:08");
}

}  // namespace
}  // namespace pctarpon

namespace pctarpon {
namespace {

// A transfer abandoned on a protocol failure closes both files the way
// every end does, sending side first: the partly received file must still
// be found and deleted.
TEST_F(FilePacketsTest, AnAbandonedTransferDeletesThePartlyReceivedFile) {
  ASSERT_EQ(header_arrives("partial.txt"), 1);
  file_write_char(t, output_file, 'p');
  abandon_transfer(t, "Protocol Error");
  EXPECT_FALSE(fs::exists("PARTIAL.TXT"));
  EXPECT_EQ(s.file_name, "");
}

// The same ends on the sending side leave the file being sent alone.
TEST_F(FilePacketsTest, AnAbandonedSendKeepsTheFileBeingSent) {
  std::FILE* f = std::fopen("source.txt", "w");
  std::fputs("data", f);
  std::fclose(f);
  s.file_name = "source.txt";
  ASSERT_EQ(zopeni(t, input_file, s.file_name), 1);
  s.cancel_batch = 1;  // as Ctrl-K leaves it
  abandon_transfer(t, "Timed out.");
  EXPECT_TRUE(fs::exists("source.txt"));
  EXPECT_EQ(s.file_name, "");
}

}  // namespace
}  // namespace pctarpon
