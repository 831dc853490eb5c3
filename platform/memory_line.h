// A serial line held in memory, for tests: what the program sends collects
// in an output buffer, what the other end sends is queued by the test, and
// every setting the program makes on the line is recorded. An in-process
// peer can act on the line on the machine's clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_host.h"

namespace platform {

class MemoryLine final : public SerialHost {
 public:
  // The other end of the line, scripted in the test's own process.
  class Peer {
   public:
    virtual ~Peer() = default;
    // When the peer next acts by itself (kNever: only when the line changes).
    virtual Micros next_deadline() const { return kNever; }
    // Called at every poll point: the peer reads what arrived and answers.
    virtual void catch_up(Micros now, MemoryLine& line) = 0;
  };

  struct ModemControl {
    bool dtr;
    bool rts;
    bool operator==(const ModemControl&) const = default;
  };

  explicit MemoryLine(LineSettings initial = {9600, 8, 'N', 1}) : line_(initial) {}

  // --- The other end.
  void send(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  size_t input_waiting() const { return input_.size(); }
  // What the program sent and no one has taken yet.
  const std::string& output() const { return output_; }
  std::string take_output() { return std::exchange(output_, {}); }
  // At most this many untaken bytes are held; the line refuses more.
  void set_output_limit(std::optional<size_t> limit) { output_limit_ = limit; }
  void set_modem_status(std::uint8_t status) { modem_status_ = status; }
  void set_peer(Peer* peer) { peer_ = peer; }
  // Moves bytes in batches, as a host device does (see SerialHost).
  void set_batch_time(Micros batch) { batch_ = batch; }
  size_t receive_calls() const { return receive_calls_; }
  size_t transmit_calls() const { return transmit_calls_; }

  // --- Records of what the program did to the line.
  const std::vector<LineSettings>& line_changes() const { return line_changes_; }
  const std::vector<ModemControl>& modem_control_changes() const { return modem_changes_; }
  bool dtr() const { return modem_.dtr; }
  bool rts() const { return modem_.rts; }
  // Each break, as the number of bytes sent before it.
  const std::vector<size_t>& breaks() const { return breaks_; }
  size_t bytes_sent() const { return bytes_sent_; }

  // --- SerialHost.
  size_t receive(std::uint8_t* buffer, size_t size) override;
  size_t transmit(const std::uint8_t* bytes, size_t count) override;
  void set_line(const LineSettings& settings) override;
  LineSettings line() const override { return line_; }
  void set_modem_control(bool dtr, bool rts) override;
  std::uint8_t modem_control() const override;
  std::uint8_t modem_status() override { return modem_status_; }
  void send_break() override { breaks_.push_back(bytes_sent_); }
  Micros batch_time() const override { return batch_; }
  Micros next_deadline() const override { return peer_ ? peer_->next_deadline() : kNever; }
  void catch_up(Micros now) override {
    if (peer_) peer_->catch_up(now, *this);
  }

 private:
  std::deque<std::uint8_t> input_;
  std::string output_;
  std::optional<size_t> output_limit_;
  size_t bytes_sent_ = 0;
  LineSettings line_;
  ModemControl modem_{true, true};  // an open device has DTR and RTS raised
  std::uint8_t modem_status_ = modem::kCts | modem::kDsr | modem::kDcd;
  Peer* peer_ = nullptr;
  Micros batch_ = 0;
  size_t receive_calls_ = 0;
  size_t transmit_calls_ = 0;
  std::vector<LineSettings> line_changes_;
  std::vector<ModemControl> modem_changes_;
  std::vector<size_t> breaks_;
};

}  // namespace platform
