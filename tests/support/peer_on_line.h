// The tests' peer on the far end of an in-memory line, on the machine's
// clock. It comes on the line `start` seconds after it is made (what the
// program sends before then finds no one and is lost), and every byte takes
// `latency` seconds each way.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/memory_line.h"
#include "tests/support/tarpon_peer.h"

namespace testing_support {

class PeerOnLine final : public platform::MemoryLine::Peer {
 public:
  using Micros = platform::Micros;

  PeerOnLine(platform::Clock& clock, tarpon_peer::Options options, double start_seconds = 0,
             double latency_seconds = 0)
      : peer(std::move(options)),
        start_(clock.now() + micros(start_seconds)),
        latency_(micros(latency_seconds)) {}

  tarpon_peer::Peer peer;
  // Called each time the peer has had its turn (a test acts on what it saw).
  std::function<void(const tarpon_peer::Peer&)> watch;

  Micros start_time() const { return start_; }

  Micros next_deadline() const override {
    Micros next = peer.started() ? platform::kNever : start_;
    if (!to_peer_.empty()) next = std::min(next, to_peer_.front().first);
    if (!to_program_.empty()) next = std::min(next, to_program_.front().first);
    const std::int64_t ms = peer.next_deadline_ms();
    if (ms >= 0) next = std::min(next, ms * 1000);
    return next;
  }

  void catch_up(Micros now, platform::MemoryLine& line) override {
    const std::string bytes = line.take_output();
    if (!bytes.empty() && now >= start_) to_peer_.emplace_back(now + latency_, bytes);
    if (!peer.started() && now >= start_) peer.start(now / 1000);
    while (!to_peer_.empty() && to_peer_.front().first <= now) {
      peer.receive(to_peer_.front().second, now / 1000);
      to_peer_.pop_front();
    }
    if (peer.started()) peer.tick(now / 1000);
    const std::string answer = peer.take_output();
    if (!answer.empty()) to_program_.emplace_back(now + latency_, answer);
    while (!to_program_.empty() && to_program_.front().first <= now) {
      line.send(to_program_.front().second);
      to_program_.pop_front();
    }
    if (watch) watch(peer);
  }

 private:
  static Micros micros(double seconds) {
    return static_cast<Micros>(seconds * static_cast<double>(platform::kMicrosPerSecond));
  }

  Micros start_;
  Micros latency_;
  std::deque<std::pair<Micros, std::string>> to_peer_;
  std::deque<std::pair<Micros, std::string>> to_program_;
};

}  // namespace testing_support
