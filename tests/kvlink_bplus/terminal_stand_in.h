// Terminal mode as far as the host's transfers go, for runs of the real
// dispatcher against a host: the host's ENQ is answered, ESC I gets the
// identification reply, a DLE starts a transfer run, and every other byte
// is the host's text.
#pragma once

#include <cstdint>
#include <string>

namespace kvlink {
class ComPort;
class StatusWindow;
struct LinkState;
struct Settings;
}  // namespace kvlink

namespace kvlink::testing {

class TerminalStandIn {
 public:
  TerminalStandIn(ComPort& port, LinkState& link, StatusWindow& status, const Settings& settings)
      : port_(port), link_(link), status_(status), settings_(settings) {}

  enum class Took { kText, kEnq, kIdentify, kRun };

  // True once a byte from the host waits, false when none came within `seconds`.
  bool byte_within(double seconds);
  // Acts on a byte taken from the line; after a run, `last_run_completed`
  // tells whether it completed a transfer.
  Took take(std::uint8_t byte);
  // A byte taken and acted on; false when none came within `seconds`.
  bool serve(double seconds);

  bool last_run_completed = false;
  std::string text;  // the host's bytes outside runs

 private:
  ComPort& port_;
  LinkState& link_;
  StatusWindow& status_;
  const Settings& settings_;
  bool after_esc_ = false;
};

}  // namespace kvlink::testing
