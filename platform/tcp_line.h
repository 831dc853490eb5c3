// A COM port on a TCP connection (COMn=tcp:HOST:PORT, COMn=telnet:HOST:PORT):
// a serial server's port or a host reached over the network. The connection
// is the line: carrier, CTS and DSR are present while it is up and drop when
// the other end closes it or it breaks, which the program then sees as a lost
// carrier. The speed and format the program sets pace the UART as on a
// device; nothing of them goes over the connection.
//
// The connection is made when the program first touches the port, to the
// addresses the host name gives and to no other, within kConnectLimit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial_host.h"
#include "platform/telnet.h"

namespace platform {

class TcpLine final : public SerialHost {
 public:
  static constexpr Micros kConnectLimit = 10 * kMicrosPerSecond;
  enum class Protocol { raw, telnet };
  // Says what happened to the connection, for the user.
  using Tell = std::function<void(const std::string&)>;

  // Null, with the reason in `error`, when no connection can be made.
  static std::unique_ptr<TcpLine> connect(const std::string& host, const std::string& port,
                                          Protocol protocol, Tell tell, std::string& error);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  size_t receive(std::uint8_t* buffer, size_t size) override;
  size_t transmit(const std::uint8_t* bytes, size_t count) override;
  void set_line(const LineSettings& settings) override { settings_ = settings; }
  LineSettings line() const override { return settings_; }
  void set_modem_control(bool dtr, bool rts) override;
  std::uint8_t modem_control() const override { return modem_control_; }
  std::uint8_t modem_status() override;
  void send_break() override;
  int receive_fd() const override { return up() ? fd_ : -1; }
  int transmit_fd() const override { return up() && !pending_.empty() ? fd_ : -1; }
  Micros batch_time() const override { return kHostBatchTime; }
  // Bytes the connection did not take at once are tried again here.
  Micros next_deadline() const override;
  void catch_up(Micros now) override;
  // Waits a little for what has not gone out yet; the connection then closes.
  void give_back() override;
  void give_back_now() override;

 private:
  TcpLine(int fd, Protocol protocol, Tell tell);
  bool up() const { return fd_ >= 0 && !down_; }
  // Writes what waits to go out; false when the connection took not all.
  bool flush();
  void lost(const std::string& why);

  int fd_;
  std::optional<TelnetCodec> telnet_;
  Tell tell_;
  bool down_ = false;
  std::string pending_;  // on its way out, in the connection's form
  Micros now_ = 0;
  LineSettings settings_{0, 8, 'N', 1};  // no speed of its own to tell
  std::uint8_t modem_control_ = 0x03;
};

}  // namespace platform
