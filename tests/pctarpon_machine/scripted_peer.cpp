// Stand-ins for the parts the machine drives. Each does the least its part
// does that the machine relies on (packet numbers, last_sent_type, the
// cancel flags), and records the call.
#include "scripted_peer.h"

#include <cstring>
#include <stdexcept>

#include "pctarpon/tarpon.h"
#include "pctarpon/protocol/negotiation.h"
#include "pctarpon/screen/control_keys.h"

namespace pctarpon {

ScriptedPeer peer;

namespace {

void record(const std::string& entry) { peer.log.push_back(entry); }

// Reads the setting at the moment of the call, so the log shows whether it was on during the close
// and not just at the end.
std::string quiet_mark(Tarpon& t) { return t.transfer_settings.quiet ? " quiet" : ""; }

void send_with_next_number(Tarpon& t, int type, const char* data) {
  // The number advances before the packet goes out, so the header after S0 is F1. send_packet
  // itself leaves the number alone, which lets ACKs and NAKs name any packet.
  advance_packet_number(t);
  send_packet(t, type, t.transfer_settings.packet_number, static_cast<int>(std::strlen(data)), data);
}

}  // namespace

// Packets.
void send_packet(Tarpon& t, int type, int number, int length, const char* data) {
  // Type 'Y', number 3 and data "X" give "Y3:X"; without data the entry is just "Y3". The cast
  // matters, because an int cannot be joined to a string.
  std::string entry = static_cast<char>(type) + std::to_string(number);
  if (length > 0) entry += ":" + std::string(data, static_cast<size_t>(length));
  record(entry);
  t.transfer_settings.last_sent_type = type;
}

int read_packet(Tarpon&, int& length, int& sequence, char* data) {
  // Counts the call before testing it, so with the default limit the 201st read throws and a
  // machine that loops fails its test.
  if (++peer.reads > peer.read_limit) throw std::runtime_error("the machine reads without end");
  // An unscripted time-out leaves sequence as the caller had it; only the data and length are
  // emptied.
  if (peer.incoming.empty()) {
    data[0] = '\0';
    length = 0;
    return 'T';
  }
  // A copy, because pop_front destroys the queued packet before its fields are used.
  const ScriptedPacket p = peer.incoming.front();
  peer.incoming.pop_front();
  std::strcpy(data, p.data.c_str());
  length = static_cast<int>(p.data.size());
  sequence = p.sequence;
  return p.type;
}

void resend_last_packet(Tarpon&) { record("resend"); }
int add_parity(const Tarpon&, int c) { return c; }

// Negotiation.
int build_init_params(Tarpon&, char* buffer) {
  std::strcpy(buffer, "params");
  return 6;
}

void take_peer_params(Tarpon& t, const char* field) {
  record(std::string("take_peer_params:") + field);
  t.transfer_settings.attributes_agreed = peer.peer_does_attributes;
  // Fixed at 2 whatever the field says. Tests then look for 2 in check_type to see that the agreed
  // value was put to use.
  t.transfer_settings.check_type_agreed = 2;
}

void answer_send_init(Tarpon& t, const char* field) {
  // The parameters are taken before the ACK is sent, and the tests expect the log in that order.
  take_peer_params(t, field);
  send_ack_data(t, "params");
}

// Encoding.
void encode_string(Tarpon& t, const char* text) { std::strcpy(t.packets.data_field, text); }

int decode_data(Tarpon&, const char* field, CharWriter) {
  // Only the call is recorded: the writer is ignored and no decoded byte goes anywhere.
  record(std::string("decode:") + field);
  return 0;
}

int write_to_file(Tarpon&, int) { return 0; }

// File packets.
int next_file(Tarpon&) {
  // Running out of scripted answers means no further file, so a test lists just the files it wants
  // sent.
  if (peer.next_file_results.empty()) return 0;
  const int result = peer.next_file_results.front();
  peer.next_file_results.pop_front();
  return result;
}

int send_file_header(Tarpon& t) {
  if (!peer.file_header_result) return 0;
  send_with_next_number(t, 'F', "name");
  return 1;
}

int send_attributes(Tarpon& t) {
  // The packet goes out before the answer is looked up, so even a final 0 has sent one.
  send_with_next_number(t, 'A', "attributes");
  if (peer.send_attributes_results.empty()) return 0;
  const int result = peer.send_attributes_results.front();
  peer.send_attributes_results.pop_front();
  return result;
}

int send_data(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  // A cancel looks like the end of the data and uses up none of the scripted packets, so the end
  // of file comes next.
  if (s.cancel_file || s.cancel_batch || peer.data_packets == 0) return 0;
  --peer.data_packets;
  send_with_next_number(t, 'D', "data");
  return 1;
}

void send_eof(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  // The "D" tells the receiver to discard the file. It depends on the cancel flags, so this has to
  // run before close_send_file clears cancel_file.
  send_with_next_number(t, 'Z', s.cancel_file || s.cancel_batch ? "D" : "");
}

void send_batch_end(Tarpon& t) {
  send_with_next_number(t, 'B', "");
  t.transfer_settings.cancel_file = 0;
  t.transfer_settings.cancel_batch = 0;
}

void close_send_file(Tarpon& t) {
  record("close_send" + quiet_mark(t));
  t.transfer_settings.windowing_active = 0;
  // cancel_batch is left set on purpose of order: it has to outlast the file and is cleared by
  // send_batch_end.
  t.transfer_settings.cancel_file = 0;
}

int receive_file_header(Tarpon&) {
  record("receive_file_header");
  return peer.file_header_result;
}

int receive_attributes(Tarpon&, const char* field) {
  record(std::string("receive_attributes:") + field);
  return peer.attributes_result;
}

void receive_eof(Tarpon& t) {
  record("receive_eof");
  // One call therefore leaves two log entries, "receive_eof" and then "close_receive".
  close_receive_file(t);
}

void batch_ended(Tarpon& t) {
  record("batch_ended");
  t.transfer_settings.cancel_file = 0;
  t.transfer_settings.cancel_batch = 0;
}

void close_receive_file(Tarpon& t) {
  record("close_receive" + quiet_mark(t));
  t.transfer_settings.windowing_active = 0;
  t.transfer_settings.cancel_file = 0;
}

// Windows.
int first_open_slot(Tarpon&) { return peer.first_open_slot; }

int window_open(Tarpon& t) {
  record("window_open");
  // Windowing goes on only when the test scripts a nonzero result; with the default 0 the transfer
  // stays at one packet at a time.
  if (peer.window_open_result) t.transfer_settings.windowing_active = 1;
  return peer.window_open_result;
}

namespace {
int window_call(Tarpon& t, const char* name) {
  // The logged number is received_seq as it stands at the call, which shows the slot that the
  // machine chose for a time-out.
  record(std::string(name) + ":" + std::to_string(t.transfer_settings.received_seq));
  return peer.window_result;
}
}  // namespace

int window_receive_data(Tarpon& t) { return window_call(t, "window_receive_data"); }
// The scripted result is dropped, so window_result cannot make a flush fail.
void window_flush(Tarpon& t) { window_call(t, "window_flush"); }
int window_receive_timeout(Tarpon& t) { return window_call(t, "window_receive_timeout"); }
int window_take_ack(Tarpon& t) { return window_call(t, "window_take_ack"); }
int window_take_nak(Tarpon& t) { return window_call(t, "window_take_nak"); }
int window_drain_ack(Tarpon& t) { return window_call(t, "window_drain_ack"); }

// Line.
int line_open(Tarpon&, const char*) { return 0; }
int line_condition(Tarpon&, int, int) { return 0; }
int line_flush_input(Tarpon&) {
  record("flush");
  return 0;
}
void line_discard_output(Tarpon&) { record("discard_output"); }
// Leaves no log entry, so a call to it does not show in the expected lists.
void line_abandon_output(Tarpon&, int) {}

// Files. No file is ever opened here.
FileStore::~FileStore() = default;

int expand_file_list(Tarpon&, const std::string& pattern) {
  // Records the pattern exactly as given, so a second try in upper case appears as its own entry.
  record("expand:" + pattern);
  if (peer.expand_results.empty()) return 0;
  const int result = peer.expand_results.front();
  peer.expand_results.pop_front();
  return result;
}

std::string name_to_upper(const std::string& name) {
  std::string upper = name;
  // Changes only a to z, so "*.txt" becomes "*.TXT" and the result does not depend on the locale.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Control keys.
void check_control_keys(Tarpon& t) {
  // The hook is empty unless a test sets it, and calling an empty std::function would throw.
  if (peer.on_key_poll) peer.on_key_poll(t);
}

}  // namespace pctarpon
