// A COM port on the process's standard input and output (COMn=stdio): the
// way a terminal program hands its serial port to a transfer program it
// starts, with the port on the program's standard input and output and its
// own screen on standard error.
//
// When standard input is a terminal device it is the line's device: raw
// mode, the speed and format the program sets, its modem lines. Both
// descriptors are made non-blocking for the program's run. Everything is
// given back as found at the end, so that the terminal program that lent
// the port goes on with it as before. Standard input that is the program's
// own controlling terminal is refused: that is a user's terminal, not a line.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

#include "platform/serial_host.h"
#include "platform/tty_line.h"

namespace platform {

class StdioLine final : public SerialHost {
 public:
  // Null, with the reason in `error`, when standard input and output cannot
  // be the line.
  static std::unique_ptr<StdioLine> open(std::string& error);
  ~StdioLine() override;
  StdioLine(const StdioLine&) = delete;
  StdioLine& operator=(const StdioLine&) = delete;

  size_t receive(std::uint8_t* buffer, size_t size) override { return line_->receive(buffer, size); }
  size_t transmit(const std::uint8_t* bytes, size_t count) override {
    return line_->transmit(bytes, count);
  }
  void set_line(const LineSettings& settings) override { line_->set_line(settings); }
  LineSettings line() const override { return line_->line(); }
  void set_modem_control(bool dtr, bool rts) override { line_->set_modem_control(dtr, rts); }
  std::uint8_t modem_control() const override { return line_->modem_control(); }
  std::uint8_t modem_status() override { return line_->modem_status(); }
  void send_break() override { line_->send_break(); }
  bool has_modem_lines() const override { return line_->has_modem_lines(); }
  int receive_fd() const override { return line_->receive_fd(); }
  int transmit_fd() const override { return line_->transmit_fd(); }
  Micros batch_time() const override { return line_->batch_time(); }
  void give_back() override;
  void give_back_now() override;

 private:
  StdioLine(int in_flags, int out_flags) : in_flags_(in_flags), out_flags_(out_flags) {}

  const int in_flags_;   // the descriptors' status flags as found
  const int out_flags_;
  std::unique_ptr<TtyLine> line_;
  volatile sig_atomic_t given_back_ = 0;
};

}  // namespace platform
