// A serial line on a host terminal device: a real serial port (a tty) or one
// end of a pseudo-terminal. What the program writes into the UART's line
// control and divisor becomes the device's termios settings, modem control
// becomes DTR and RTS, and the device's modem lines feed the modem status.
//
// The device is given back as it was found: when the line closes, and on
// every way out of the program (through its owner's exit hook), the settings
// it had when it was opened come back, once what is still going out has
// left (or after kDrainLimit). HUPCL stays cleared, so that the last close
// never hangs up the line; DTR and RTS stay as the program left them.
#pragma once

#include <signal.h>
#include <termios.h>

#include <memory>
#include <string>

#include "platform/serial_host.h"

namespace platform {

// The settings to give a device back: those it had when it was opened,
// `found`, with HUPCL cleared; a device found at speed 0 (hung up) keeps the
// speed it has `now`, as going back to 0 would drop DTR.
termios settings_to_give_back(const termios& found, const termios& now);

class TtyLine final : public SerialHost {
 public:
  // How long giving the device back waits for its output to drain.
  static constexpr Micros kDrainLimit = 2 * kMicrosPerSecond;

  // Opens `path` without making it the controlling terminal and without
  // blocking, and puts it into raw mode with HUPCL cleared (closing must not
  // drop DTR: the programs decide that). Its speed and format stay as they
  // are. Null, with the reason in `error`, when that cannot be done.
  static std::unique_ptr<TtyLine> open(const std::string& path, std::string& error);
  // The same for descriptors the process was given: the line reads `in_fd`
  // (whose settings it sets) and writes `out_fd`, and closes neither. A
  // descriptor that is no terminal (a pipe, a socket) carries bytes only.
  static std::unique_ptr<TtyLine> adopt(int in_fd, int out_fd, std::string& error);
  // Gives the device back (see above).
  ~TtyLine() override;

  // Waits, at most kDrainLimit, for what is still going out, then gives the
  // device its settings back. Once only; the line is not used afterwards.
  void give_back() override;
  // The same without waiting, for a signal handler: async-signal-safe.
  void give_back_now() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  size_t receive(std::uint8_t* buffer, size_t size) override;
  size_t transmit(const std::uint8_t* bytes, size_t count) override;
  void set_line(const LineSettings& settings) override;
  LineSettings line() const override;
  void set_modem_control(bool dtr, bool rts) override;
  std::uint8_t modem_control() const override;
  std::uint8_t modem_status() override;
  void send_break() override;
  bool has_modem_lines() const override { return !modem_calls_refused_; }
  int receive_fd() const override { return hung_up_ ? -1 : fd_; }
  int transmit_fd() const override { return refused_ ? out_fd_ : -1; }
  Micros batch_time() const override { return kHostBatchTime; }

 private:
  TtyLine(int fd, int out_fd, bool owned, const termios& found)
      : fd_(fd), out_fd_(out_fd), owned_(owned), found_(found) {}
  static std::unique_ptr<TtyLine> take_over(int fd, int out_fd, bool owned, std::string& error);
  bool get_modem_lines(int& bits) const;

  int fd_;
  const int out_fd_;
  const bool owned_;  // opened here, so closed here
  const termios found_;  // the settings it had when it was opened
  volatile sig_atomic_t given_back_ = 0;
  bool hung_up_ = false;  // the other end went away: nothing more will arrive
  bool refused_ = false;  // the device took fewer bytes than offered
  mutable bool modem_calls_refused_ = false;  // a pseudo-terminal has no modem lines
};

}  // namespace platform
