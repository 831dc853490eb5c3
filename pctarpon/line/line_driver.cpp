/*
 * Connects the program to the serial kit through one port index, which is -1 while the line is
 * closed. line_open must come before line_condition, because enabling the kit's interrupts clears
 * the filters that line_condition sets. The character and packet reads are loops over
 * line_read_waiting, which asks line_has_input and so obeys a received XOFF first; the writes do
 * the same before they queue bytes. When the carrier is required, its loss ends the waiting loops.
 */
#include "pctarpon/line/line_driver.h"

#include <cstring>

#include "platform/console.h"
#include "platform/pc.h"
#include "pctarpon/line/serial_kit.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr int kXonSlot = 0;
constexpr int kXoffSlot = 1;
constexpr int kNulSlot = 2;
constexpr int kXon = 0x11;
constexpr int kXoff = 0x13;
constexpr int kFlowHoldSeconds = 5;  // an XOFF without its XON holds output no longer
constexpr int kFlushQuietSeconds = 1;
constexpr int kCarrierDetect = 0x80;

bool line_closed(const Tarpon& t) { return t.line.port_index < 0; }

// The line is unusable after a failure that follows the kit's open.
int fail_open(Tarpon& t) {
  // Closing puts back the old interrupt vector, and the index of -1 lets a later line_open start
  // afresh.
  kit_close_port(t, t.line.port_index);
  t.line.port_index = -1;
  return -1;
}

struct LineFormat {
  int parity_code;
  int data_bits;
};

// Parity takes the place of the eighth data bit, so a character has 8 bits either way. Any letter
// not listed means no parity.
LineFormat format_of(int parity) {
  switch (parity) {
    case 'o': return {kit_parity_odd, 7};
    case 'e': return {kit_parity_even, 7};
    case 'm': return {kit_parity_mark, 7};
    case 's': return {kit_parity_space, 7};
    default: return {kit_parity_none, 8};
  }
}

}  // namespace

int line_open(Tarpon& t, const char* name) {
  LineDriver& d = t.line;
  // An open line counts as success, even when name is another port.
  if (!line_closed(t)) return 0;
  const int port = line_port_index(name);
  if (port < 0) return -1;
  // The kit works directly in these two buffers, so the LineDriver must stay in place while the
  // port is open.
  if (kit_open_port(t, port, kit_dtr | kit_rts, true, d.receive_buffer, LineDriver::kRingCapacity,
                    d.transmit_buffer, LineDriver::kRingCapacity) < 0)
    return -1;
  // Set before the remaining steps, since fail_open closes the port recorded here.
  d.port_index = port;
  if (kit_set_dtr(t, port, true) < 0 || kit_set_rts(t, port, true) < 0 ||
      kit_enable_interrupts(t, port, true, true) < 0 || kit_clear_receive_count(t, port) < 0 ||
      kit_flush(t, port, kit_flush_receive) < 0)
    return fail_open(t);
  return 0;
}

// Does not wait for the transmit ring to empty; bytes still queued are not sent.
void line_close(Tarpon& t) {
  if (line_closed(t)) return;
  kit_close_port(t, t.line.port_index);
  t.line.port_index = -1;
}

int line_condition(Tarpon& t, int speed, int flow_control) {
  if (line_closed(t)) return -1;
  if (line_check_speed(t, speed) < 0) return -1;
  const int port = t.line.port_index;
  const LineFormat f = format_of(t.transfer_settings.parity);
  if (kit_set_line_format(t, port, speed, f.parity_code, 1, f.data_bits) < 0) return -1;
  // Without flow control XON and XOFF reach the reader as data. The filters change only after the
  // kit has accepted the format.
  const int flow_action = flow_control ? filter_remember_and_drop : filter_off;
  kit_set_filter(t, port, kXoffSlot, kXoff, flow_action);
  kit_set_filter(t, port, kXonSlot, kXon, flow_action);
  kit_set_filter(t, port, kNulSlot, 0, filter_remember_and_drop);
  return 0;
}

// Returns the speed itself, so 0 is a valid answer and callers must test for a negative one.
int line_check_speed(Tarpon& t, int speed) {
  if (speed < 0) return -1;
  switch (speed) {
    case 0:
    case 300:
    case 1200:
    case 2400:
    case 4800:
    case 9600:
      return speed;
    default:
      t.pc.console().printf_err("Unsupported line speed - %d\n", speed);
      t.pc.console().printf_err("Current speed not changed\n");
      return -1;
  }
}

void line_flow_wait(Tarpon& t) {
  const int port = t.line.port_index;
  if (kit_filter_seen(t, port, kXoffSlot) != 1) return;
  kit_hold_transmit(t, port);
  // The XON may have arrived already, and then no wait is needed. Otherwise XON, loss of a
  // required carrier or the time limit ends it.
  if (kit_filter_seen(t, port, kXonSlot) != 1) {
    set_timer_start(t);
    while (kit_filter_seen(t, port, kXonSlot) != 1 && line_carrier_ok(t) &&
           !timer_expired(t, kFlowHoldSeconds)) {
    }
  }
  // Output resumes even when no XON came.
  kit_release_transmit(t, port);
  // An XON mark left behind would end the wait for the next XOFF at once. Clearing resets only the
  // mark; the slot keeps its byte and action.
  if (kit_filter_seen(t, port, kXoffSlot) == 1) kit_set_filter(t, port, kXoffSlot, 0, filter_clear);
  if (kit_filter_seen(t, port, kXonSlot) == 1) kit_set_filter(t, port, kXonSlot, 0, filter_clear);
}

int line_carrier_ok(Tarpon& t) {
  // When no carrier is required the port is not read at all.
  if (!t.transfer_settings.carrier_required) return 1;
  const int status = kit_modem_status(t, t.line.port_index);
  return status >= 0 && (status & kCarrierDetect) ? 1 : 0;
}

int line_has_input(Tarpon& t) {
  if (line_closed(t)) return 0;
  line_flow_wait(t);
  const int status = kit_status(t, t.line.port_index);
  return status >= 0 && !(status & kit_status_receive_empty) ? 1 : 0;
}

int line_input_ready(Tarpon& t) { return line_closed(t) ? 0 : line_has_input(t); }

// Does not wait for data, but a hold in line_flow_wait can delay it.
int line_read_waiting(Tarpon& t) {
  if (line_closed(t) || !line_has_input(t)) return -1;
  const int c = kit_take_byte(t, t.line.port_index);
  return c >= 0 ? (c & 0xFF) : -1;
}

int line_read_char(Tarpon& t, int timeout_seconds) {
  if (line_closed(t)) return -1;
  // Zero or less means no time limit: only a byte or a lost carrier ends the wait.
  if (timeout_seconds <= 0) {
    for (;;) {
      if (!line_carrier_ok(t)) return -1;
      const int c = line_read_waiting(t);
      if (c >= 0) return c;
    }
  }
  int c = line_read_waiting(t);
  if (c >= 0) return c;
  set_timer_start(t);
  for (;;) {
    if (!line_carrier_ok(t)) return -1;
    c = line_read_waiting(t);
    if (c >= 0) return c;
    if (timer_expired(t, timeout_seconds)) return -1;
  }
}

// The limit covers the whole packet, not each byte, and is looked at only when no byte is waiting.
// The count may be short or 0, and the end byte is stored and counted.
int line_read_packet(Tarpon& t, std::uint8_t* buffer, int max_count, int timeout_seconds,
                     int end_of_line) {
  if (line_closed(t)) return -1;
  const bool timed = timeout_seconds > 0;
  if (timed) set_timer_start(t);
  int count = 0;
  // The test for 0 keeps the first pass from reading before the buffer.
  while (count < max_count && (count == 0 || buffer[count - 1] != end_of_line)) {
    const int c = line_read_waiting(t);
    if (c >= 0) {
      buffer[count++] = static_cast<std::uint8_t>(c);
    } else if ((timed && timer_expired(t, timeout_seconds)) || !line_carrier_ok(t)) {
      return count;
    }
  }
  return count;
}

int line_write(Tarpon& t, const std::uint8_t* buffer, int count) {
  if (line_closed(t)) return -1;
  line_flow_wait(t);
  // Success means queued, not sent. After a failure, earlier bytes of the block may already be
  // queued.
  const int result = kit_put_block(t, t.line.port_index, buffer, count);
  return result < 0 ? result : count;
}

int line_write_char(Tarpon& t, int byte) {
  if (line_closed(t)) return -1;
  line_flow_wait(t);
  return kit_put_byte(t, t.line.port_index, byte);
}

int line_flush_input(Tarpon& t) {
  if (line_closed(t)) return -1;
  if (!line_has_input(t)) return 0;
  for (;;) {
    while (line_read_waiting(t) >= 0) {
    }
    // Input counts as flushed only after a full quiet second; a byte that arrives sooner is
    // dropped and the draining starts again.
    if (line_read_char(t, kFlushQuietSeconds) < 0) return 0;
  }
}

void line_discard_output(Tarpon& t) {
  // A byte already handed to the UART still goes out.
  if (!line_closed(t)) kit_flush(t, t.line.port_index, kit_flush_transmit);
}

void line_abandon_output(Tarpon& t, int end_of_line) {
  // The kit judges by the last byte sent: if that was end_of_line, no packet is under way and the
  // whole queue goes.
  if (!line_closed(t)) kit_cut_transmit(t, t.line.port_index, end_of_line);
}

}  // namespace pctarpon
