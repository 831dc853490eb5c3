// The locks on a device opened by path, on a pseudo-terminal, with a lock
// directory of the test's own; the other programs are processes the test
// starts.
#include "platform/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/lock_file.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temporary_directory.h"

namespace platform {
namespace {

using testing_support::pid_text;
using testing_support::read_file;
using testing_support::write_file;

// A process that lives until the test ends it; optionally holding an flock
// on `path` (ready once the constructor returns).
struct OtherProgram {
  explicit OtherProgram(const std::string& flock_path = {}) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid = fork();
    if (pid == 0) {
      if (!flock_path.empty()) {
        const int fd = open(flock_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      }
      [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
      for (;;) pause();
    }
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~OtherProgram() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = pty_.path;
    setenv("SERIAL_LOCK_DIR", dir_.c_str(), 1);
    lock_file_ = dir_ + "/" + lock_file_name(device_);
  }
  void TearDown() override {
    unsetenv("SERIAL_LOCK_DIR");
  }

  std::unique_ptr<DeviceLock> take() {
    error_.clear();
    warning_.clear();
    return DeviceLock::take(device_, error_, warning_);
  }

  testing_support::PseudoTerminal pty_;
  std::string device_;
  testing_support::TempDir locks_{"device-locks"};
  std::string dir_ = locks_.path.string();
  std::string lock_file_;
  std::string error_;
  std::string warning_;
};

TEST_F(DeviceLockTest, TheLockFileHoldsOurProcessNumberWhileTheDeviceIsOurs) {
  EXPECT_EQ(lock_file_name("/dev/pts/7"), "LCK..7");
  EXPECT_EQ(lock_file_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  const std::string link = dir_ + "/by-id-port0";
  ASSERT_EQ(symlink(device_.c_str(), link.c_str()), 0);
  EXPECT_EQ(lock_file_name(link), lock_file_name(device_)) << "two names of one device agree";

  auto lock = take();
  ASSERT_TRUE(lock) << error_;
  EXPECT_EQ(warning_, "");
  EXPECT_EQ(lock->lock_file(), lock_file_);
  EXPECT_EQ(read_file(lock_file_), pid_text(getpid()));
  // Nothing but the lock file is left in the directory.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);  // the lock file and the test's link

  // A second opener, even in this process, is refused and says why.
  auto second = DeviceLock::take(link, error_, warning_);
  EXPECT_FALSE(second);
  EXPECT_NE(error_.find(link + " is in use by "), std::string::npos) << error_;
  EXPECT_NE(error_.find("process " + std::to_string(getpid())), std::string::npos) << error_;

  lock.reset();
  EXPECT_FALSE(std::filesystem::exists(lock_file_));
  EXPECT_TRUE(take()) << "the device opens again: " << error_;
}

TEST_F(DeviceLockTest, AStaleLockFileIsTakenOverALiveOneNeverRemoved) {
  write_file(lock_file_, pid_text(testing_support::dead_pid()));
  {
    auto lock = take();
    ASSERT_TRUE(lock) << error_;
    EXPECT_EQ(read_file(lock_file_), pid_text(getpid()));
  }
  struct Case {
    const char* what;
    std::string content;
    std::string error_part;
  };
  OtherProgram other;
  const std::string garbage = "not a number\n";
  const Case cases[] = {
      {"another program's", pid_text(other.pid), "in use by "},
      {"written without padding", std::to_string(other.pid) + "\n", "in use by "},
      {"holding no number", garbage, "holds no process number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(lock_file_, c.content);
    EXPECT_FALSE(take());
    EXPECT_EQ(error_.rfind(device_ + " is ", 0), 0u) << error_;
    EXPECT_NE(error_.find(c.error_part), std::string::npos) << error_;
    EXPECT_NE(error_.find(lock_file_), std::string::npos) << error_;
    EXPECT_EQ(read_file(lock_file_), c.content) << "left as it was";
  }
}

// A process number the system gave again, to a process that started after
// the lock file was written: not the file's owner.
TEST_F(DeviceLockTest, ALockFileOlderThanItsProcessIsStale) {
  OtherProgram other;
  write_file(lock_file_, pid_text(other.pid));
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, lock_file_.c_str(), long_ago, 0), 0);
  auto lock = take();
  ASSERT_TRUE(lock) << error_;
  EXPECT_EQ(read_file(lock_file_), pid_text(getpid()));
}

// The terminal program that started us may hold the device: its lock file
// and its flock are accepted, and left to it.
TEST_F(DeviceLockTest, AnAncestorsLocksAreAccepted) {
  write_file(lock_file_, pid_text(getppid()));
  {
    auto lock = take();
    ASSERT_TRUE(lock) << error_;
    EXPECT_EQ(lock->lock_file(), "");
  }
  EXPECT_EQ(read_file(lock_file_), pid_text(getppid()));
  std::filesystem::remove(lock_file_);

  // An flock held by our parent: a child of the test takes the device while
  // the test holds it, and one by another program is refused.
  const int held = open(device_.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t child = fork();
  if (child == 0) {
    std::string error, warning;
    _exit(DeviceLock::take(device_, error, warning) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(held);

  OtherProgram other(device_);
  EXPECT_FALSE(take());
  std::string name = read_file("/proc/" + std::to_string(other.pid) + "/comm");
  name.pop_back();
  EXPECT_EQ(error_, device_ + " is in use by " + name + " (process " + std::to_string(other.pid) +
                        "), which holds a lock on it");
}

TEST_F(DeviceLockTest, NoOtherOpenOnceExclusive) {
  auto lock = take();
  ASSERT_TRUE(lock) << error_;
  lock->make_exclusive();
  // Root opens an exclusive terminal all the same: the check runs as nobody.
  const auto open_as_user = [&]() {
    const pid_t child = fork();
    if (child == 0) {
      if (getuid() == 0 && (chmod(device_.c_str(), 0666) != 0 || setuid(65534) != 0)) _exit(3);
      const int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(open_as_user(), 1) << "EBUSY while exclusive";
  lock->release();
  EXPECT_EQ(open_as_user(), 0);
}

TEST_F(DeviceLockTest, AnUnusableLockDirectoryTheUserChoseIsSaid) {
  setenv("SERIAL_LOCK_DIR", (dir_ + "/missing").c_str(), 1);
  auto lock = take();
  ASSERT_TRUE(lock) << "flock and TIOCEXCL still hold: " << error_;
  EXPECT_EQ(warning_, "SERIAL_LOCK_DIR=" + dir_ +
                          "/missing: No such file or directory; no lock file for " + device_);
  EXPECT_EQ(lock->lock_file(), "");
}

TEST_F(DeviceLockTest, WhatCannotBeOpenedSaysSo) {
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/ttyS0", "No such file or directory"}, {"/dev/null", "not a serial device"}};
  for (const auto& [path, reason] : cases) {
    std::string error, warning;
    EXPECT_FALSE(DeviceLock::take(path, error, warning));
    EXPECT_EQ(error, "cannot open " + path + ": " + reason);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/LCK..null"));
}

}  // namespace
}  // namespace platform
