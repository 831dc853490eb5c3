// Bytes, escapes, block checks and receiving one packet.
#include <algorithm>

#include "kvlink/bplus/block_check.h"
#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"
#include "kvlink/status/status_window.h"

namespace kvlink {

namespace field = status_field;

TransferContext::TransferContext(ComPort& com_port, LinkState& link_state, StatusWindow& window)
    : port(com_port), link(link_state), status(window) {}

void TransferContext::show_message(std::string_view text) {
  status.status_show_text(field::kMessage, text);
}

void TransferContext::show_number(int field_number, std::int32_t value) {
  status.status_show_number(field_number, value);
}

// An interval of 0 (a line speed whose fortieth is a multiple of 256) counts
// as 256, as an 8-bit counter that runs round would.
bool TransferContext::refresh_due(std::uint16_t& since_refresh) const {
  const std::uint16_t interval = link.status_interval != 0 ? link.status_interval : 256;
  since_refresh = static_cast<std::uint16_t>((since_refresh + 1) % interval);
  return since_refresh == 0;
}

void TransferContext::put_wire_byte(std::uint8_t byte) {
  if (!port.transmit_ready()) {
    if (transmit_stalled) return;
    TickTimer limit;
    set_tick_timer(port.layer(), limit, kTransmitWaitSeconds);
    while (!port.transmit_ready()) {
      if (tick_timer_expired(port.layer(), limit)) {
        transmit_stalled = true;
        show_message("Transmit timeout");
        return;
      }
    }
  }
  transmit_stalled = false;
  port.put_char(byte);
  ++counters.chars_sent;
  if (refresh_due(sent_since_refresh)) show_number(field::kPortSent, counters.chars_sent);
}

void TransferContext::put_escaped_byte(std::uint8_t byte) {
  const std::uint8_t letter = link.escape_table[byte];
  if (letter != 0) {
    put_wire_byte(wire::kDle);
    put_wire_byte(letter);
  } else {
    put_wire_byte(byte);
  }
}

void TransferContext::put_ack() {
  put_wire_byte(wire::kDle);
  put_wire_byte(static_cast<std::uint8_t>(wire::kFirstDigit + link.seq));
}

void TransferContext::put_nak() { put_wire_byte(wire::kNak); }

bool TransferContext::read_wire_byte() {
  const auto take = [this] {
    last_byte = port.get_char();
    ++counters.chars_received;
    if (refresh_due(received_since_refresh)) show_number(field::kPortRead, counters.chars_received);
    return true;
  };
  // A byte already waiting is taken without reading the clock: that read is
  // a poll point of the machine, and a run of them while the ring holds a
  // burst would count as idle and let the machine wait.
  if (port.char_ready()) return take();
  TickTimer limit;
  set_tick_timer(port.layer(), limit, link.aborting ? kAbortingByteSeconds : kByteSeconds);
  for (;;) {
    if (port.char_ready()) return take();
    if (tick_timer_expired(port.layer(), limit)) return false;
    if (link.aborting) {
      const int request = status.check_abort();
      if (request > abort_request::kNone) {
        ++abort_presses;
        if (abort_presses >= link.abort_press_limit || request == abort_request::kInsist) {
          give_up = true;
          return false;
        }
      }
    }
  }
}

bool TransferContext::read_unescaped_byte() {
  last_was_escaped = false;
  if (!read_wire_byte()) return false;
  if (last_byte != wire::kDle) return true;
  if (!read_wire_byte()) return false;
  last_byte = unescape_letter(static_cast<std::uint8_t>(last_byte));
  last_was_escaped = true;
  return true;
}

void TransferContext::start_check(bool crc) {
  check_is_crc = crc;
  if (crc) {
    crc16_reset(link.check, 0xFFFF);
  } else {
    link.check = 0;
  }
}

void TransferContext::fold_check(std::uint8_t byte) {
  if (check_is_crc) {
    crc16_update(link.check, byte);
  } else {
    link.check = checksum_fold(link.check, byte);
  }
}

void TransferContext::emit_slot(int i) {
  const SendSlot& slot = slots[static_cast<size_t>(i)];
  start_check();
  put_wire_byte(wire::kDle);
  put_wire_byte(wire::kPacket);
  const auto digit = static_cast<std::uint8_t>(wire::kFirstDigit + slot.seq);
  put_wire_byte(digit);
  fold_check(digit);
  for (size_t k = 0; k <= slot.count; ++k) {
    put_escaped_byte(slot.bytes[k]);
    fold_check(slot.bytes[k]);
  }
  put_wire_byte(wire::kEtx);
  fold_check(wire::kEtx);
  if (check_is_crc) {
    put_escaped_byte(static_cast<std::uint8_t>(link.check >> 8));
    put_escaped_byte(static_cast<std::uint8_t>(link.check & 0xFF));
  } else {
    put_escaped_byte(static_cast<std::uint8_t>(link.check & 0xFF));
  }
}

bool TransferContext::await_packet(bool dle_b_seen, bool single_attempt) {
  if (pending_packet) {
    pending_packet = false;
    return true;
  }
  enum class State { kWaitDle, kAfterDle, kAfterDleB, kBody, kCheck, kAckAgain, kTimeout, kError, kAccept };
  int retries = 0;
  bool nak_sent = false;
  const std::int16_t expected = seq_after(link.seq);
  std::int16_t seq_in = 0;
  std::uint16_t count = 0;
  // The first packet of a run, begun by the DLE 'B' that started it: one
  // that is not new is a copy of what the host sent before (a resend that
  // crossed our acknowledgement of a transfer's end), and what the host
  // sends after it is for terminal mode.
  bool runs_first_packet = dle_b_seen && !continue_after_plus;
  int passed_over = 0;
  const auto pass_over = [&] { return ++passed_over >= kPassedOverLimit ? State::kError : State::kWaitDle; };
  // An ENQ inside a packet: the host escapes every ENQ it sends as data, so
  // the packet broke off, and the host asks for our last acknowledgement.
  const auto host_asks_again = [&] {
    if (last_byte != wire::kEnq || last_was_escaped) return false;
    show_message(" ");
    return true;
  };
  State state = dle_b_seen ? State::kAfterDleB : State::kWaitDle;
  for (;;) {
    switch (state) {
      case State::kWaitDle:
        if (!link.aborting && status.check_abort() > abort_request::kNone) {
          show_message("Aborting download per your request");
          report_failure("AAborted by user");
          return false;
        }
        if (!read_wire_byte()) {
          state = State::kTimeout;
        } else if (last_byte == wire::kDle) {
          state = State::kAfterDle;
        } else if (last_byte == wire::kEnq) {
          show_message(" ");
          state = State::kAckAgain;
        }
        break;

      case State::kAfterDle:
        if (!read_wire_byte()) {
          state = State::kTimeout;
        } else if (last_byte == wire::kPacket) {
          state = State::kAfterDleB;
        } else if (last_byte == wire::kEnq) {
          show_message(" ");
          state = State::kAckAgain;
        } else if (last_byte == wire::kWaitSignal) {
          show_number(field::kPortRead, counters.chars_received);
          state = State::kWaitDle;
        } else {
          state = State::kWaitDle;
        }
        break;

      case State::kAfterDleB:
        if (restart_stopwatch) {
          set_tick_timer(port.layer(), transfer_stopwatch, kStopwatchSeconds);
          counters.chars_received = 2;
        }
        if (!read_wire_byte()) {
          state = State::kTimeout;
        } else if (last_byte == wire::kEnq) {
          show_message(" ");
          state = State::kAckAgain;
        } else {
          // Whatever comes is the sequence digit; the body starts on a clean
          // buffer, so bytes past its end read as 0 whichever way it began.
          // A repeat comes under the check it first came under, a packet that
          // answers our + packet under the check just agreed.
          seq_in = static_cast<std::int16_t>(last_byte - wire::kFirstDigit);
          start_check(seq_in == link.seq ? link.seq_crc
                                         : link.crc_in_use() || (answer_crc && seq_in == expected));
          fold_check(static_cast<std::uint8_t>(last_byte));
          receive_buffer.fill(0);
          count = 0;
          state = State::kBody;
        }
        break;

      case State::kBody:
        if (!read_unescaped_byte()) {
          state = State::kTimeout;
        } else if (last_byte == wire::kEtx && !last_was_escaped) {
          fold_check(wire::kEtx);
          state = State::kCheck;
        } else if (host_asks_again()) {
          state = State::kAckAgain;
        } else if (count == kPacketBytes) {
          // Longer than any packet can be: refused like a damaged one, and
          // what is left of it is skipped as line noise.
          show_message("Packet too long");
          state = State::kError;
        } else {
          const auto byte = static_cast<std::uint8_t>(last_byte);
          receive_buffer[count++] = byte;
          fold_check(byte);
        }
        break;

      case State::kCheck: {
        if (!read_unescaped_byte()) {
          state = State::kTimeout;
          break;
        }
        if (host_asks_again()) {
          state = State::kAckAgain;
          break;
        }
        bool good = false;
        if (check_is_crc) {
          crc16_update(link.check, static_cast<std::uint8_t>(last_byte));
          // A second byte that does not come makes a bad packet, not a time-out.
          if (read_unescaped_byte()) {
            if (host_asks_again()) {
              state = State::kAckAgain;
              break;
            }
            crc16_update(link.check, static_cast<std::uint8_t>(last_byte));
            good = link.check == 0;
          }
        } else {
          good = last_byte == link.check;
        }
        if (!good) {
          show_message("CRC Error");
          state = State::kError;
        } else if (count > 0 && receive_buffer[0] == 'F') {
          state = State::kAccept;  // a failure packet, whatever its digit
        } else if (seq_in == link.seq) {
          state = State::kAckAgain;  // the packet already accepted, again
        } else if (seq_in != expected) {
          show_message("Packet out of sequence");
          if (single_attempt || runs_first_packet) return false;
          state = pass_over();
        } else {
          state = State::kAccept;
        }
        break;
      }

      case State::kAckAgain:
        if (!link.aborting) put_ack();
        // A single attempt reads the packet that DLE 'B' began and nothing
        // after it: what the host sends next (an acknowledgement, say) is
        // the caller's to read.
        if (single_attempt || runs_first_packet) return false;
        state = pass_over();
        break;

      case State::kTimeout:
        show_message("Timeout error");
        state = State::kError;
        break;

      case State::kError:
        ++retries;
        passed_over = 0;
        runs_first_packet = false;
        if (retries > kRetryLimit || single_attempt || give_up) return false;
        state = State::kWaitDle;
        if (nak_sent && link.plus_mode) break;  // one NAK a call in B+
        ++counters.receive_errors;
        show_number(field::kErrorsRead, counters.receive_errors);
        nak_sent = true;
        put_nak();
        break;

      case State::kAccept:
        show_number(field::kPortRead, counters.chars_received);
        show_number(field::kPortSent, counters.chars_sent);
        show_message(" ");
        if (!link.aborting) {
          link.seq = seq_in;
          link.seq_crc = check_is_crc;
        }
        rx_length = count;
        ++counters.packets_received;
        show_number(field::kPacketsRead, counters.packets_received);
        return true;
    }
  }
}

}  // namespace kvlink
