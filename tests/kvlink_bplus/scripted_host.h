// A B/B+ host for the engine's tests, on the far end of the in-memory line.
// Written from the host's side of the protocol and sharing nothing with
// kvlink/: its own framing, checks and escaping, so that a fault in the
// engine is not mirrored here. It answers at once from its script, may send
// before the remote reads, and acts on its own time-outs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_line.h"

namespace test_host {

using platform::Micros;

// The control characters the remote escapes by default, and all of them.
std::set<std::uint8_t> default_escapes();
std::set<std::uint8_t> all_controls();

// Block checks, computed bit by bit.
std::uint16_t crc16(const std::string& bytes);
std::uint8_t checksum(const std::string& bytes);

// A packet as a host puts it on the line: DLE 'B', the digit, the escaped
// body, ETX and the escaped check (one checksum byte, or the CRC high first).
std::string frame(int digit, const std::string& body, bool crc,
                  const std::set<std::uint8_t>& escapes = default_escapes());
// DLE and the digit.
std::string ack(int digit);

// What the remote put on the line, one unit at a time.
struct Event {
  enum Kind { kPacket, kAck, kNak, kEnq, kWaitSignal, kOther };
  Kind kind = kOther;
  int digit = -1;        // kPacket, kAck
  std::string body;      // kPacket: type byte and data, unescaped
  bool check_ok = false; // kPacket
  std::string wire;      // the bytes as they came
  Micros at = 0;         // when the host took it off the line
  bool operator==(const Event&) const = default;
};

// Thrown from the line when a run goes on past the host's patience.
struct RunTooLong {};

class ScriptedHost final : public platform::MemoryLine::Peer {
 public:
  // A run still going at this time is ended with RunTooLong (a hang).
  Micros give_up_at = platform::kNever;
  // Answers each event as it is taken off the line.
  std::function<void(ScriptedHost&, const Event&)> on_event;
  // The check the remote's packets carry (the host knows what it agreed).
  bool crc = false;

  void send(std::string bytes) { to_send_.push_back(std::move(bytes)); }
  // Sends `bytes` once `seconds` have passed.
  void send_after(double seconds, std::string bytes);
  // The host's own time-out: `action` runs once `seconds` have passed,
  // unless set again or cleared first.
  void set_timeout(double seconds, std::function<void(ScriptedHost&)> action);
  void clear_timeout() { timeout_action_ = nullptr; }

  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> packets() const;
  // Every byte the remote sent, in order.
  const std::string& received() const { return received_; }
  Micros now() const { return now_; }

  Micros next_deadline() const override;
  void catch_up(Micros now, platform::MemoryLine& line) override;

 private:
  // Takes one complete unit off the front of `pending_`; false when the
  // bytes there do not make one yet.
  bool take_event(Event& event);

  std::string pending_;
  // How far a packet's start in `pending_` has been searched for its ETX, so
  // that a long packet arriving byte by byte is not parsed again each time.
  size_t etx_searched_ = 0;
  std::string received_;
  std::vector<Event> events_;
  std::deque<std::string> to_send_;
  std::vector<std::pair<Micros, std::string>> timers_;
  Micros timeout_at_ = 0;
  std::function<void(ScriptedHost&)> timeout_action_;
  Micros now_ = 0;
};

}  // namespace test_host
