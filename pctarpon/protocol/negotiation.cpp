// The Send-Init exchange: this side's eleven-character parameter field, and
// the other side's field read into the negotiated settings. Nothing the other
// side sends is refused; what is missing takes its default and what is out of
// range is replaced, so any field, however short or strange, gives settings
// the rest of the engine can run with.
#include "pctarpon/protocol/negotiation.h"

#include <cstring>

#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {
namespace {

constexpr int kFieldLength = 11;
constexpr int kDefaultMaxLength = 90;
constexpr int kDefaultTimeout = 7;
constexpr int kDefaultEol = 13;
constexpr int kAttributesBit = 8;
constexpr int kWindowsBit = 4;

char printable_char(int n) { return static_cast<char>(printable(n)); }

// A character that may serve as an 8th-bit or repeat prefix. `?` is left out
// although it is printable: the control prefix followed by `?` stands for DEL,
// so a `?` prefix could not be sent as itself.
bool is_prefix_char(int c) { return (c >= 33 && c <= 62) || (c >= 97 && c <= 126); }

}  // namespace

int build_init_params(Tarpon& t, char* buffer) {
  const TransferSettings& s = t.transfer_settings;
  // QBIN names the prefix this side will use (echoing one the other side
  // chose), asks for `&` when parity leaves no 8th bit, and otherwise only
  // agrees. Asking never turns prefixing on by itself: as receiver this side
  // has read the sender's answer already, and a sender that did not agree
  // would not prefix.
  char qbin = 'Y';
  if (s.binary_prefixing) {
    qbin = static_cast<char>(s.binary_prefix);
  } else if (s.parity != 0) {
    qbin = '&';
  }
  buffer[0] = printable_char(s.my_max_length);
  buffer[1] = printable_char(s.my_timeout);
  buffer[2] = printable_char(s.my_pad_count);
  buffer[3] = static_cast<char>(s.my_pad_char ^ 64);
  buffer[4] = printable_char(s.my_eol);
  buffer[5] = s.my_control_prefix;
  buffer[6] = qbin;
  buffer[7] = static_cast<char>('0' + s.check_type_agreed);
  buffer[8] = '~';
  buffer[9] = printable_char(s.my_capabilities);
  buffer[10] = printable_char(s.max_window);
  buffer[kFieldLength] = 0;
  return kFieldLength;
}

void take_peer_params(Tarpon& t, const char* field) {
  TransferSettings& s = t.transfer_settings;
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  const size_t length = strnlen(field, PacketBuffers::kDataFieldSize);
  // Position p (1-based) is present when the field reaches it.
  auto at = [&](size_t p) { return p <= length ? int{bytes[p - 1]} : -1; };
  int c = 0;

  s.send_max_length = kDefaultMaxLength;
  if ((c = at(1)) >= 0 && value_of(c) >= 10 && value_of(c) <= 90) s.send_max_length = value_of(c);

  // A TIME of 0 would make every read wait for ever, with the control keys
  // unread until a packet comes; it takes the default like a missing one.
  s.peer_timeout = kDefaultTimeout;
  if ((c = at(2)) >= 0 && value_of(c) >= 1 && value_of(c) <= 94) s.peer_timeout = value_of(c);

  s.send_pad_count = 0;
  if ((c = at(3)) >= 0 && value_of(c) >= 0 && value_of(c) <= 94) s.send_pad_count = value_of(c);

  s.send_pad_char = 0;
  if ((c = at(4)) >= 0) s.send_pad_char = static_cast<char>(c ^ 64);

  s.send_eol = kDefaultEol;
  if ((c = at(5)) >= 0 && value_of(c) >= 2 && value_of(c) <= 31) {
    s.send_eol = static_cast<char>(value_of(c));
  }

  s.peer_control_prefix = '#';
  if ((c = at(6)) >= 0) s.peer_control_prefix = static_cast<char>(c);

  if ((c = at(7)) < 0) {
    s.binary_prefixing = 0;
  } else {
    s.binary_prefix = c;
    if (is_prefix_char(c)) {
      s.binary_prefixing = 1;
    } else if (c == 'Y' && (s.parity != 0 || s.binary_prefixing)) {
      s.binary_prefixing = 1;
      s.binary_prefix = '&';
    } else {
      s.binary_prefixing = 0;
    }
  }

  s.check_type_offered = 1;
  if ((c = at(8)) >= '1' && c <= '3') s.check_type_offered = c - '0';
  s.check_type_agreed = s.check_type_offered;

  s.repeat_prefixing = 0;
  if ((c = at(9)) >= 0) {
    s.repeat_prefix = c;
    s.repeat_prefixing = is_prefix_char(c) ? 1 : 0;
  }
  // A prefix that a control prefix, or the other prefix, could be taken for
  // would make fields that cannot be read back unambiguously: it is not used.
  auto is_control_prefix = [&](int p) {
    return p == static_cast<unsigned char>(s.my_control_prefix) ||
           p == static_cast<unsigned char>(s.peer_control_prefix);
  };
  if (s.binary_prefixing && is_control_prefix(s.binary_prefix)) s.binary_prefixing = 0;
  if (s.repeat_prefixing && (is_control_prefix(s.repeat_prefix) ||
                             (s.binary_prefixing && s.repeat_prefix == s.binary_prefix))) {
    s.repeat_prefixing = 0;
  }

  s.attributes_agreed = 0;
  s.windowing_agreed = 0;
  if ((c = at(10)) >= 0) {
    const int caps = value_of(c) & s.my_capabilities;
    if (caps & kAttributesBit) s.attributes_agreed = 1;
    if (caps & kWindowsBit) s.windowing_agreed = 1;
  }

  // Only one capabilities character is read: the next is the window size,
  // whatever the continuation bit of the first says.
  const int w = (c = at(11)) >= 0 ? value_of(c) : 0;
  if (w > s.max_window) {
    s.window_size = s.max_window;
  } else if (w <= 0) {
    s.window_size = 0;
  } else {
    s.window_size = w;
  }
  if (s.window_size <= 0) s.windowing_agreed = 0;  // a window of 0 is no window
}

void answer_send_init(Tarpon& t, const char* field) {
  take_peer_params(t, field);
  build_init_params(t, t.packets.data_field);
  send_ack_data(t, t.packets.data_field);
}

}  // namespace pctarpon
