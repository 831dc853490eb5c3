/*
 * Plays terminal mode against the link code, one host byte at a time. serve waits for a byte, then
 * take answers an ENQ, hands a DLE to the dispatcher or keeps the byte as text. Whether the last
 * byte was ESC is remembered between calls, so bytes must reach take in line order.
 */
#include "tests/kvlink_bplus/terminal_stand_in.h"

#include "kvlink/bplus/dispatcher.h"
#include "kvlink/bplus/link_state.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/tick_timer.h"
#include "kvlink/terminal/terminal.h"

namespace kvlink::testing {

namespace {
constexpr std::uint8_t kEsc = 0x1B;
}  // namespace

bool TerminalStandIn::byte_within(double seconds) {
  if (port_.char_ready()) return true;
  TickTimer limit;
  set_tick_timer(port_.layer(), limit, static_cast<std::int32_t>(seconds));
  while (!port_.char_ready()) {
    if (tick_timer_expired(port_.layer(), limit)) return false;
  }
  return true;
}

TerminalStandIn::Took TerminalStandIn::take(std::uint8_t byte) {
  const bool identify = after_esc_ && byte == 'I';
  after_esc_ = byte == kEsc;
  if (byte == wire::kEnq) {
    answer_host_enq(port_, link_);
    return Took::kEnq;
  }
  if (byte == wire::kDle) {
    last_run_completed = run_transfer(port_, link_, status_, settings_);
    return Took::kRun;
  }
  text.push_back(static_cast<char>(byte));
  if (!identify) return Took::kText;
  send_identification(port_);
  return Took::kIdentify;
}

bool TerminalStandIn::serve(double seconds) {
  if (!byte_within(seconds)) return false;
  take(port_.get_char());
  return true;
}

}  // namespace kvlink::testing
