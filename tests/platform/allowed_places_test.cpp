// Where names from outside may lead: a current directory and a transfer
// directory reached through a link of its own, with a directory beside them
// that neither allows.
#include "platform/allowed_places.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos_files.h"
#include "tests/support/temp_dir.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;

class AllowedPlacesTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* d : {"work/Sub", "real", "outside", "work/odd \\dir"}) fs::create_directories(dir_ / d);
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "work" / "Away");
    write_file(dir_ / "work" / "Sub" / "File.TXT");
    write_file(dir_ / "outside" / "secret");
    fs::create_symlink(dir_ / "outside" / "secret", dir_ / "real" / "alias");
    ASSERT_EQ(::mkfifo((dir_ / "real" / "fifo").c_str(), 0600), 0);
    fs::current_path(dir_ / "work");
  }
  std::string dos(const fs::path& p) const { return "C:" + p.string(); }
};

TEST_F(AllowedPlacesTest, EachNamePlacedOnce) {
  const AllowedPlaces places({dos(dir_ / "link"), "."});
  const std::string work = dir_.string() + "/work";
  const std::string real = dir_.string() + "/real";
  const struct {
    std::string name;
    Placement placement;
    std::string host_path;
  } cases[] = {
      {"NEW.TXT", Placement::inside, work + "/NEW.TXT"},
      {"sub\\file.txt", Placement::inside, work + "/Sub/File.TXT"},
      {"SUB\\..\\NEW.TXT", Placement::inside, work + "/NEW.TXT"},
      {"NOSUCH\\NEW.TXT", Placement::inside, work + "/NOSUCH/NEW.TXT"},  // its create fails
      {dos(dir_ / "link" / "NEW.TXT"), Placement::inside, real + "/NEW.TXT"},
      {dos(dir_ / "real" / "NEW.TXT"), Placement::inside, real + "/NEW.TXT"},
      {dos(dir_ / "link" / ".." / "work" / "X"), Placement::inside, work + "/X"},
      {dos(dir_ / "outside" / "secret"), Placement::outside, ""},
      {"..\\OUTSIDE\\SECRET", Placement::outside, ""},
      {"..\\..\\..\\..\\..\\..\\..\\ETC\\PASSWD", Placement::outside, ""},
      {"\\ETC\\PASSWD", Placement::outside, ""},
      {"AWAY\\SECRET", Placement::through_link, ""},
      {dos(dir_ / "link" / "alias"), Placement::through_link, ""},
      {dos(dir_ / "link" / "fifo"), Placement::not_a_file, ""},
      {"SUB", Placement::not_a_file, ""},
      {".", Placement::not_a_file, ""},
      {"", Placement::not_a_file, ""},
      {dos(dir_ / "link"), Placement::not_a_file, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Placed placed = places.place(c.name);
    EXPECT_EQ(placed.placement, c.placement);
    EXPECT_EQ(placed.host_path, c.host_path);
  }
}

// A current directory the file services cannot name as it is (a backslash
// and a blank in a component): what lies in it cannot be opened as checked.
TEST_F(AllowedPlacesTest, APlaceTheFileServicesWouldSpellOtherwiseIsRefused) {
  fs::current_path(dir_ / "work" / "odd \\dir");
  EXPECT_EQ(AllowedPlaces({"."}).place("X").placement, Placement::outside);
}

TEST_F(AllowedPlacesTest, AMissingDirectoryAllowsNothingAndNoPlacesAllowNothing) {
  EXPECT_EQ(AllowedPlaces({dos(dir_ / "missing")}).place(dos(dir_ / "missing" / "X")).placement,
            Placement::outside);
  EXPECT_EQ(AllowedPlaces({}).place("X").placement, Placement::outside);
}

}  // namespace
}  // namespace platform::dos
