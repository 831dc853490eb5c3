/*
 * Moves bytes between keyboard, port and screen, one poll at a time. Typed characters go to the
 * port; received bytes go through handle_received_byte to the transfer engine or to the escape
 * parser. A transfer runs inside the poll that received its DLE, so terminal handling rests until
 * it returns.
 */
#include "kvlink/terminal/terminal.h"

#include <string>

#include "kvlink/bplus/dispatcher.h"
#include "kvlink/bplus/link_state.h"
#include "kvlink/port/com_port.h"
#include "kvlink/startup/bottom_line.h"
#include "kvlink/startup/hot_keys.h"
#include "kvlink/startup/kvlink.h"

namespace kvlink {

namespace {

constexpr std::uint8_t kEnq = 5;
constexpr std::uint8_t kDle = 16;

// The host starts a transfer: the line at 8 data bits without parity for
// the engine (a line of 7 data bits, with parity or without, would cut every
// byte's top bit), back to the settings' format afterwards.
void transfer_hand_over(Kvlink& k) {
  // The settings are only read here, so they still hold the format to go back to after the
  // transfer.
  const Settings& s = k.settings;
  ComPort& port = *k.port;
  if (s.parity != parity::kNone || s.data_bits != 8) port.set_format(parity::kNone, 8, 1);
  draw_bottom_line(k);
  const bool completed = start_transfer(k);
  port.set_format(s.parity, s.data_bits, s.stop_bits);
  if (completed && s.exit_on_transfer_end) k.end(0);
  draw_bottom_line(k);
}

}  // namespace

void terminal_loop(Kvlink& k) {
  for (;;) terminal_poll(k);
}

void terminal_poll(Kvlink& k) {
  toolkit::Screen& screen = k.toolkit.screen;
  if (screen.key_pressed()) {
    const std::uint16_t key = screen.read_key();
    // A zero low byte marks an extended key, whose whole key word goes to the hot keys.
    const auto character = static_cast<std::uint8_t>(key & 0xFF);
    if (character != 0) {
      k.port->put_char(character);
      if (k.settings.half_duplex) show_char(k, character);
    } else {
      handle_hot_key(k, key);
    }
  }
  if (k.port->char_ready()) handle_received_byte(k, k.port->get_char());
}

// Compares all eight bits, before show_char clears the top one: 0x85 is not taken for ENQ.
void handle_received_byte(Kvlink& k, std::uint8_t byte) {
  if (byte == kEnq) answer_host_enq(*k.port, k.link);
  else if (byte == kDle) transfer_hand_over(k);
  else show_char(k, byte);
}

void show_char(Kvlink& k, std::uint8_t byte) {
  // The area is passed twice, once as the parser's screen and once as its line.
  kvlink::show_char(k.terminal, k.terminal_area, k.terminal_area, k.settings.noise, byte);
}

void send_identification(ComPort& port) {
  std::uint16_t sum = 0;
  for (const char* c = kIdentification; *c != '\0'; ++c) {
    port.put_char(static_cast<std::uint8_t>(*c));
    sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(*c));
  }
  port.put_char(',');
  // The comma before the sum counts too: the text adds up to 1161, the comma makes 1205.
  sum = static_cast<std::uint16_t>(sum + ',');
  port.put_string(std::to_string(sum) + "\r");
}

}  // namespace kvlink
