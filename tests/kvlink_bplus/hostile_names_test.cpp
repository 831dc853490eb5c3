// File names the host chooses, against a transfer directory and a current
// directory of the test's own with a directory outside both: a name that
// leaves them, passes a link or names something other than a file is
// refused before anything is opened, and nothing outside is read, written
// or told; names inside keep working.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace kvlink::testing {
namespace {

namespace fs = std::filesystem;

// Stands in the files outside before the transfer, so a changed copy of it shows up when the
// directory is compared afterwards.
const std::string kSecret = "what lies outside";
// Serves both directions: the host sends it in a download, and the files that an allowed upload
// reads are filled with it, so one comparison value fits both.
const std::string kData = "the host's file\n";

// One case of the table. `name` is a function because the test's directory is not known until the
// test runs, while the table is built before that.
struct Name {
  const char* what;
  // True when the host sends a file to us, false when it asks for one of ours.
  bool download;
  // The name the host asks for, given the test's directory.
  std::function<std::string(const TransferTest&)> name;
  // The transfer's outcome must be the opposite of this. A download with false here must also set
  // `lands`, since the test builds a path from it; uploads leave it null and it is not used.
  bool refused;
  // Where a download that is not refused lands, below the test's directory.
  const char* lands = nullptr;
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the
// struct's raw bytes.
void PrintTo(const Name& c, std::ostream* os) { *os << c.what; }

// Every file below `root`, with its contents (links as where they point).
std::map<std::string, std::string> tree(const fs::path& root) {
  // A map sorts by name, so two snapshots compare equal whatever order the directory iterator
  // returned.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(entry.path(), root).string();
    // The link test has to come first: is_regular_file() follows links and would record the
    // target's contents instead. Directories and FIFOs fall to the last branch and are not opened,
    // since opening a FIFO for reading can block.
    if (entry.is_symlink()) out[key] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) out[key] = TransferTest::read(entry.path());
    else out[key] = "(other)";
  }
  return out;
}

class HostileNames : public TransferTest, public ::testing::WithParamInterface<Name> {
 protected:
  // work/ is the current directory, dl/ the transfer directory (reached
  // through the link dl-link), outside/ neither.
  void arrange() {
    // create_directory makes one level at a time, so "work" has to stand before "work/SUB".
    for (const char* d : {"work", "work/SUB", "dl-real", "outside"}) fs::create_directory(dir / d);
    // The configured transfer path is itself a link, so the allowed downloads show that a link in
    // the user's own setting is no ground for refusal, unlike a link the host names.
    fs::create_directory_symlink(dir / "dl-real", dir / "dl-link");
    write(dir / "outside" / "SECRET.TXT", kSecret);
    // Already there for the case in which a file-exists question could arise about a file outside.
    write(dir / "outside" / "X.TXT", kSecret);
    write(dir / "work" / "SUB" / "OK.TXT", kData);
    write(dir / "dl-real" / "INSIDE.TXT", kData);
    // Two ways out of the current directory: LINK leads to the whole directory outside, ALIAS.TXT
    // to a single file in it.
    fs::create_directory_symlink(dir / "outside", dir / "work" / "LINK");
    fs::create_symlink(dir / "outside" / "SECRET.TXT", dir / "work" / "ALIAS.TXT");
    ASSERT_EQ(::mkfifo((dir / "work" / "PIPE").c_str(), 0600), 0);
    // The current directory belongs to the whole process; names such as LINK\NEW.TXT are meant
    // relative to it, so it has to be set before the session runs.
    fs::current_path(dir / "work");
    settings.transfer_path = dos_name(dir / "dl-link");
  }
};

TEST_P(HostileNames, RefusedBeforeAnyOpenOrTakenInside) {
  const Name& c = GetParam();
  arrange();
  // Taken after arrange(), so the files put there by the test itself count as the state to be
  // kept.
  const auto outside_before = tree(dir / "outside");
  const std::string name = c.name(*this);
  SessionOptions options;
  // An upload passes empty data, as the bytes then come from us and are looked at in the outcome.
  SimHost& h = session(options, {{c.download, name, c.download ? kData : ""}});

  ASSERT_EQ(h.outcomes.size(), 1u);
  EXPECT_EQ(h.outcomes[0].completed, !c.refused) << name;
  // Checked for allowed names too. Both names and contents are compared, so a new NEW.TXT, an
  // altered SECRET.TXT or a missing X.TXT would each fail it.
  EXPECT_EQ(tree(dir / "outside"), outside_before) << "something changed outside";
  if (c.refused) {
    // The first letter is the failure code and the rest the text. An upload is refused in the
    // words used for a file that is not there, so the answer does not tell the host that
    // SECRET.TXT exists.
    EXPECT_TRUE(sent_failure(c.download ? "CCannot create file" : "MFile not found")) << name;
    // rfind() from position 0 tests for a beginning, which leaves the name that follows free to
    // differ from case to case.
    EXPECT_TRUE(std::any_of(status.messages.begin(), status.messages.end(), [](const std::string& message) {
      return message.rfind("Refused: the host's file name ", 0) == 0;
    })) << "no word on the status window";
    // X.TXT is the case that matters here: if existence were looked at before the path, the user
    // would be asked about it.
    EXPECT_EQ(status.questions, std::vector<std::string>{}) << "asked about a file it must not touch";
    for (const std::string& body : remote_bodies()) {
      EXPECT_NE(body.rfind("Tr", 0), 0u) << "told the host about a file outside";
      EXPECT_NE(body[0], 'N') << "sent data";
    }
  } else if (c.download) {
    // `lands` names the real directory, not the link, so the file is proved to be where the link
    // leads.
    EXPECT_EQ(read(dir / c.lands), kData) << name;
  } else {
    EXPECT_EQ(h.outcomes[0].data, kData) << name;
  }
}

// The file need not exist: NEW.TXT is not created by arrange(), SECRET.TXT and X.TXT are.
std::string outside(const TransferTest& t, const char* file) { return t.dos_name(t.dir / "outside" / file); }

// A bare download name lands in the transfer directory (new.txt becomes dl-real/NEW.TXT), one with
// a directory part below the current one (SUB\NEW.TXT becomes work/SUB/NEW.TXT). PIPE, SUB and
// ALIAS.TXT exist only in work, so the downloads that name them carry a drive letter. The
// substr(2) cuts off the drive letter and its colon.
const Name kNames[] = {
    {"an absolute name outside", true, [](const TransferTest& t) { return outside(t, "NEW.TXT"); }, true},
    {"a rooted name without a drive outside", true,
     [](const TransferTest& t) { return outside(t, "NEW.TXT").substr(2); }, true},
    {"a name with dot-dot leaving the current directory", true,
     [](const TransferTest&) { return std::string("..\\OUTSIDE\\NEW.TXT"); }, true},
    {"a drive-relative name with dot-dot", true,
     [](const TransferTest&) { return std::string("C:..\\OUTSIDE\\NEW.TXT"); }, true},
    {"dot-dot with slashes leaving the transfer directory", true,
     [](const TransferTest&) { return std::string("../outside/new.txt"); }, true},
    {"a name through a symbolic link in the current directory", true,
     [](const TransferTest&) { return std::string("LINK\\NEW.TXT"); }, true},
    {"a name that is a symbolic link", true, [](const TransferTest&) { return std::string("A:ALIAS.TXT"); }, true},
    {"a file that exists outside, before the file-exists choice", true,
     [](const TransferTest& t) { return outside(t, "X.TXT"); }, true},
    {"a FIFO", true, [](const TransferTest&) { return std::string("A:PIPE"); }, true},
    {"a directory", true, [](const TransferTest&) { return std::string("A:SUB"); }, true},
    {"a device", true, [](const TransferTest&) { return std::string("\\DEV\\NULL"); }, true},
    {"the transfer directory through its own link", true, [](const TransferTest&) { return std::string("new.txt"); },
     false, "dl-real/NEW.TXT"},
    {"a drive-rooted name inside the transfer directory", true,
     [](const TransferTest& t) { return t.settings.transfer_path + "\\ROOTED.TXT"; }, false, "dl-real/ROOTED.TXT"},
    {"a subdirectory of the current directory", true, [](const TransferTest&) { return std::string("SUB\\NEW.TXT"); },
     false, "work/SUB/NEW.TXT"},
    {"dot-dot that stays inside", true, [](const TransferTest&) { return std::string("SUB\\..\\BACK.TXT"); }, false,
     "work/BACK.TXT"},

    {"an upload of an absolute name outside", false, [](const TransferTest& t) { return outside(t, "SECRET.TXT"); },
     true},
    {"an upload with dot-dot", false, [](const TransferTest&) { return std::string("..\\OUTSIDE\\SECRET.TXT"); },
     true},
    {"an upload through a symbolic link", false, [](const TransferTest&) { return std::string("LINK\\SECRET.TXT"); },
     true},
    {"an upload of a symbolic link", false, [](const TransferTest&) { return std::string("ALIAS.TXT"); }, true},
    {"an upload of a FIFO", false, [](const TransferTest&) { return std::string("PIPE"); }, true},
    {"an upload from a subdirectory", false, [](const TransferTest&) { return std::string("SUB\\OK.TXT"); }, false},
    {"an upload from the transfer directory through its link", false,
     [](const TransferTest&) { return std::string("inside.txt"); }, false},
};

// GoogleTest wants unique names of letters, digits and underscores, so the descriptions go through
// test_name() and have to differ from one another.
INSTANTIATE_TEST_SUITE_P(Names, HostileNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<Name>& p) { return test_name(p.param.what); });

}  // namespace
}  // namespace kvlink::testing
