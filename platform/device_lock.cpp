#include "platform/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr char kDefaultLockDirectory[] = "/var/lock";
// Stale lock files taken over in a row before giving up: others are racing.
constexpr int kTakeOverAttempts = 4;

// The text of a small file, "" when it cannot be read.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long parent_of(long pid) {
  // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
  const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  char state = 0;
  long parent = 0;
  if (std::sscanf(stat.c_str() + end + 1, " %c %ld", &state, &parent) != 2) return 0;
  return parent;
}

bool alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// When `pid` started, in seconds since the epoch; 0 when unknown.
double start_time(long pid) {
  const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  // starttime is the 22nd field; the text after ")" starts at the 3rd.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const std::string boot = read_small_file("/proc/stat");
  const size_t at = boot.find("\nbtime ");
  if (at == std::string::npos || field.empty()) return 0;
  const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::strtod(boot.c_str() + at + 7, nullptr) + std::strtod(field.c_str(), nullptr) / ticks;
}

// A lock file outlives its process, whose number the system may give to
// another: a process that started after the file was written is not the
// one that wrote it. (Boot time is known to the second: hence the margin.)
bool written_by(long pid, const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return true;
  const double started = start_time(pid);
  const double written = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
  return started == 0 || started <= written + 2;
}

// "process 1234" or "picocom (process 1234)".
std::string describe_process(long pid) {
  std::string name = read_small_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  const std::string number = "process " + std::to_string(pid);
  return name.empty() ? number : name + " (" + number + ")";
}

// The process that holds an flock on the file open at `fd`, from the
// kernel's table of locks; 0 when it does not say.
long flock_holder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    char kind[16] = {};
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major_number,
                    &minor_number, &inode) != 5)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && major_number == major(st.st_dev) &&
        minor_number == minor(st.st_dev) && inode == st.st_ino)
      return pid;
  }
  return 0;
}

// The process number in a lock file: ten characters of text (some programs
// write fewer, or none of the padding); 0 when it holds none.
long lock_file_owner(const std::string& file) {
  const std::string text = read_small_file(file);
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && pid > 0 ? pid : 0;
}

enum class FileLock { taken, ancestors, busy, unusable };

struct FileLockResult {
  FileLock outcome;
  std::string reason;  // for busy and unusable
};

// Makes `file` ours, atomically: the lock file is written complete under a
// name of our own and then linked to its name, which fails if it exists.
FileLockResult take_lock_file(const std::string& directory, const std::string& file) {
  const long self = ::getpid();
  char content[32];
  std::snprintf(content, sizeof content, "%10ld\n", self);
  const std::string scratch = directory + "/LTMP." + std::to_string(self);
  ::unlink(scratch.c_str());
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {FileLock::unusable, std::strerror(errno)};
  const auto length = static_cast<ssize_t>(std::strlen(content));
  const bool written = ::write(fd, content, static_cast<size_t>(length)) == length;
  ::close(fd);
  struct Scratch {
    const std::string& path;
    ~Scratch() { ::unlink(path.c_str()); }
  } remove_scratch{scratch};
  if (!written) return {FileLock::unusable, std::strerror(errno)};

  for (int attempt = 0; attempt < kTakeOverAttempts; ++attempt) {
    if (::link(scratch.c_str(), file.c_str()) == 0) return {FileLock::taken, {}};
    if (errno != EEXIST) return {FileLock::unusable, std::strerror(errno)};
    const long owner = lock_file_owner(file);
    if (owner == 0) {
      // Being written this moment, or written by something we do not know:
      // either way not ours to remove.
      return {FileLock::busy, "the lock file " + file +
                                  " holds no process number; remove it if no program uses the "
                                  "device"};
    }
    if (owner != self && is_our_ancestor(owner)) return {FileLock::ancestors, {}};
    if (owner == self || (alive(owner) && written_by(owner, file)))
      return {FileLock::busy, "in use by " + describe_process(owner) + ", lock file " + file};
    ::unlink(file.c_str());  // its process is gone (or its number taken by another)
  }
  return {FileLock::busy, "other programs keep taking the lock file " + file};
}

}  // namespace

std::string lock_file_name(const std::string& device_path) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(device_path, error);
  if (error) real = device_path;
  return "LCK.." + real.filename().string();
}

bool is_our_ancestor(long pid) {
  for (long p = ::getppid(); p > 0; p = parent_of(p)) {
    if (p == pid) return true;
    if (p == 1) break;
  }
  return false;
}

std::unique_ptr<DeviceLock> DeviceLock::take(const std::string& path, std::string& error,
                                             std::string& warning) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == EBUSY ? path + " is in use: another program opened it for exclusive use"
                           : "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<DeviceLock> lock(new DeviceLock(fd));
  termios probe{};
  if (::tcgetattr(fd, &probe) != 0) {
    error = "cannot open " + path + ": " +
            (errno == ENOTTY ? std::string("not a serial device") : std::strerror(errno));
    return nullptr;
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const long holder = flock_holder(fd);
    if (holder == 0 || holder == ::getpid() || !is_our_ancestor(holder)) {
      error = path + " is in use by " +
              (holder > 0 ? describe_process(holder) : std::string("another program")) +
              ", which holds a lock on it";
      return nullptr;
    }
  }

  const char* chosen = std::getenv("SERIAL_LOCK_DIR");
  const std::string directory = chosen && *chosen ? chosen : kDefaultLockDirectory;
  const std::string file = directory + "/" + lock_file_name(path);
  const FileLockResult result = take_lock_file(directory, file);
  switch (result.outcome) {
    case FileLock::taken: lock->lock_file_ = file; break;
    case FileLock::ancestors: break;
    case FileLock::busy: error = path + " is " + result.reason; return nullptr;
    case FileLock::unusable:
      // Not everyone may write the usual directory; flock and TIOCEXCL
      // still keep others out. A directory the user chose must work.
      if (chosen && *chosen)
        warning = "SERIAL_LOCK_DIR=" + directory + ": " + result.reason + "; no lock file for " + path;
      break;
  }
  return lock;
}

void DeviceLock::make_exclusive() {
  int already = 0;
  // A device that its opener made exclusive stays so; ours is undone at the end.
  if (::ioctl(fd_, TIOCGEXCL, &already) == 0 && already) return;
  if (::ioctl(fd_, TIOCEXCL) == 0) exclusive_ = 1;
}

void DeviceLock::release() {
  if (fd_ < 0) return;
  // Only while the lock file is still ours: never another program's.
  if (!lock_file_.empty() && lock_file_owner(lock_file_) != ::getpid()) lock_file_.clear();
  release_now();
}

void DeviceLock::release_now() {
  if (fd_ < 0) return;
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  exclusive_ = 0;
  if (!lock_file_.empty()) ::unlink(lock_file_.c_str());
  ::close(fd_);  // and with it the flock
  fd_ = -1;
}

}  // namespace platform
