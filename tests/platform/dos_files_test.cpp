/*
 * Checks the DOS-style file functions against real files in a temporary directory, which is also
 * the current directory, so a relative name means the same to DOS and to the host. Files are
 * mostly set up and inspected under their exact host names and then reached through DOS names in
 * another case, with backslashes or drive letters. Failures come back as an errno value, a null
 * stream, -1 or false, and the tests check that a refused call leaves the files as they were. The
 * stream tests go further, following positions, buffering and errors up to the close.
 */
#include "platform/dos_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;

class DosFiles : public testing_support::TempDirTest {};

TEST_F(DosFiles, NamesResolveCaseInsensitivelyWithTheExactMatchWinning) {
  fs::create_directories("MixedDir/Sub");
  write_file("MixedDir/Sub/File.TXT");
  write_file("Readme.md");
  // Two names differing only in case need a case-sensitive file system; elsewhere the second write
  // would replace the first file.
  write_file("abc");
  write_file("ABC");

  // Each part of a name is matched on its own, and a last part that matches nothing is kept as
  // typed, less its trailing spaces. "Abc" fits both files but neither exactly, and "ABC" sorts
  // before "abc". The name with an embedded zero is built with its length, 15, so that the bytes
  // after the zero really reach host_path(), which must stop there. A ".." stays in the result and
  // is not folded away.
  const struct {
    std::string dos;
    std::string host;
  } cases[] = {
      {"mixeddir\\sub\\file.txt", "MixedDir/Sub/File.TXT"},
      {"MIXEDDIR/sub\\FILE.txt", "MixedDir/Sub/File.TXT"},
      {"C:mixeddir\\sub", "MixedDir/Sub"},
      {"mixeddir\\\\sub\\", "MixedDir/Sub"},
      {"A:readme.md", "Readme.md"},
      {"readme.md   ", "Readme.md"},
      {"abc", "abc"},
      {"ABC", "ABC"},
      {"Abc", "ABC"},  // no exact match: the first in name order
      {"mixeddir\\New File.txt ", "MixedDir/New File.txt"},
      {"mixeddir\\..\\README.MD", "MixedDir/../Readme.md"},
      {std::string("readme.md\0\\..\\x", 15), "Readme.md"},
      {"", "."},
      {"A:", "."},
      {"C:\\", "/"},
      {"\\", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;

  // From the root, as a lower-cased command line names it.
  EXPECT_EQ(host_path(dos_dir() + "\\mixeddir\\sub\\file.txt"), (dir_ / "MixedDir/Sub/File.TXT").string());
}

TEST(DosWildcards, MatchAsDosUsersExpectOnLongNames) {
  // "*.*" also takes names without a dot, and "FOO.*" takes plain "FOO", but "?" needs exactly one
  // character. The pattern must reach the end of the name, which is why "*.txt" refuses
  // "notes.txt.bak". For "x*y*z" on "xzyz" the first star has to take the "z" and the second
  // nothing; "xzy" fails because no "z" follows its "y".
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.C", "FOO.C", true},       {"*.c", "bar.C", true},        {"*.C", "FOO.CC", false},
      {"*.*", "README", true},      {"*.*", "a.b.c", true},        {"FOO.*", "FOO", true},
      {"F?O.TXT", "foo.txt", true}, {"F?O.TXT", "FO.TXT", false},  {"*", "x", true},
      {"?", "", false},             {"*a*b", "xaYb", true},        {"a*", "b", false},
      {"*.txt", "notes.txt.bak", false}, {"long*name.text", "LongFileName.Text", true},
      {"*~*", "FOO.~12", true},     {"x*y*z", "xzyz", true},       {"x*y*z", "xzy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

std::vector<std::string> find_all(std::string_view pattern) {
  std::vector<std::string> names;
  Finder finder;
  // The finder keeps its place between calls, so name() is read after each successful find and
  // before the next one.
  for (bool found = finder.find_first(pattern); found; found = finder.find_next()) names.push_back(finder.name());
  return names;
}

TEST_F(DosFiles, FindTakesOrdinaryFilesInNameOrderWithTheirHostNames) {
  write_file("FOO.C", "12345");
  write_file("bar.c");
  write_file("Baz.C");
  write_file(".hidden.c");
  write_file("notes");
  fs::create_directory("inner.c");
  fs::create_directory("Src");
  write_file("Src/one.c");
  fs::create_symlink("FOO.C", "link.c");
  ::mkfifo("pipe.c", 0600);

  using Names = std::vector<std::string>;
  // The hidden file, the directory inner.c and the pipe all fit the pattern and are left out,
  // while a link to a regular file counts. The order ignores case: by byte value "Baz.C" and
  // "FOO.C" would come before "bar.c".
  EXPECT_EQ(find_all("*.C"), (Names{"bar.c", "Baz.C", "FOO.C", "link.c"}));
  EXPECT_EQ(find_all("*.C"), find_all("*.c"));  // a run repeats
  EXPECT_EQ(find_all("*.*"), (Names{"bar.c", "Baz.C", "FOO.C", "link.c", "notes"}));
  EXPECT_EQ(find_all("SRC\\*.C"), Names{"one.c"});
  EXPECT_EQ(find_all(dos_dir() + "\\src\\*.*"), Names{"one.c"});
  EXPECT_EQ(find_all("a:foo.c"), Names{"FOO.C"});
  EXPECT_TRUE(find_all("*.zzz").empty());
  EXPECT_TRUE(find_all("nosuchdir\\*.*").empty());

  Finder finder;
  // Only FOO.C fits, so the size must be the five bytes written to it above.
  ASSERT_TRUE(finder.find_first("foo.*"));
  EXPECT_EQ(finder.size(), 5);
  EXPECT_EQ(finder.date_time(), get_file_time("FOO.C"));
}

TEST_F(DosFiles, DatesRoundTripInTwoSecondSteps) {
  // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, and the time
  // packs hour << 11 | minute << 5 | seconds / 2. Here year 6 is 1986, and a seconds field of 4
  // means 8 seconds. An odd second has no representation, so the test uses an even one.
  write_file("a");
  const DateTime march_1986{static_cast<std::uint16_t>((6 << 9) | (3 << 5) | 5),
                            static_cast<std::uint16_t>((14 << 11) | (5 << 5) | 4)};  // 14:05:08
  ASSERT_TRUE(set_file_time("A", march_1986));
  EXPECT_EQ(get_file_time("a"), march_1986);

  // These values fit their bit fields but name no real date or time. A conversion that normalises,
  // as mktime does, would turn 30 February 1986 into 2 March, so the range has to be checked
  // separately.
  const DateTime bad[] = {
      {static_cast<std::uint16_t>((6 << 9) | (13 << 5) | 5), 0},            // month 13
      {static_cast<std::uint16_t>((6 << 9) | (2 << 5) | 30), 0},            // 30 February
      {static_cast<std::uint16_t>((6 << 9) | (3 << 5) | 5), (24 << 11)},    // hour 24
      {static_cast<std::uint16_t>((6 << 9) | (3 << 5) | 5), 30},            // second 60
  };
  for (const DateTime& d : bad) EXPECT_FALSE(set_file_time("a", d));
  // The refused calls must not have touched the file's time.
  EXPECT_EQ(get_file_time("a"), march_1986);
  EXPECT_FALSE(set_file_time("missing", march_1986));
  EXPECT_FALSE(get_file_time("missing").has_value());

  // Before 1980 DOS has no date: the earliest it has.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};
  // 86400 * 365 seconds after the epoch is 1 January 1971. The expected answer is year 0, month 1,
  // day 1 at midnight, that is 1 January 1980. UTIME_OMIT leaves the access time alone.
  ASSERT_EQ(::utimensat(AT_FDCWD, "a", times, 0), 0);
  EXPECT_EQ(get_file_time("a"), (DateTime{(1 << 5) | 1, 0}));
}

TEST_F(DosFiles, SizesAreSixtyFourBit) {
  // 5 GiB and 3 bytes, 5368709123. Cut to 32 bits it would read as 1 GiB and 3 bytes, a plausible
  // size, so the exact value is compared.
  constexpr std::int64_t kSize = (std::int64_t{5} << 30) + 3;
  std::error_code error;
  write_file("big", "");
  fs::resize_file("big", kSize, error);  // sparse
  if (error) GTEST_SKIP() << "this file system refuses a sparse file over 4 GiB: " << error.message();
  EXPECT_EQ(file_size("BIG"), kSize);
  Finder finder;
  ASSERT_TRUE(finder.find_first("b*"));
  EXPECT_EQ(finder.size(), kSize);
}

TEST_F(DosFiles, SizeIsForReadableRegularFilesOnly) {
  write_file("empty", "");
  fs::create_directory("dir");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  // An empty file gives 0 and a refusal gives -1, so callers must not treat 0 as a failure.
  EXPECT_EQ(file_size("EMPTY"), 0);
  EXPECT_EQ(file_size("dir"), -1);
  EXPECT_EQ(file_size("fifo"), -1);  // and does not wait for a writer
  EXPECT_EQ(file_size("missing"), -1);
  // A directory exists as a name although file_size() refuses it; the two calls answer different
  // questions.
  EXPECT_TRUE(name_exists("DIR"));
  EXPECT_FALSE(name_exists("missing"));
}

TEST_F(DosFiles, DirectoriesFreeSpaceAndTheCurrentDirectory) {
  fs::create_directories("Top/Sub");
  write_file("file");
  EXPECT_TRUE(directory_exists("top\\sub"));
  // An empty name stands for the current directory, just as host_path() turns it into ".".
  EXPECT_TRUE(directory_exists(""));
  EXPECT_TRUE(directory_exists("C:\\"));
  EXPECT_FALSE(directory_exists("file"));
  EXPECT_FALSE(directory_exists("missing"));

  EXPECT_GT(free_space("."), 0);
  // A name not there yet counts for its directory (other processes may use
  // the disk meanwhile, so only nearly equal).
  EXPECT_NEAR(static_cast<double>(free_space("c:new.file")), static_cast<double>(free_space(".")),
              64.0 * 1024 * 1024);
  // Here the directory that would hold the name is missing too, so there is no disk to ask.
  EXPECT_EQ(free_space("C:\\no\\such\\place\\x"), -1);

  ASSERT_TRUE(change_directory("TOP\\SUB"));
  EXPECT_EQ(current_directory(), (dir_ / "Top/Sub").string());
  // The failed change must leave the current directory alone: the two steps up that follow reach
  // dir_ only from Top/Sub.
  EXPECT_FALSE(change_directory("missing"));
  ASSERT_TRUE(change_directory("..\\.."));
  EXPECT_EQ(fs::path(current_directory()), dir_);
}

TEST_F(DosFiles, CreatingWritesOnlyRegularFilesAndNeverThroughALink) {
  write_file("target", "keep");
  write_file("Existing", "old contents");
  fs::create_symlink("target", "link");
  fs::create_symlink("nowhere", "dangling");
  fs::create_directory("dir");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);

  const struct {
    std::string name;
    int error;
  } refused[] = {{"LINK", ELOOP}, {"dangling", ELOOP}, {"dir", EISDIR}, {"fifo", EPERM}, {"C:\\dev\\null", EPERM}};
  for (const auto& r : refused) {
    int error = 0;
    EXPECT_EQ(create_regular_file(r.name, error), nullptr) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
  }
  // The refusal has to come before any harm is done: the link's target is not truncated and the
  // dangling link's target is not created.
  EXPECT_EQ(read_file("target"), "keep");
  EXPECT_FALSE(fs::exists("nowhere"));

  int error = 0;
  std::FILE* existing = create_regular_file("EXISTING", error);  // truncated under its host name
  ASSERT_NE(existing, nullptr);
  EXPECT_TRUE(write_byte(existing, 'n', Mode::binary));
  std::fclose(existing);
  // One byte was written over a longer file, so a lone "n" proves the old contents were cut off
  // first.
  EXPECT_EQ(read_file("Existing"), "n");
  // Had the name not been resolved, a second file in capitals would stand beside the first.
  EXPECT_FALSE(fs::exists("EXISTING"));

  EXPECT_EQ(open_for_reading("fifo", error), nullptr);  // never waits for a writer
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(open_for_reading("dir", error), nullptr);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(open_for_reading("missing", error), nullptr);
  EXPECT_EQ(error, ENOENT);

  EXPECT_EQ(delete_file("link"), 0);  // the link goes, what it named stays
  EXPECT_EQ(read_file("target"), "keep");
  EXPECT_EQ(delete_file("link"), ENOENT);
}

std::string read_all(std::FILE* f) {
  std::string bytes;
  char buffer[7];  // several blocks
  // A count of 0 ends the loop. Twelve bytes, for example, come as a block of 7, a block of 5 and
  // then 0.
  for (std::size_t n; (n = read_block(f, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

TEST_F(DosFiles, AResumedTransferAppendsReadsSeeksSizesAndTruncates) {
  write_file("partial", "0123456789");
  int error = 0;
  struct Step {
    const char* what;
    std::string (*run)(int& error);
    std::string result;
    std::string after;  // the file's bytes afterwards
  };
  // The steps share one file and depend on their order: each starts from the bytes the one before
  // it left. Each returns its numbers as text, so a single comparison checks them all. Seek errors
  // go into a variable of their own, because the loop below expects the shared error to stay 0.
  const Step steps[] = {
      {"append after a partial file, wherever the position is",
       [](int& e) {
         std::FILE* f = open_for_appending("PARTIAL", e);
         int seek_error = 0;
         // Moves to the start on purpose; the two bytes must still land after the ten already
         // there, giving a size of 12.
         seek_file(f, 0, Origin::start, seek_error);
         const std::size_t n = write_block(f, "ab", 2, e);
         const std::int64_t size = open_file_size(f);
         return std::to_string(n) + " " + std::to_string(size) + " " + std::to_string(close_file(f));
       },
       "2 12 0", "0123456789ab"},
      {"read and write: read from the start, then write at a position",
       [](int& e) {
         std::FILE* f = open_for_read_write("partial", e);
         const std::string read = read_all(f);
         int seek_error = 0;
         // Four back from the end of 12 bytes is 8. Reading left the stream at its end, and C
         // requires a repositioning call between reading and writing on one stream, except where
         // the read met the end of the file.
         const std::int64_t at = seek_file(f, -4, Origin::end, seek_error);
         write_block(f, "XY", 2, e);
         // The two bytes written at 8 leave the position at 10, and one further is 11.
         const std::int64_t moved = seek_file(f, 1, Origin::current, seek_error);
         return read + " " + std::to_string(at) + " " + std::to_string(moved) + " " +
                std::to_string(close_file(f));
       },
       "0123456789ab 8 11 0", "01234567XYab"},
      {"truncate, the position staying where it was",
       [](int& e) {
         std::FILE* f = open_for_read_write("partial", e);
         int seek_error = 0;
         seek_file(f, 5, Origin::start, seek_error);
         // The position was 5 and stays there although the file now ends at 3. The write that
         // follows therefore fills bytes 3 and 4 with zeros and makes the file six bytes long.
         const int cut = truncate_file(f, 3);
         const std::int64_t size = open_file_size(f);
         write_block(f, "z", 1, e);  // at 5: a gap of zeros before it
         return std::to_string(cut) + " " + std::to_string(size) + " " + std::to_string(close_file(f));
       },
       "0 3 0", std::string("012\0\0z", 6)},
      {"a seek before the start",
       [](int& e) {
         std::FILE* f = open_for_read_write("partial", e);
         int seek_error = 0;
         // The refused seek returns -1 and reports EINVAL through its own error argument, and the
         // file's bytes are unchanged.
         const std::int64_t at = seek_file(f, -1, Origin::start, seek_error);
         close_file(f);
         return std::to_string(at) + " " + std::strerror(seek_error);
       },
       "-1 Invalid argument", std::string("012\0\0z", 6)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    error = 0;
    EXPECT_EQ(step.run(error), step.result);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read_file("partial"), step.after);
  }
}

TEST_F(DosFiles, AnExistingFileIsOpenedForWritingOnlyWhenItIsARegularFile) {
  write_file("target", "keep");
  fs::create_symlink("target", "link");
  fs::create_directory("dir");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  const struct {
    std::string name;
    int error;
  } refused[] = {{"link", ELOOP}, {"dir", EISDIR}, {"fifo", EPERM}, {"C:\\dev\\null", EPERM}, {"missing", ENOENT}};
  // Both functions have the same signature and must refuse the same names with the same errors.
  // Unlike create_regular_file(), neither makes a missing file, hence ENOENT.
  for (auto open : {open_for_appending, open_for_read_write}) {
    for (const auto& r : refused) {
      int error = 0;
      EXPECT_EQ(open(r.name, error), nullptr) << r.name;
      EXPECT_EQ(error, r.error) << r.name;
    }
  }
  EXPECT_EQ(read_file("target"), "keep");
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(DosFiles, AFailureToWriteOutTheLastBytesAtCloseIsReported) {
  // A file size limit stands in for a full disk: the buffered bytes cannot
  // go out when the stream is closed.
  write_file("partial", "");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
  // with EFBIG instead, and that is the error the test wants to see.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int error = 0;
  std::FILE* f = open_for_appending("partial", error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(write_block(f, "0123456789", 10, error), 10u);  // buffered: not yet refused
  const int closed = close_file(f);
  // The limit and the signal handling belong to the whole process, so both are put back before the
  // results are checked.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(closed, EFBIG);
  // The first four bytes fit under the limit and are kept: a failed close can leave a partly
  // written file.
  EXPECT_EQ(read_file("partial").size(), 4u);
}

TEST_F(DosFiles, TextModeDropsCarriageReturnsAndGivesCtrlZNoMeaning) {
  // Eleven bytes, four of them carriage returns: one before a newline, two in a row, and one at
  // the very end with no newline after it. Text mode drops all four and returns seven bytes. The
  // literal is split after \x1a because the "d" would otherwise be read as another hex digit.
  const std::string bytes = "a\r\nb\r\r\nc\x1a" "d\r";
  write_file("t", bytes);
  for (const auto& [mode, expected] : {std::pair{Mode::text, std::string("a\nb\nc\x1a" "d")},
                                       std::pair{Mode::binary, bytes}}) {
    int error = 0;
    std::FILE* in = open_for_reading("T", error);
    ASSERT_NE(in, nullptr);
    std::string read;
    // The result stays an int until it has been compared with EOF; narrowed to char first, a 0xFF
    // byte could pass for the end of the file.
    for (int c = read_byte(in, mode); c != EOF; c = read_byte(in, mode)) read.push_back(static_cast<char>(c));
    std::fclose(in);
    EXPECT_EQ(read, expected);
  }
}

}  // namespace
}  // namespace platform::dos
