// A run of the program with a UART at COM1 on an in-memory line, on the
// simulated clock, and a peer at the other end that sends bytes at given
// times.
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "platform/memory_line.h"
#include "platform/uart.h"
#include "pctarpon/line/line_driver.h"
#include "run_context.h"

namespace pctarpon {

using platform::kMicrosPerSecond;
using platform::Micros;

constexpr Micros seconds(double s) { return static_cast<Micros>(s * kMicrosPerSecond); }

class TimedPeer final : public platform::MemoryLine::Peer {
 public:
  void send_at(Micros when, std::string bytes) { script_.emplace_back(when, std::move(bytes)); }
  Micros next_deadline() const override {
    return script_.empty() ? platform::kNever : script_.front().first;
  }
  void catch_up(Micros now, platform::MemoryLine& line) override {
    while (!script_.empty() && script_.front().first <= now) {
      line.send(script_.front().second);
      script_.pop_front();
    }
  }

 private:
  std::deque<std::pair<Micros, std::string>> script_;
};

// COM1's UART (a paced 16550A at 0x3F8 on IRQ 4) on an in-memory line.
struct RunOnLine : RunContext {
  platform::MemoryLine line;
  platform::Uart uart{pc.pic(), 4, 0, line, platform::UartType::k16550A, /*paced=*/true};

  RunOnLine() { pc.attach(uart, 0x3F8, 8); }
};

struct LineRun : RunOnLine {
  TimedPeer peer;

  LineRun() { line.set_peer(&peer); }

  // COM1 open and conditioned from the settings.
  bool open() {
    return line_open(t, "COM1") == 0 &&
           line_condition(t, t.transfer_settings.line_speed, t.transfer_settings.xon_xoff) == 0;
  }

  // The other side sends `bytes` that many seconds from now.
  void send_in(double s, std::string bytes) { peer.send_at(clock.now() + seconds(s), std::move(bytes)); }

  // Lets the machine run for a while, as a program that only waits.
  void run_for(double s) {
    const Micros end = clock.now() + seconds(s);
    while (clock.now() < end) pc.poll();
  }

  // What has gone out on the line once the transmitter has had time.
  std::string wire() {
    run_for(0.5);
    return line.take_output();
  }

  double seconds_since(Micros start) {
    return static_cast<double>(clock.now() - start) / kMicrosPerSecond;
  }
};

}  // namespace pctarpon
