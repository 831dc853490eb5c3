// A serial device opened by path is one program's at a time. Three locks
// keep a second opener out, each for the programs that look at it:
//
// - flock on the device: terminal programs of today take it;
// - a lock file in the lock directory (/var/lock, or the directory that
//   SERIAL_LOCK_DIR names): LCK..NAME, NAME the device's file name, holding
//   the owner's process number as ten characters and a line feed, as
//   terminal and dial-out programs on the same machine write and read it;
// - TIOCEXCL once the line is open: no further open of the device succeeds
//   (except by root), whatever the other program looks at.
//
// A lock held by one of our ancestors (the terminal program that started us
// on its port) is accepted. A lock file whose process is gone is stale and
// taken over; one whose process lives is never removed.
#pragma once

#include <signal.h>

#include <memory>
#include <string>


namespace platform {

class DeviceLock {
 public:
  // Locks `path` for this process before anything is done to the device.
  // Null, with a message that names the device in `error`, when another
  // program has it. `warning` gets what the user should know even though
  // the device is ours (a lock directory that cannot be used).
  static std::unique_ptr<DeviceLock> take(const std::string& path, std::string& error,
                                          std::string& warning);
  ~DeviceLock() { release(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Once the line is open: no further open of the device.
  void make_exclusive();
  // Gives every lock back (at the line's close, and on every way out). Once.
  void release();
  // The same for a signal handler, when the process ends at once:
  // async-signal-safe.
  void release_now();
  // The lock file this process made ("" for none: an ancestor holds one, or
  // the lock directory could not be used).
  const std::string& lock_file() const { return lock_file_; }

 private:
  explicit DeviceLock(int fd) : fd_(fd) {}

  volatile sig_atomic_t fd_;
  volatile sig_atomic_t exclusive_ = 0;  // we set TIOCEXCL and must clear it
  std::string lock_file_;
};

// The lock file's name for a device path: LCK.. and the device's own file
// name (a link is followed first, so that two names of one device agree).
std::string lock_file_name(const std::string& device_path);

// True when `pid` is our parent, its parent, and so on.
bool is_our_ancestor(long pid);

}  // namespace platform
