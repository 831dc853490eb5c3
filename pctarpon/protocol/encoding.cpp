// Data fields in their printable form. Sending fills data_field in place from
// the current source (the file being sent, or a string), carrying a group
// that does not fit over to the next field; receiving turns a field back into
// bytes for a character writer.
//
// How small a field can get. The other side's MAXL bounds LEN, which counts
// the data, the block check and two more characters, so a data field of up to
// limit + 1 characters is accepted when the limit is MAXL - check - 3. With
// the smallest MAXL (10) and check type 3 the limit is 4, while a group can be
// 5 characters (repeat count, 8th-bit and control prefix) or 6 (a pair of
// equal bytes, each needing both prefixes). An empty field means the end of
// the source, so a group is never left out of a field for lack of room:
//  - a group that does not fit into an empty field goes out alone, past the
//    limit;
//  - a pair of equal bytes that is longer than the limit goes out as a
//    counted group of two (5 characters) instead of two 3-character copies;
//  - a carried-over group that already fills the field goes out alone.
// Every group then has at most max(limit, 5) characters, which is at most
// limit + 1 for every limit a negotiated MAXL gives (4 and up), so no packet
// is longer than the other side accepts and nothing is dropped.
#include "pctarpon/protocol/encoding.h"

#include <cstring>
#include <string>

#include "pctarpon/protocol/packets.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {
namespace {

constexpr int kMaxRun = 94;  // the largest count a printable character holds
// The lookahead between fills of a source already begun: anything but the
// new-source mark, which the end of the source (-1) would otherwise look like.
constexpr int kSourceBegun = -2;
constexpr int kFieldRoom = PacketBuffers::kDataFieldSize - Encoder::kMaxGroup - 1;


void emit(Tarpon& t, int c) {
  t.packets.data_field[t.encoder.field_length++] = static_cast<char>(c);
}

// The prefixes and the character for one byte, without a repeat count:
// at most 3 characters into `out`; returns how many.
int plain_form(const TransferSettings& s, int b, char* out) {
  int n = 0;
  if (s.binary_prefixing && (b & 0x80) != 0) {
    out[n++] = static_cast<char>(s.binary_prefix);
    b &= 0x7F;
  }
  const int low = b & 0x7F;
  const int control_prefix = static_cast<unsigned char>(s.my_control_prefix);
  if (low < 32 || low == 127) {
    out[n++] = static_cast<char>(control_prefix);
    b ^= 64;
  } else if (low == control_prefix || (s.repeat_prefixing && low == s.repeat_prefix) ||
             (s.binary_prefixing && low == s.binary_prefix)) {
    out[n++] = static_cast<char>(control_prefix);
  }
  out[n++] = static_cast<char>(b);
  return n;
}

void emit_plain(Tarpon& t, const char* form, int n) {
  for (int i = 0; i < n; ++i) emit(t, static_cast<unsigned char>(form[i]));
}

void emit_count(Tarpon& t, int count) {
  emit(t, t.transfer_settings.repeat_prefix);
  emit(t, printable(count));
}

}  // namespace

void encode_char(Tarpon& t, int byte) {
  Encoder& e = t.encoder;
  const TransferSettings& s = t.transfer_settings;
  char form[3];
  const int n = plain_form(s, byte, form);
  if (s.repeat_prefixing) {
    if (byte == e.lookahead) {
      if (++e.repeat_count < kMaxRun) return;  // only counted so far
      emit_count(t, kMaxRun);
      e.repeat_count = 0;
    } else if (e.repeat_count == 1) {
      e.repeat_count = 0;
      if (2 * n > e.field_limit) {
        emit_count(t, 2);  // the pair could never fit as two copies
      } else {
        emit_plain(t, form, n);
      }
    } else if (e.repeat_count > 1) {
      emit_count(t, e.repeat_count + 1);
      e.repeat_count = 0;
    }
  }
  emit_plain(t, form, n);
  t.packets.data_field[e.field_length] = 0;
}

int fill_data_field(Tarpon& t, int limit) {
  Encoder& e = t.encoder;
  char* field = t.packets.data_field;
  // Whatever a caller asks, a field and one group past it stay in data_field.
  e.field_limit = limit < 1 ? 1 : (limit > kFieldRoom ? kFieldRoom : limit);

  if (e.lookahead == Encoder::kNewSource) {
    e.pending_line_feed = 0;  // a line end owed by the previous source is not ours
    e.leftover[0] = 0;
    e.current_char = next_source_char(t);
    e.lookahead = kSourceBegun;
  }
  e.field_length = static_cast<int>(std::strlen(e.leftover));
  std::memcpy(field, e.leftover, static_cast<size_t>(e.field_length) + 1);
  e.leftover[0] = 0;
  e.repeat_count = 0;
  // A carried group that fills the field goes alone: counting the start of a
  // run here would lose the count when the field is cut.
  if (e.field_length >= e.field_limit) return e.field_length;

  for (;;) {
    if (e.current_char < 0) return e.field_length;
    e.lookahead = next_source_char(t);
    e.group_start = e.field_length;
    encode_char(t, e.current_char);
    e.current_char = e.lookahead;
    e.lookahead = kSourceBegun;
    if (e.field_length <= e.field_limit) {
      if (e.field_length == e.field_limit) return e.field_length;
      continue;
    }
    if (e.group_start == 0) return e.field_length;  // alone: sent past the limit
    std::strcpy(e.leftover, field + e.group_start);
    field[e.group_start] = 0;
    e.field_length = e.group_start;
    return e.field_length;
  }
}

int next_source_char(Tarpon& t) {
  Encoder& e = t.encoder;
  TransferSettings& s = t.transfer_settings;
  if (e.pending_line_feed) {
    e.pending_line_feed = 0;
    return 10;
  }
  int byte = 0;
  if (e.source_is_string) {
    if (e.string_position == nullptr || *e.string_position == 0) return -1;
    byte = static_cast<unsigned char>(*e.string_position++);
  } else {
    if (file_read_char(t, 2, byte) < 0) return -1;
    byte &= 0xFF;
    ++s.file_chars;  // only bytes of the file: a file name is not part of it
  }
  if (!s.binary_mode && byte == 10) {
    e.pending_line_feed = 1;
    return 13;
  }
  return byte;
}

int data_field_limit(const Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  return s.send_max_length - s.check_type - 3;
}

void encode_string(Tarpon& t, const char* text) {
  Encoder& e = t.encoder;
  const int saved_is_string = e.source_is_string;
  const char* saved_position = e.string_position;
  e.source_is_string = 1;
  e.string_position = text;
  e.lookahead = Encoder::kNewSource;
  // The packet this field goes into must stay within the other side's MAXL
  // too, so a text is cut at the data limit, not at MAXL itself.
  fill_data_field(t, data_field_limit(t));
  e.lookahead = Encoder::kNewSource;
  e.source_is_string = saved_is_string;
  e.string_position = saved_position;
}

namespace {

// The bytes a field stands for, with the control prefix of the side that
// built it.
int decode_with_prefix(Tarpon& t, const char* field, int control_prefix, CharWriter writer) {
  const TransferSettings& s = t.transfer_settings;
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  // Never past the NUL, nor past what a data field can hold.
  const size_t end = strnlen(field, PacketBuffers::kDataFieldSize);
  size_t i = 0;
  // The next byte of the field, or -1 when the field ends mid-group.
  auto next = [&]() { return i < end ? int{bytes[i++]} : -1; };

  while (i < end) {
    int count = 0;
    int c = next();
    if (s.repeat_prefixing && c == s.repeat_prefix) {
      const int k = next();
      if (k < 0) break;
      count = value_of(k);
      if ((c = next()) < 0) break;
    }
    int high = 0;
    if (s.binary_prefixing && c == s.binary_prefix) {
      high = 0x80;
      if ((c = next()) < 0) break;
    }
    if (c == control_prefix) {
      if ((c = next()) < 0) break;
      const int low = c & 0x7F;
      if ((low >= 64 && low <= 95) || low == 63) c ^= 64;
    }
    c |= high;
    if (count == 0) count = 1;
    if (!s.binary_mode && c == 13) continue;  // text mode: line ends are LF alone
    for (; count > 0; --count) {
      if (writer(t, c) < 0) return -1;
    }
  }
  return 0;
}

}  // namespace

int decode_data(Tarpon& t, const char* field, CharWriter writer) {
  const int control_prefix = static_cast<unsigned char>(t.transfer_settings.peer_control_prefix);
  return decode_with_prefix(t, field, control_prefix, writer);
}

std::string sent_text(Tarpon& t, const char* field) {
  Encoder& e = t.encoder;
  char* const saved_target = e.string_target;
  const int saved_size = e.string_target_size;
  char text[Encoder::kSentTextSize];
  set_string_target(t, text, sizeof text);
  decode_with_prefix(t, field, static_cast<unsigned char>(t.transfer_settings.my_control_prefix),
                     write_to_string);
  e.string_target = saved_target;
  e.string_target_size = saved_size;
  return text;
}

int write_to_file(Tarpon& t, int byte) {
  TransferSettings& s = t.transfer_settings;
  ++s.file_chars;
  if (file_write_char(t, 3, byte) < 0) {
    s.cancel_batch = 1;
    return -1;
  }
  return 0;
}

int write_to_string(Tarpon& t, int byte) {
  Encoder& e = t.encoder;
  if (e.string_target == nullptr || e.string_target_size < 1) return -1;
  const size_t size = static_cast<size_t>(e.string_target_size);
  const size_t length = strnlen(e.string_target, size - 1);
  // A text longer than its buffer is cut; the rest of the field still decodes.
  if (length + 1 < size) {
    e.string_target[length] = static_cast<char>(byte);
    e.string_target[length + 1] = 0;
  }
  return 0;
}

void set_string_target(Tarpon& t, char* buffer, int size) {
  t.encoder.string_target = buffer;
  t.encoder.string_target_size = size;
  if (buffer != nullptr && size > 0) buffer[0] = 0;
}

}  // namespace pctarpon
