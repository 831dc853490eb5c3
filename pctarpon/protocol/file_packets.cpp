// Each file travels as a file header (F), up to two attribute packets (A:
// size and date), data packets (D) and an end of file (Z); the batch ends
// with B. Sizes are 64-bit throughout, so a file over 4 GiB is announced,
// shown and checked against the free space with its true size.
#include "pctarpon/protocol/file_packets.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "pctarpon/files/file_store.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/screen/screen.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr char kSizeTag = '1';
constexpr char kDateTag = '#';
constexpr char kKilobytesTag = '!';

// show_file_end results.
constexpr char kOk = 0;
constexpr char kDiscarded = 1;
constexpr char kSkipping = 3;

// Larger than any disk; a kilobyte count is one more than its text says,
// and 1024 times that still fits 64 bits.
constexpr std::int64_t kSizeBound = std::numeric_limits<std::int64_t>::max() / 1024 - 1;

bool either_cancel(const TransferSettings& s) { return s.cancel_file || s.cancel_batch; }

int field_length(const char* field) { return static_cast<int>(std::strlen(field)); }

// A tag, the printable form of the value's length, the value.
std::string attribute_entry(char tag, const std::string& value) {
  return std::string{tag, static_cast<char>(printable(static_cast<int>(value.size())))} + value;
}

// The decimal value at the start of an attribute's text: leading blanks, a
// sign, digits; none gives 0. Held at a bound no disk reaches.
std::int64_t decimal_value(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value > (kSizeBound - 9) / 10 ? kSizeBound : value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The announced size against the free space where the file is stored; on a
// refusal the file is cancelled, and the state machine discards it.
bool fits_on_disk(Tarpon& t, std::int64_t bytes) {
  TransferSettings& s = t.transfer_settings;
  if (bytes <= disk_free_space(t, s.file_name)) return true;
  s.cancel_file = 1;
  return false;
}

}  // namespace

// ---- Sending side.

int next_file(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  FilePackets& f = t.file_packets;
  if (s.cancel_batch || f.list_mode == 0) return 0;
  for (;;) {
    if (f.list_mode > 0) {
      const auto taken = static_cast<std::size_t>(f.list_next);
      if (s.file_count <= 0 || taken >= s.file_list.size()) {
        s.file_name.clear();
        return 0;
      }
      s.file_name = s.file_list[taken];
      ++f.list_next;
      --s.file_count;
    } else if (next_send_file(t, s.file_name) <= 0) {
      return 0;
    }
    const std::int64_t size = file_size(t, s.file_name);
    if (size >= 0) {
      s.file_size_value = size;
      return 1;
    }
    screen(t, show_file_end, kSkipping, 0, s.file_name.c_str());
  }
}

int open_send_file(Tarpon& t, const std::string& name) {
  if (zopeni(t, input_file, name) || zopeni(t, input_file, name_to_upper(name))) return 1;
  screen(t, show_error, 0, 0, "Can't open file");
  return 0;
}

int send_file_header(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  std::string name_sent;
  if (!s.alternate_name.empty()) {
    name_sent = s.alternate_name;
    s.alternate_name.clear();  // the first file only
  } else {
    name_sent = name_to_transfer_form(s.file_name);
  }
  if (!open_send_file(t, s.file_name)) return 0;
  s.file_chars = 0;

  encode_string(t, name_sent.c_str());
  advance_packet_number(t);
  line_flush_input(t);
  const char* field = t.packets.data_field;
  send_packet(t, 'F', s.packet_number, field_length(field), field);

  screen(t, show_file_name, 'F', s.packet_number, s.file_name.c_str());
  // The name as it went: cut to the other side's packet length, it is shorter.
  screen(t, show_local_name, 0, 0, sent_text(t, field).c_str());
  screen(t, show_file_size, 0, s.file_size_value, "");
  // Counted even when nothing is shown: the status report reads it.
  ++s.files_done;
  screen_key_help(t, s.files_done);

  t.encoder.lookahead = Encoder::kNewSource;  // the data starts at the file's first byte
  return 1;
}

int send_attributes(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  const auto limit = static_cast<std::size_t>(data_field_limit(t));
  std::string field;
  if (s.attribute_phase == 1 || s.attribute_phase == 2) {
    if (s.attribute_phase == 1) {
      // Sent only when it fits: a packet longer than the other side's MAXL
      // would never be accepted, and the size is only advice.
      const std::string size_entry = attribute_entry(kSizeTag, std::to_string(s.file_size_value));
      if (size_entry.size() <= limit) field = size_entry;
    }
    std::string date;
    if (!file_date_text(t, s.file_name, date)) {
      s.attribute_phase = 1;
    } else if (const std::string date_entry = attribute_entry(kDateTag, date);
               field.size() + date_entry.size() > limit) {
      // Left for a packet of its own when it fits one; else never sent.
      s.attribute_phase = !field.empty() && date_entry.size() <= limit ? 2 : 1;
    } else {
      screen(t, show_file_date, 0, 0, date.c_str());
      field += date_entry;
      s.attribute_phase = 1;
    }
  } else {
    s.attribute_phase = 1;
  }

  char* data = t.packets.data_field;
  std::memcpy(data, field.c_str(), field.size() + 1);
  advance_packet_number(t);
  send_packet(t, 'A', s.packet_number, field_length(data), data);
  t.encoder.lookahead = Encoder::kNewSource;
  return s.attribute_phase == 2 ? 1 : 0;
}

int send_data(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  if (either_cancel(s)) return 0;
  const int length = fill_data_field(t, data_field_limit(t));
  if (length == 0) return 0;
  advance_packet_number(t);
  send_packet(t, 'D', s.packet_number, length, t.packets.data_field);
  return 1;
}

void send_eof(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  advance_packet_number(t);
  const bool discard = either_cancel(s);
  send_packet(t, 'Z', s.packet_number, discard ? 1 : 0, discard ? "D" : "");
}

void send_batch_end(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  advance_packet_number(t);
  send_packet(t, 'B', s.packet_number, 0, "");
  s.cancel_file = 0;
  s.cancel_batch = 0;
}

void close_send_file(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  const bool was_sending = file_close(t, input_file) != 0;
  screen(t, show_file_end, either_cancel(s) ? kDiscarded : kOk, 0, "");
  s.windowing_active = 0;
  // The name and the cancel flag are the sent file's only when one was open:
  // on the receiving side they belong to the partly received file, which the
  // close of file 3 that follows (Ctrl-K, a protocol failure) must still
  // find, and delete.
  if (!was_sending) return;
  s.file_name.clear();
  s.cancel_file = 0;
}

// ---- Receiving side.

int receive_file_header(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  FilePackets& f = t.file_packets;
  s.file_chars = 0;
  s.file_date.clear();  // a file gets only its own date, never the one before's

  set_string_target(t, f.received_name, FilePackets::kReceivedNameSize);
  decode_data(t, t.packets.data_field, write_to_string);
  if (f.received_name[0] == '\0') std::strcpy(f.received_name, "x");
  screen(t, show_file_name, 0, 0, f.received_name);

  std::string local_name;
  if (!s.alternate_name.empty()) {
    local_name = s.alternate_name;
    s.alternate_name.clear();  // the first file only
  } else {
    local_name = name_to_transfer_form(f.received_name);
  }
  if (!open_receive_file(t, local_name, s.file_name)) {
    screen(t, show_error, 0, 0, "Can't open file");
    return 0;
  }
  screen(t, show_local_name, 0, 0, s.file_name.c_str());
  ++s.files_done;
  screen_key_help(t, s.files_done);
  return 1;
}

int open_receive_file(Tarpon& t, const std::string& name, std::string& local_name) {
  TransferSettings& s = t.transfer_settings;
  if (either_cancel(s)) return 1;  // the file is discarded as it arrives
  std::string upper = name_to_upper(name);
  if (s.rename_existing && file_size(t, upper) > 0) upper = make_unique_name(t, upper);
  if (!zopeno(t, output_file, upper)) return 0;
  local_name = upper;
  return 1;
}

int receive_attributes(Tarpon& t, const char* field) {
  TransferSettings& s = t.transfer_settings;
  const std::size_t end = strnlen(field, PacketBuffers::kDataFieldSize);
  std::size_t i = 0;
  while (i + 2 <= end) {
    const char tag = field[i];
    const int length = value_of(static_cast<unsigned char>(field[i + 1]));
    if (length < 0) break;  // no length at all: nothing more can be read
    i += 2;
    const std::string value(field + i, std::min(static_cast<std::size_t>(length), end - i));
    i += value.size();
    switch (tag) {
      case kKilobytesTag: {
        const std::int64_t kilobytes = decimal_value(value) + 1;
        s.file_size_value = kilobytes;
        screen(t, show_number, 0, kilobytes, "Approximate file size (Kbytes)");
        if (!fits_on_disk(t, kilobytes * 1024)) return 0;
        break;
      }
      case kDateTag:
        s.file_date = value;
        screen(t, show_file_date, 0, 0, value.c_str());
        break;
      case kSizeTag: {
        const std::int64_t bytes = decimal_value(value);
        s.file_size_value = bytes;
        screen(t, show_number, 0, bytes, "File size (bytes)");
        if (!fits_on_disk(t, bytes)) return 0;
        break;
      }
      default:
        break;  // an attribute this side does not use
    }
  }
  return 1;
}

void receive_eof(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  if (!s.cancel_file && t.packets.data_field[0] == 'D') s.cancel_file = 1;  // discarded by the sender
  close_receive_file(t);
}

void batch_ended(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  s.cancel_file = 0;
  s.cancel_batch = 0;
}

void close_receive_file(Tarpon& t) {
  TransferSettings& s = t.transfer_settings;
  // Bytes still buffered that cannot be written are a failed write.
  if (file_close(t, output_file) < 0) s.cancel_batch = 1;
  if (either_cancel(s)) {
    if (!s.file_name.empty()) file_delete(t, s.file_name);
    screen(t, show_file_end, kDiscarded, 0, "");
  } else {
    if (s.attributes_agreed && !s.file_name.empty()) set_file_date(t, s.file_name, s.file_date);
    screen(t, show_file_end, kOk, 0, "");
  }
  s.file_name.clear();
  s.windowing_active = 0;
  s.cancel_file = 0;
}

}  // namespace pctarpon
