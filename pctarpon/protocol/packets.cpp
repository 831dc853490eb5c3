#include "pctarpon/protocol/packets.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pctarpon/line/line_driver.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/screen/screen.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

namespace {

constexpr int kMaxCheckLength = 3;
// Under parity a packet ends after this many seconds without a character:
// 30464 / speed, or this at the lowest speeds.
constexpr int kQuietBase = 30464;
constexpr int kSlowQuietLimit = 10;
constexpr int kLowestSpeed = 110;
constexpr int kStrippedReadSeconds = 1;
constexpr int kResendQuietSeconds = 1;

int printable(int n) { return n + 32; }
int unprintable(int c) { return c - 32; }

unsigned char_mask(const Tarpon& t) { return t.transfer_settings.parity ? 0x7F : 0xFF; }

std::uint16_t crc_step(std::uint16_t crc, unsigned b) {
  unsigned q = (crc ^ b) & 0x0F;
  crc = static_cast<std::uint16_t>((crc >> 4) ^ (q * 0x1081));
  q = (crc ^ (b >> 4)) & 0x0F;
  return static_cast<std::uint16_t>((crc >> 4) ^ (q * 0x1081));
}

// The block check of type 1, 2 or 3 (its length in characters) over the
// characters from LEN to the end of the data, in printable form.
void block_check(const Tarpon& t, const std::uint8_t* text, size_t count, int type,
                 std::uint8_t* check) {
  if (type == 3) {
    std::uint16_t crc = 0;
    const unsigned mask = char_mask(t);
    for (size_t i = 0; i < count; ++i) crc = crc_step(crc, text[i] & mask);
    check[0] = static_cast<std::uint8_t>(printable((crc >> 12) & 0x0F));
    check[1] = static_cast<std::uint8_t>(printable((crc >> 6) & 0x3F));
    check[2] = static_cast<std::uint8_t>(printable(crc & 0x3F));
    return;
  }
  const unsigned sum = char_sum(t, text, count);
  if (type == 2) {
    check[0] = static_cast<std::uint8_t>(printable((sum >> 6) & 0x3F));
    check[1] = static_cast<std::uint8_t>(printable(sum & 0x3F));
    return;
  }
  check[0] = static_cast<std::uint8_t>(printable(fold_checksum(sum)));
}

// The check type a packet of this type is sent with: Send-Init always
// goes with the one every side can read.
int sent_check_type(const Tarpon& t, int type) {
  const int check_type = t.transfer_settings.check_type;
  if (type == 'S' || type == 'I' || check_type < 1 || check_type > kMaxCheckLength) return 1;
  return check_type;
}

int quiet_limit(int speed) { return speed >= kLowestSpeed ? kQuietBase / speed : kSlowQuietLimit; }

const char* outgoing_text(const PacketBuffers& b) {
  return reinterpret_cast<const char*>(b.outgoing_packet + b.outgoing_mark);
}

}  // namespace

int add_parity(const Tarpon& t, int c) {
  const int parity = t.transfer_settings.parity;
  if (!parity) return c & 0xFF;
  c &= 0x7F;
  const bool odd_ones = std::popcount(static_cast<unsigned>(c)) % 2 == 1;
  switch (parity) {
    case 'm': return c | 0x80;
    case 'e': return odd_ones ? c | 0x80 : c;
    case 'o': return odd_ones ? c : c | 0x80;
    default: return c;  // space
  }
}

unsigned char_sum(const Tarpon& t, const std::uint8_t* bytes, size_t count) {
  const unsigned mask = char_mask(t);
  unsigned sum = 0;
  for (size_t i = 0; i < count; ++i) sum = (sum + (bytes[i] & mask)) & 0xFFFF;
  return sum;
}

int fold_checksum(unsigned sum) { return static_cast<int>((sum + ((sum & 0xC0) >> 6)) & 0x3F); }

std::uint16_t crc_ccitt(const std::uint8_t* bytes, size_t count) {
  std::uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = crc_step(crc, bytes[i]);
  return crc;
}

void send_packet(Tarpon& t, int type, int number, int length, const char* data) {
  TransferSettings& s = t.transfer_settings;
  PacketBuffers& b = t.packets;
  // A padding count beyond what the other side can ask for, or a data field
  // longer than the buffer, is cut to what the buffer holds.
  const int pads = std::clamp(s.send_pad_count, 0, PacketBuffers::kMaxPadding);
  length = std::clamp(length, 0, PacketBuffers::kDataFieldSize - 1);
  const int check_type = sent_check_type(t, type);
  std::uint8_t* out = b.outgoing_packet;
  int n = 0;
  auto put = [&](int c) { out[n++] = static_cast<std::uint8_t>(add_parity(t, c)); };

  for (int i = 0; i < pads; ++i) put(s.send_pad_char);
  b.outgoing_mark = n;
  put(s.send_mark);
  const int len_at = n;
  put(printable(length + check_type + 2));
  put(printable(number));
  put(type);
  for (int i = 0; i < length; ++i) put(static_cast<unsigned char>(data[i]));
  std::uint8_t check[kMaxCheckLength];
  block_check(t, out + len_at, static_cast<size_t>(n - len_at), check_type, check);
  for (int i = 0; i < check_type; ++i) put(check[i]);
  for (int i = 0; i < pads; ++i) put(s.send_pad_char);
  put(s.send_eol);
  out[n] = 0;
  b.outgoing_length = n;
  s.last_sent_type = type;

  line_write(t, out, n);
  screen(t, show_packet, static_cast<char>(type), number, outgoing_text(b));
}

int read_char_stripped(Tarpon& t, int timeout_seconds) {
  const int c = line_read_char(t, timeout_seconds);
  return c >= 0 && t.transfer_settings.parity ? c & 0x7F : c;
}

int read_packet_bytes(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  PacketBuffers& b = t.packets;
  const int terminator = s.turnaround ? s.turnaround_char : static_cast<unsigned char>(s.my_eol);
  int count = 0;
  if (s.parity) {
    const int limit = quiet_limit(s.line_speed);
    const int first_limit = std::max(limit, s.peer_timeout);
    int quiet = 0;
    while (count < PacketBuffers::kIncomingSize && quiet < (count == 0 ? first_limit : limit)) {
      const int c = read_char_stripped(t, kStrippedReadSeconds);
      if (c < 0) {
        ++quiet;
      } else if (c != 0) {
        b.incoming_packet[count++] = static_cast<std::uint8_t>(c);
        quiet = 0;
        if (c == terminator) break;
      }
    }
  } else {
    count = std::max(0, line_read_packet(t, b.incoming_packet, PacketBuffers::kIncomingSize - 1,
                                         s.peer_timeout, terminator));
  }
  b.incoming_count = count;
  b.incoming_packet[count] = 0;
  return count == 0 ? 1 : 0;
}

int read_packet(Tarpon& t, int& length, int& sequence, char* data) {
  TransferSettings& s = t.transfer_settings;
  PacketBuffers& b = t.packets;
  if (read_packet_bytes(t) == 1) {
    screen(t, show_packet, 'T', s.packet_number, "");
    return 'T';
  }
  std::uint8_t* in = b.incoming_packet;
  const int n = b.incoming_count;
  const auto mark = static_cast<std::uint8_t>(s.recv_mark);
  const auto eol = static_cast<std::uint8_t>(s.my_eol);

  int pos = 0;
  while (pos < n && in[pos] != mark) ++pos;  // noise before the mark
  if (pos >= n) return 'Q';
  ++pos;
  for (;;) {  // the packet after the mark at pos - 1
    int fields[3];
    for (int k = 0; k < 3;) {
      if (pos >= n) return 'Q';
      const std::uint8_t c = in[pos++];
      if (c == mark) {
        k = 0;  // a packet starts again after this mark
        continue;
      }
      if (c == eol) return 'Q';
      fields[k++] = c;
    }
    const int len_at = pos - 3;
    const int packet_length = unprintable(fields[0]);
    const int number = unprintable(fields[1]);
    const int type = fields[2];
    // A NAK has no data: whatever follows its type is its check, of any type.
    const int check_length = type == 'S' || type == 'I' ? 1
                             : type == 'N'              ? packet_length - 2
                                                        : s.check_type;
    const int data_length = packet_length - check_length - 2;
    if (data_length < 0 || data_length >= PacketBuffers::kDataFieldSize) return 'Q';

    for (int i = 0; i < data_length; ++i) {
      if (pos >= n || in[pos] == eol) return 'Q';
      data[i] = static_cast<char>(in[pos++]);
    }
    data[data_length] = '\0';
    const int data_end = pos;

    std::uint8_t received[kMaxCheckLength];
    bool restart = false;
    for (int i = 0; i < check_length; ++i) {
      if (pos >= n) return 'Q';
      const std::uint8_t c = in[pos];
      if (c == mark) {
        restart = true;
        ++pos;
        break;
      }
      if (c == eol) return 'Q';
      if (i < kMaxCheckLength) received[i] = c;
      in[pos++] = 0;  // LEN..DATA ends here, as the text shown
    }
    if (restart) continue;
    in[data_end] = 0;
    const char* text = reinterpret_cast<const char*>(in + len_at);

    if (check_length >= 1 && check_length <= kMaxCheckLength) {
      std::uint8_t expected[kMaxCheckLength];
      block_check(t, in + len_at, static_cast<size_t>(data_end - len_at), check_length, expected);
      if (std::memcmp(expected, received, static_cast<size_t>(check_length)) != 0) {
        screen(t, show_packet, 'Q', number, text);
        return 'Q';
      }
    }
    if (!s.windowing_active) line_flush_input(t);  // what follows the packet is stale
    screen(t, show_packet, static_cast<char>(type), number, text);
    length = data_length;
    sequence = number;
    return type;
  }
}

void resend_last_packet(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  const PacketBuffers& b = t.packets;
  // Wait for a quiet line, so that the packet does not go out into the
  // other side's own sending.
  for (int step = 0; step < s.peer_timeout - 2; ++step) {
    line_flush_input(t);
    sleep_seconds(t, kResendQuietSeconds);
    if (!line_input_ready(t)) line_read_char(t, kResendQuietSeconds);
    if (!line_input_ready(t)) break;
  }
  if (b.outgoing_length > 0) line_write(t, b.outgoing_packet, b.outgoing_length);
  screen(t, show_packet, '%', s.packet_number, outgoing_text(b));
}

}  // namespace pctarpon
