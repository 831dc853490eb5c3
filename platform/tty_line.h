// A serial line on a host terminal device: a real serial port (a tty) or one
// end of a pseudo-terminal. What the program writes into the UART's line
// control and divisor becomes the device's termios settings, modem control
// becomes DTR and RTS, and the device's modem lines feed the modem status.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_host.h"

namespace platform {

class TtyLine final : public SerialHost {
 public:
  // Opens `path` without making it the controlling terminal and without
  // blocking, and puts it into raw mode with HUPCL cleared (closing must not
  // drop DTR: the programs decide that). Its speed and format stay as they
  // are. Null, with the reason in `error`, when that cannot be done.
  static std::unique_ptr<TtyLine> open(const std::string& path, std::string& error);
  ~TtyLine() override;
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
  int receive_fd() const override { return hung_up_ ? -1 : fd_; }
  int transmit_fd() const override { return refused_ ? fd_ : -1; }
  Micros batch_time() const override { return 1000; }

 private:
  explicit TtyLine(int fd) : fd_(fd) {}
  bool get_modem_lines(int& bits) const;

  int fd_;
  bool hung_up_ = false;  // the other end went away: nothing more will arrive
  bool refused_ = false;  // the device took fewer bytes than offered
  mutable bool modem_calls_refused_ = false;  // a pseudo-terminal has no modem lines
};

}  // namespace platform
