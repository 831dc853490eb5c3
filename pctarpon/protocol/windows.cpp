#include "pctarpon/protocol/windows.h"

#include <cstring>

#include "pctarpon/line/line_driver.h"
#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/screen/screen.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr int kTriesLimit = 10;  // a packet asked for again after this many tries fails

int next_number(int n) { return (n + 1) % Window::kSlots; }
int previous_number(int n) { return (n + Window::kSlots - 1) % Window::kSlots; }
int add_numbers(int a, int b) { return (a + b) % Window::kSlots; }

const char* slot_text(const Window& w, int n) {
  return reinterpret_cast<const char*>(w.slot_packet[n]);
}

// Sending: keeps the packet send_packet has just built in its slot for resending.
void store_sent_packet(Tarpon& t) {
  Window& w = t.window;
  const int n = t.transfer_settings.packet_number;
  const int length = t.packets.outgoing_length;
  std::memcpy(w.slot_packet[n], t.packets.outgoing_packet, static_cast<size_t>(length));
  w.slot_packet[n][length] = 0;
  w.slot_length[n] = length;
  w.slot_done[n] = 0;
  w.slot_tries[n] = 1;
}

// Receiving: holds the data field just read, still encoded, under its number.
void store_received_field(Tarpon& t, int n) {
  Window& w = t.window;
  size_t length = std::strlen(t.packets.data_field);
  if (length > Window::kSlotSize - 1) length = Window::kSlotSize - 1;
  std::memcpy(w.slot_packet[n], t.packets.data_field, length);
  w.slot_packet[n][length] = 0;
  w.slot_length[n] = static_cast<int>(length);
}

// Receiving: writes the data held at the lower edge and moves the edge up.
void write_lowest(Tarpon& t) {
  Window& w = t.window;
  decode_data(t, slot_text(w, w.window_low), write_to_file);
  w.slot_done[w.window_low] = 0;
  w.window_low = next_number(w.window_low);
  w.written_before_open = -1;
}

// Sending: the packet the other side asks for goes out again, unless it has
// not been sent; 0 when it has been asked for too often.
int send_again(Tarpon& t, int n) {
  Window& w = t.window;
  if (w.slot_tries[n] == 0) return 1;
  if (w.slot_tries[n]++ > kTriesLimit) return 0;
  line_write(t, w.slot_packet[n], w.slot_length[n]);
  screen(t, show_packet, '%', n, slot_text(w, n));
  return 1;
}

// Sending: an ACK again for the packet before the window comes from a
// receiver that has not started its window and still waits for the lowest
// packet (its first copy was lost), so that goes out again. Past the limit it
// is left to the next NAK or time-out, which then ends the transfer.
void answer_ack_before_window(Tarpon& t, int r) {
  Window& w = t.window;
  if (r == previous_number(w.window_low)) send_again(t, w.window_low);
}

// Sending: the next data packet into its slot; 0 when the file has ended
// (or was cancelled) and nothing was sent.
int send_into_window(Tarpon& t) {
  if (!send_data(t)) return 0;
  store_sent_packet(t);
  return 1;
}

bool window_full(const Tarpon& t) {
  return t.transfer_settings.packet_number == t.window.window_high;
}

}  // namespace

int in_window(int x, int lower, int upper) {
  if (x < 0 || x >= Window::kSlots) return 0;
  if (lower <= upper) return lower <= x && x <= upper ? 1 : 0;
  return x >= lower || x <= upper ? 1 : 0;
}

int first_open_slot(Tarpon& t) {
  const Window& w = t.window;
  for (int n = w.window_low;; n = next_number(n)) {
    if (!w.slot_done[n]) return n;
    if (n == w.window_high) return next_number(n);
  }
}

int window_open(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  Window& w = t.window;
  if (!s.windowing_agreed || s.window_size == 0) return 0;
  s.windowing_active = 1;
  for (int n = 0; n < Window::kSlots; ++n) {
    w.slot_done[n] = 0;
    w.slot_tries[n] = 0;
    w.slot_packet[n][0] = 0;
    w.slot_length[n] = 0;
  }
  w.window_low = s.packet_number;
  w.window_high = add_numbers(s.packet_number, s.window_size - 1);
  // A sender opens its window on the data packet it has just sent; a
  // receiver after the first data packet has written that one already.
  if (t.machine.state == send_data_wait) store_sent_packet(t);
  w.written_before_open =
      t.machine.state == recv_attributes ? previous_number(s.packet_number) : -1;
  return 1;
}

int window_receive_data(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  Window& w = t.window;
  const int r = s.received_seq;
  const int reach = add_numbers(w.window_low, 2 * s.window_size - 1);
  if (in_window(r, w.window_low, w.window_high)) {
    s.packet_number = r;
    w.slot_done[r] = 1;
    w.slot_tries[r] = 0;
    send_ack(t);
    store_received_field(t, r);
    return 1;
  }
  if (!in_window(r, w.window_high, reach)) {
    // Old, or beyond any sender's reach: ignored. But the packet written just
    // before the window opened comes again when its ACK was lost, and the
    // sender cannot move on without one.
    if (r == w.written_before_open) {
      s.packet_number = r;
      send_ack(t);
    }
    return 1;
  }

  // The sender has moved past this window: take the packet and slide up to it.
  s.packet_number = r;
  send_ack(t);
  store_received_field(t, r);
  w.slot_done[r] = 1;
  w.slot_tries[r] = 0;  // its NAKs are answered; a later use of the number starts afresh
  for (;;) {
    if (!w.slot_done[w.window_low]) return 0;  // a packet the window must pass is missing
    write_lowest(t);
    w.window_high = next_number(w.window_high);
    if (w.window_high == r) return 1;
    // Taken into the window without having arrived: ask for it.
    s.packet_number = w.window_high;
    send_nak(t);
    w.slot_done[w.window_high] = 0;
    w.slot_tries[w.window_high] = 1;
  }
}

void window_flush(Tarpon& t) {
  Window& w = t.window;
  while (w.slot_done[w.window_low]) write_lowest(t);
}

int window_receive_timeout(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  Window& w = t.window;
  const int r = s.received_seq;
  if (in_window(r, w.window_low, next_number(w.window_high)) && !w.slot_done[r]) {
    s.packet_number = r;
    if (w.slot_tries[r]++ > kTriesLimit) return 0;
  } else {
    s.packet_number = first_open_slot(t);
  }
  send_nak(t);
  return 1;
}

int window_take_ack(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  Window& w = t.window;
  const int r = s.received_seq;
  if (in_window(r, w.window_low, s.packet_number)) w.slot_done[r] = 1;
  answer_ack_before_window(t, r);
  while (w.slot_done[w.window_low]) {
    w.slot_tries[w.window_low] = 0;
    w.slot_done[w.window_low] = 0;
    w.window_low = next_number(w.window_low);
    w.window_high = next_number(w.window_high);
  }
  for (;;) {
    if (s.cancel_file || s.cancel_batch) return 0;
    if (window_full(t)) return 1;
    if (!send_into_window(t)) {
      if (w.slot_tries[w.window_low] == 0) s.windowing_active = 0;  // all sent is acknowledged
      return 0;
    }
    if (line_has_input(t)) return 1;  // take the waiting ACKs before sending more
  }
}

int window_take_nak(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  Window& w = t.window;
  const int r = s.received_seq;
  if (r == next_number(s.packet_number)) {
    // A NAK for the number just past the last packet sent comes from a
    // receiver that holds every packet sent: the ACKs of those still
    // unacknowledged were lost. Sending them again brings the ACKs back; with
    // nothing new to send, both sides would otherwise NAK until they gave up.
    for (int n = w.window_low; n != r; n = next_number(n))
      if (!w.slot_done[n] && !send_again(t, n)) return 0;
  } else if (in_window(r, w.window_low, s.packet_number) && !send_again(t, r)) {
    return 0;
  }
  for (;;) {
    if (line_has_input(t)) return 1;
    if (window_full(t)) return 1;
    if (!send_into_window(t)) return 1;
  }
}

int window_drain_ack(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  Window& w = t.window;
  const int r = s.received_seq;
  if (in_window(r, w.window_low, w.window_high)) w.slot_done[r] = 1;
  answer_ack_before_window(t, r);
  while (w.slot_done[w.window_low]) {
    if (w.window_low == s.packet_number) return 1;  // the last data packet
    w.slot_done[w.window_low] = 0;
    w.window_low = next_number(w.window_low);
  }
  return 0;
}

}  // namespace pctarpon
