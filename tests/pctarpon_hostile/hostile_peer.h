// The other side as a test writes it: it reads every packet the program
// sends on the in-memory line, hands it to the test's script, and sends
// whatever the script frames, correct or not, on the simulated clock.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_line.h"

namespace pctarpon {

// A packet to send. The fields go on the wire as given: a number outside
// 0..63 or a length that does not fit is sent as such.
struct Frame {
  int type;
  int seq;
  std::string data;
  int check_type = 1;
  std::optional<int> len = std::nullopt;  // the LEN value (before +32); computed when empty
};

// The packet's bytes: mark, LEN, SEQ, TYPE, data, its block check over
// LEN..DATA, end of line.
std::string wire(const Frame& f);

// A packet the program sent, as the other side reads it.
struct Sent {
  double at;  // simulated seconds since the peer started
  int type;
  int seq;
  std::string data;
};

// Ends a run that takes longer than the peer allows.
struct RunTooLong {};

class HostilePeer final : public platform::MemoryLine::Peer {
 public:
  using Script = std::function<void(HostilePeer&, const Sent&)>;

  HostilePeer(platform::Micros start, double limit) : limit_seconds(limit), start_(start) {}

  double limit_seconds;  // a run still going then has hung: RunTooLong is thrown
  Script script;
  int check_type = 1;  // the block check of the program's packets after Send-Init
  std::vector<Sent> sent;

  void send(const Frame& f, double delay_seconds = 0.05) { send_raw(wire(f), delay_seconds); }
  void send_raw(std::string bytes, double delay_seconds = 0.05);
  // Sends the same bytes every `period` seconds from now on.
  void flood(std::string bytes, double period) {
    flood_ = std::move(bytes);
    flood_period_ = period;
    next_flood_ = now_;
  }
  void stop_flood() { flood_.clear(); }
  double now() const { return seconds(now_); }

  platform::Micros next_deadline() const override;
  void catch_up(platform::Micros now, platform::MemoryLine& line) override;

 private:
  double seconds(platform::Micros t) const;
  platform::Micros at(double s) const;
  void read_packets();

  platform::Micros start_;
  platform::Micros now_ = 0;
  std::string received_;
  std::deque<std::pair<platform::Micros, std::string>> queue_;
  std::string flood_;
  double flood_period_ = 0;
  platform::Micros next_flood_ = 0;
};

}  // namespace pctarpon
