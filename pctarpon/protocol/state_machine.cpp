#include "pctarpon/protocol/state_machine.h"

#include <cstring>

#include "pctarpon/files/file_store.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/negotiation.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/protocol/state_table.h"
#include "pctarpon/protocol/windows.h"
#include "pctarpon/screen/control_keys.h"
#include "pctarpon/screen/screen.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr int kRetryLimit = 10;  // consecutive failed reads before giving up

int text_length(const char* text) { return static_cast<int>(std::strlen(text)); }

bool either_cancel(const TransferSettings& s) { return s.cancel_file || s.cancel_batch; }

// Closes both files without a word on the screen: the transaction is over
// and its end has been shown already.
void close_files_quietly(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  const int quiet = s.quiet;
  s.quiet = 1;
  close_send_file(t);
  close_receive_file(t);
  s.quiet = quiet;
}

// After a file header has gone out (or its end of file was acknowledged):
// the attributes come next when both sides do them, else the data.
void enter_file_phase(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  if (s.attributes_agreed) {
    s.attribute_phase = 1;
    t.machine.state = send_attributes_wait;
  } else {
    t.machine.state = send_data_wait;
  }
}

void end_file_send(Tarpon& t) {
  send_eof(t);
  close_send_file(t);
  t.machine.state = send_eof_wait;
}

void receive_eof_and_ack(Tarpon& t) {
  send_ack(t);
  receive_eof(t);
  t.machine.state = recv_file_wait;
}

// Performs one action; false when it ends the transaction.
bool perform_action(Tarpon& t, int action) {
  TransferSettings& s = t.transfer_settings;
  ProtocolMachine& m = t.machine;
  char* const data = t.packets.data_field;
  switch (action) {
    case 1:  // start sending
      begin_transaction(t);
      if (!start_send(t)) return false;
      m.state = send_init_wait;
      return true;
    case 2:  // start receiving: a NAK for packet 0 invites the sender
      begin_transaction(t);
      sleep_seconds(t, 1);
      send_nak(t);
      m.state = recv_init_wait;
      return true;
    case 3:  // cancel
      send_error_packet(t, "User cancelled transaction");
      close_send_file(t);
      close_receive_file(t);
      return false;
    case 4:  // Send-Init received
      answer_send_init(t, data);
      s.check_type = s.check_type_agreed;
      m.state = recv_file_wait;
      return true;
    case 5:  // file header received
      if (!receive_file_header(t)) {
        send_error_packet(t, "Can't open file");
        return false;
      }
      send_ack(t);
      if (s.attributes_agreed) m.state = recv_attributes;
      else m.state = window_open(t) ? recv_window : recv_data;
      return true;
    case 6:  // end of batch received
      send_ack(t);
      batch_ended(t);
      sleep_seconds(t, 2);
      return false;
    case 7:  // attributes received
      if (receive_attributes(t, data)) {
        send_ack(t);
        return true;
      }
      send_error_packet(t, "Not enough disk space");
      close_receive_file(t);
      return false;
    case 8:  // first data packet after the header
      send_ack(t);
      decode_data(t, data, write_to_file);
      m.state = window_open(t) ? recv_window : recv_data;
      return true;
    case 9:  // end of file received
      receive_eof_and_ack(t);
      return true;
    case 10:  // end of file received while windowed
      if (!either_cancel(s)) window_flush(t);
      s.packet_number = s.received_seq;
      receive_eof_and_ack(t);
      return true;
    case 11:  // data received, not windowed; written even after a cancel request
      if (s.cancel_file) send_ack_data(t, "X");
      else if (s.cancel_batch) send_ack_data(t, "Z");
      else send_ack(t);
      decode_data(t, data, write_to_file);
      return true;
    case 12:  // data received while windowed
      if (either_cancel(s)) {
        s.packet_number = s.received_seq;
        send_ack_data(t, s.cancel_batch ? "Z" : "X");
        line_flush_input(t);
        sleep_seconds(t, 3);
        line_flush_input(t);
        return true;
      }
      if (!window_receive_data(t)) {
        abandon_transfer(t, "Protocol Error");
        return false;
      }
      return true;
    case 13:  // time-out or damaged packet while receiving windowed
      if (!window_receive_timeout(t)) {
        abandon_transfer(t, "Timed out.");
        return false;
      }
      return true;
    case 14:  // NAK while waiting for an ACK
      resend_last_packet(t);
      return true;
    case 15:  // ACK of Send-Init
      take_peer_params(t, data);
      s.check_type = s.check_type_agreed;
      if (!send_file_header(t)) {
        send_error_packet(t, "Can't open file");
        return false;
      }
      enter_file_phase(t);
      return true;
    case 16:  // ACK of the file header or of an attribute packet
      if (ack_requests_cancel(t, data)) end_file_send(t);
      else if (!send_attributes(t)) m.state = send_data_wait;
      return true;
    case 17:  // ACK while sending data, not windowed
      if (ack_requests_cancel(t, data) || !send_data(t)) end_file_send(t);
      else if (window_open(t)) m.state = send_window;
      return true;
    case 18:  // ACK while sending windowed
      if (!ack_requests_cancel(t, data) && window_take_ack(t)) return true;
      if (!either_cancel(s) && s.windowing_active) {
        m.state = send_window_drain;  // read to its end, but packets are unacknowledged
        return true;
      }
      // A cancelled file's end follows the ACK that asked for it. A file sent
      // and acknowledged to its end keeps the number of its last packet: the
      // ACK that completed the window may be one of an earlier packet sent
      // again, and the end of file must not go back behind what was sent.
      if (either_cancel(s)) s.packet_number = s.received_seq;
      line_discard_output(t);
      sleep_seconds(t, 2);
      line_flush_input(t);
      end_file_send(t);
      return true;
    case 19:  // NAK or time-out while sending windowed
      if (!window_take_nak(t)) {
        abandon_transfer(t, "Timed out.");
        return false;
      }
      return true;
    case 20:  // ACK while draining
      if (window_drain_ack(t)) end_file_send(t);
      return true;
    case 21:  // ACK of end of file
      if (!next_file(t)) {
        send_batch_end(t);
        m.state = send_batch_end_wait;
        return true;
      }
      if (!send_file_header(t)) {
        send_error_packet(t, "Can't open file");
        return false;
      }
      enter_file_phase(t);
      return true;
    case 22:  // ACK of end of batch: the transaction is complete
      return false;
    case 23:  // error packet received
      show_message(t, data);
      close_files_quietly(t);
      return false;
    case 24:  // any input without a rule
      send_nak(t);
      return true;
    default:
      return true;
  }
}

}  // namespace

void run_protocol(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  if (line_open(t, s.line_name.c_str()) < 0) {
    screen(t, show_error, 0, 0, "Can't open line");
    show_line_name_hint(t);
    return;
  }
  if (line_condition(t, s.line_speed, s.xon_xoff) < 0) {
    screen(t, show_error, 0, 0, "Can't condition line");
    return;
  }
  sleep_seconds(t, 1);
  protocol_machine(t);
  screen(t, show_transaction_end, 0, 0, "");
}

int protocol_machine(Tarpon& t) {
  for (;;) {
    const int input = next_event(t);
    const int action = table_action(t.machine.state, input);
    if (action < 1 || action > 24) continue;
    if (!perform_action(t, action)) return 0;
  }
}

int next_event(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  char* const data = t.packets.data_field;
  if (!s.windowing_active) s.retry_count = 0;
  while (s.retry_count <= kRetryLimit) {
    if (s.start_input != 0) {
      s.retry_count = 0;
      data[0] = '\0';
      const int input = static_cast<unsigned char>(s.start_input);
      s.start_input = 0;
      return input;
    }
    int length = 0;
    int sequence = -1;
    int type = read_packet(t, length, sequence, data);
    check_control_keys(t);
    if (s.windowing_active) {
      s.received_seq = sequence;
      if (type == 'T') {
        type = 'N';
        s.received_seq = first_open_slot(t);
      }
      // A damaged packet counts as a failed read, as a time-out does: a
      // line that brings nothing but noise would otherwise keep a windowed
      // transfer going for ever once the other side has gone.
      if (type == 'Q' || type == 'N') {
        ++s.retry_count;
        return 'N';
      }
      s.retry_count = 0;
      return type;
    }
    if (type == s.last_sent_type) {
      // Our own packet, echoed back by the line: read the next one instead.
      sequence = -1;
      type = read_packet(t, length, sequence, data);
    }
    if (type == 'E') return type;
    if (awaited_packet(t, type, sequence)) {
      s.retry_count = 0;
      s.received_seq = sequence;
      return type;
    }
    ++s.retry_count;
    resend_last_packet(t);
  }
  send_error_packet(t, "Other side timed out.");
  std::strcpy(data, "Timed out.");
  return 'E';
}

int awaited_packet(const Tarpon& t, int type, int number) {
  if (type == 'E') return 1;
  return number == t.transfer_settings.packet_number && type != 'T' && type != 'Q' && type != 'N';
}

void advance_packet_number(Tarpon& t) {
  int& number = t.transfer_settings.packet_number;
  number = (number + 1) % 64;
}

void send_ack(Tarpon& t) {
  send_packet(t, 'Y', t.transfer_settings.packet_number, 0, "");
  advance_packet_number(t);
}

void send_ack_data(Tarpon& t, const char* text) {
  send_packet(t, 'Y', t.transfer_settings.packet_number, text_length(text), text);
  advance_packet_number(t);
}

void send_nak(Tarpon& t) { send_packet(t, 'N', t.transfer_settings.packet_number, 0, ""); }

void send_error_packet(Tarpon& t, const char* text) {
  // The transaction ends with this packet: what is still queued for the line
  // (up to a full window, seconds at a low speed) is no longer wanted, and
  // would keep the error from the other side until the line is closed.
  line_abandon_output(t, add_parity(t, t.transfer_settings.send_eol));
  encode_string(t, text);
  const char* field = t.packets.data_field;
  send_packet(t, 'E', t.transfer_settings.packet_number, text_length(field), field);
  screen(t, show_transaction_end, 0, 0, "");
}

void abandon_transfer(Tarpon& t, const char* text) {
  show_message(t, text);
  send_error_packet(t, text);
  t.transfer_settings.cancel_file = 1;
  close_files_quietly(t);
}

int ack_requests_cancel(Tarpon& t, const char* data) {
  TransferSettings& s = t.transfer_settings;
  if (data[0] == 'X') s.cancel_file = 1;
  if (data[0] == 'Z') s.cancel_batch = 1;
  return either_cancel(s) ? 1 : 0;
}

void begin_transaction(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  s.check_type = 1;
  s.file_name.clear();
  s.cancel_file = 0;
  s.cancel_batch = 0;
  s.packet_number = 0;
  t.encoder.source_is_string = 0;  // the encoder reads the file again
  s.files_done = 0;
}

int start_send(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  t.file_packets.list_mode = s.file_count;
  if (s.file_count < 0) {
    s.file_count = expand_file_list(t, s.file_spec);
    if (s.file_count < 0) {
      screen(t, show_error, 0, 0, "Too many files");
      return 0;
    }
    if (s.file_count == 0) s.file_count = expand_file_list(t, name_to_upper(s.file_spec));
    if (s.file_count < 1) {
      screen(t, show_error, 0, 0, "File not found");
      return 0;
    }
    if (!next_file(t)) {
      screen(t, show_error, 0, 0, "No readable file to send");
      return 0;
    }
  } else if (!next_file(t)) {
    return 0;  // each unreadable name was shown as skipped
  }
  line_flush_input(t);
  build_init_params(t, t.packets.data_field);
  const char* field = t.packets.data_field;
  send_packet(t, 'S', s.packet_number, text_length(field), field);
  return 1;
}

}  // namespace pctarpon
