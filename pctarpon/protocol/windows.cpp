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
}

void resend_slot(Tarpon& t, int n) {
  Window& w = t.window;
  line_write(t, w.slot_packet[n], w.slot_length[n]);
  screen(t, show_packet, '%', n, slot_text(w, n));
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

// Sending: an ACK for the number just below the window is the receiver
// asking again for the window's first packet. A receiver takes a file's
// first data packet before it opens its own window, and until it has that
// packet it answers everything by repeating the ACK of the packet before;
// while it waits for a quiet line to repeat it, it discards what arrives, so
// the resends of this side's time-outs, which come just then, would never
// reach it. The packet goes out at once instead, within its usual limit.
void answer_repeated_ack(Tarpon& t, int r) {
  Window& w = t.window;
  const int first = w.window_low;
  if (r != previous_number(first) || w.slot_tries[first] == 0 || w.slot_tries[first] > kTriesLimit) return;
  ++w.slot_tries[first];
  resend_slot(t, first);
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
  // A sender opens its window on the data packet it has just sent.
  if (t.machine.state == send_data_wait) store_sent_packet(t);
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
    // The packet just below the window is written already, but its ACK may
    // have been lost: a file's first data packet is taken before the window
    // opens, and a sender whose window starts with it waits for that ACK.
    // Older packets, and numbers beyond any sender's reach, are ignored.
    if (r == previous_number(w.window_low)) {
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
  answer_repeated_ack(t, r);
  if (in_window(r, w.window_low, s.packet_number)) w.slot_done[r] = 1;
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
  int r = s.received_seq;
  // A NAK for the number just past the last packet sent comes from a
  // receiver that holds every packet sent: the ACK of the lowest one still
  // unacknowledged was lost. Sending that packet again brings the ACK back;
  // with nothing new to send, both sides would otherwise NAK until they gave up.
  if (r == next_number(s.packet_number) && w.slot_tries[w.window_low] != 0) r = w.window_low;
  if (in_window(r, w.window_low, s.packet_number) && w.slot_tries[r] != 0) {
    if (w.slot_tries[r]++ > kTriesLimit) return 0;
    resend_slot(t, r);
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
  answer_repeated_ack(t, r);
  if (in_window(r, w.window_low, w.window_high)) w.slot_done[r] = 1;
  while (w.slot_done[w.window_low]) {
    if (w.window_low == s.packet_number) return 1;  // the last data packet
    w.slot_done[w.window_low] = 0;
    w.window_low = next_number(w.window_low);
  }
  return 0;
}

}  // namespace pctarpon
