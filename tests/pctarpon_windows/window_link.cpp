// Stand-ins for what the window operations call: they keep the packet
// numbers and the outgoing packet as the real parts do, record each packet,
// and carry it to the other side.
#include "window_link.h"

#include <cstring>
#include <map>

#include "pctarpon/line/line_driver.h"
#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/protocol/windows.h"
#include "pctarpon/screen/screen.h"

namespace pctarpon {

namespace {

std::map<const Tarpon*, Side*> sides;

Side& side_of(const Tarpon& t) { return *sides.at(&t); }

std::string packet_name(char type, int seq) { return type + std::to_string(seq); }

// The outgoing packet in a form line_write can read back: type, number, data.
void build_outgoing(Tarpon& t, const LinkPacket& p) {
  PacketBuffers& b = t.packets;
  b.outgoing_packet[0] = static_cast<std::uint8_t>(p.type);
  b.outgoing_packet[1] = static_cast<std::uint8_t>(p.seq + 32);
  std::memcpy(b.outgoing_packet + 2, p.data.data(), p.data.size());
  b.outgoing_length = static_cast<int>(p.data.size()) + 2;
}

}  // namespace

Side::Side() { sides[&t] = this; }
Side::~Side() { sides.erase(&t); }

void Side::send(const LinkPacket& p) {
  if (other != nullptr && !(lose && lose(p))) other->inbox.push_back(p);
}

void Sender::start(int packet_number, int window_size) {
  TransferSettings& s = side.t.transfer_settings;
  s.windowing_agreed = 1;
  s.window_size = window_size;
  s.packet_number = packet_number;
  side.t.machine.state = send_data_wait;
  send_data(side.t);
  window_open(side.t);
  side.t.machine.state = send_window;
}

Outcome Sender::take(const LinkPacket& p) {
  Tarpon& t = side.t;
  TransferSettings& s = t.transfer_settings;
  s.received_seq = p.type == 'T' ? first_open_slot(t) : p.seq;
  if (p.type != 'Y') return window_take_nak(t) ? Outcome::go_on : Outcome::failed;
  if (draining) return window_drain_ack(t) ? Outcome::end_of_file : Outcome::go_on;
  if (window_take_ack(t)) return Outcome::go_on;
  if (s.cancel_file || s.cancel_batch || !s.windowing_active) return Outcome::end_of_file;
  draining = true;
  return Outcome::drain;
}

void Receiver::start(int packet_number, int window_size) {
  TransferSettings& s = side.t.transfer_settings;
  s.windowing_agreed = 1;
  s.window_size = window_size;
  s.packet_number = packet_number;
  side.t.machine.state = recv_file_wait;
  window_open(side.t);
  side.t.machine.state = recv_window;
}

Outcome Receiver::take(const LinkPacket& p) {
  Tarpon& t = side.t;
  TransferSettings& s = t.transfer_settings;
  switch (p.type) {
    case 'D':
      s.received_seq = p.seq;
      std::strcpy(t.packets.data_field, p.data.c_str());
      return window_receive_data(t) ? Outcome::go_on : Outcome::failed;
    case 'Z':
      window_flush(t);
      return Outcome::end_of_file;
    default:
      s.received_seq = p.type == 'T' ? first_open_slot(t) : p.seq;
      return window_receive_timeout(t) ? Outcome::go_on : Outcome::failed;
  }
}

// Packet helpers.
void advance_packet_number(Tarpon& t) {
  int& number = t.transfer_settings.packet_number;
  number = (number + 1) % 64;
}

void send_ack(Tarpon& t) {
  Side& side = side_of(t);
  const int n = t.transfer_settings.packet_number;
  side.log.push_back(packet_name('Y', n));
  side.send({'Y', n, ""});
  advance_packet_number(t);
}

void send_nak(Tarpon& t) {
  Side& side = side_of(t);
  const int n = t.transfer_settings.packet_number;
  side.log.push_back(packet_name('N', n));
  side.send({'N', n, ""});
}

// File packets.
int send_data(Tarpon& t) {
  Side& side = side_of(t);
  const TransferSettings& s = t.transfer_settings;
  if (s.cancel_file || s.cancel_batch || side.next_chunk == side.chunks.size()) return 0;
  advance_packet_number(t);
  const LinkPacket p{'D', s.packet_number, side.chunks[side.next_chunk++]};
  build_outgoing(t, p);
  side.log.push_back(packet_name('D', p.seq));
  side.send(p);
  return 1;
}

// Encoding: the field is written as it stands.
int decode_data(Tarpon& t, const char* field, CharWriter) {
  Side& side = side_of(t);
  side.log.push_back(std::string("w") + field);
  side.written += field;
  return 0;
}

int write_to_file(Tarpon&, int) { return 0; }

// Line.
int line_write(Tarpon& t, const std::uint8_t* buffer, int count) {
  Side& side = side_of(t);
  const LinkPacket p{static_cast<char>(buffer[0]), buffer[1] - 32,
                     std::string(reinterpret_cast<const char*>(buffer) + 2,
                                 static_cast<size_t>(count - 2))};
  side.log.push_back(packet_name('%', p.seq));
  side.send(p);
  return count;
}

// Input scripted to wait after a data packet is read with the next event.
int line_has_input(Tarpon& t) {
  Side& side = side_of(t);
  return !side.inbox.empty() || side.input_after_sending.erase(t.transfer_settings.packet_number) > 0;
}

// Screen: the resend marks are recorded through line_write already.
void screen(Tarpon&, int, char, std::int64_t, const char*) {}

// Files. No file is ever opened here.
FileStore::~FileStore() = default;

}  // namespace pctarpon
