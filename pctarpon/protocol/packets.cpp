#include "pctarpon/protocol/packets.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pctarpon/line/line_driver.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/protocol/state_machine.h"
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

namespace {

// The end of a packet line as this side reads it.
int packet_terminator(const TransferSettings& s) {
  return s.turnaround ? s.turnaround_char : static_cast<unsigned char>(s.my_eol);
}

// What a packet line holds, once framed and checked.
struct ParsedPacket {
  int type = 'Q';    // 'Q' for a damaged packet
  int number = -1;   // -1 until a SEQ field was read
  int length = 0;    // of the data field
  int text_at = -1;  // where LEN..DATA starts once the check was compared
};

// Frames the n bytes of `in`: noise before the mark is skipped, a mark
// inside the fields or the check starts the packet again. The data field goes
// into `data`; the check characters in `in` are replaced by NULs, so that
// LEN..DATA ends where they began.
ParsedPacket parse_packet(const Tarpon& t, std::uint8_t* in, int n, char* data) {
  const TransferSettings& s = t.transfer_settings;
  const auto mark = static_cast<std::uint8_t>(s.recv_mark);
  const auto eol = static_cast<std::uint8_t>(s.my_eol);
  ParsedPacket p;

  int pos = 0;
  while (pos < n && in[pos] != mark) ++pos;  // noise before the mark
  if (pos >= n) return p;
  ++pos;
  for (;;) {  // the packet after the mark at pos - 1
    int fields[3];
    for (int k = 0; k < 3;) {
      if (pos >= n) return p;
      const std::uint8_t c = in[pos++];
      if (c == mark) {
        k = 0;  // a packet starts again after this mark
        p.number = -1;
        continue;
      }
      if (c == eol) return p;
      fields[k++] = c;
      if (k == 2) p.number = unprintable(fields[1]);
    }
    const int len_at = pos - 3;
    const int packet_length = unprintable(fields[0]);
    const int type = fields[2];
    // A NAK has no data: whatever follows its type is its check, of any type.
    const int check_length = type == 'S' || type == 'I' ? 1
                             : type == 'N'              ? packet_length - 2
                                                        : s.check_type;
    const int data_length = packet_length - check_length - 2;
    if (data_length < 0 || data_length >= PacketBuffers::kDataFieldSize) return p;

    for (int i = 0; i < data_length; ++i) {
      if (pos >= n || in[pos] == eol) return p;
      data[i] = static_cast<char>(in[pos++]);
    }
    data[data_length] = '\0';
    const int data_end = pos;

    std::uint8_t received[kMaxCheckLength];
    bool restart = false;
    for (int i = 0; i < check_length; ++i) {
      if (pos >= n) return p;
      const std::uint8_t c = in[pos];
      if (c == mark) {
        restart = true;
        ++pos;
        break;
      }
      if (c == eol) return p;
      if (i < kMaxCheckLength) received[i] = c;
      in[pos++] = 0;  // LEN..DATA ends here, as the text shown
    }
    if (restart) {
      p.number = -1;
      continue;
    }
    in[data_end] = 0;
    p.text_at = len_at;

    if (check_length >= 1 && check_length <= kMaxCheckLength) {
      std::uint8_t expected[kMaxCheckLength];
      block_check(t, in + len_at, static_cast<size_t>(data_end - len_at), check_length, expected);
      if (std::memcmp(expected, received, static_cast<size_t>(check_length)) != 0) return p;
    }
    p.type = type;
    p.length = data_length;
    return p;
  }
}

// A packet the machine takes next: never this side's own echoed back.
bool awaited(const Tarpon& t, const ParsedPacket& p) {
  return p.type != 'Q' && p.type != t.transfer_settings.last_sent_type &&
         awaited_packet(t, p.type, p.number);
}

// Waiting for a quiet line reads what comes as packet lines instead of
// throwing it away unseen: a prompt other side may already have sent the
// packet this side waits for (the answer to a packet it sent before a
// repeated one, or its own resend on a time-out as long as ours). The first
// whole packet the machine waits for is kept, to be read next, and the wait
// ends there. Everything else read is discarded, as before; with windowing
// everything is.
class QuietLineReader {
 public:
  explicit QuietLineReader(Tarpon& t) : t_(t), keeping_(!t.transfer_settings.windowing_active) {}

  // The line's input emptied until a one-second read finds nothing (the
  // line driver's flush); true when it ended on a packet kept.
  bool flush() {
    if (!line_input_ready(t_)) return false;
    for (int c; (c = read_char_stripped(t_, kFlushQuietSeconds)) >= 0;) {
      if (take(c)) return true;
    }
    return false;
  }

  // One byte read while waiting; true when it completed a packet kept.
  bool take(int c) {
    const TransferSettings& s = t_.transfer_settings;
    if (!keeping_ || (s.parity && c == 0)) return false;
    line_[count_++] = static_cast<std::uint8_t>(c);
    if (c != packet_terminator(s) && count_ < PacketBuffers::kIncomingSize) return false;
    const int n = count_;
    count_ = 0;
    std::uint8_t copy[PacketBuffers::kIncomingSize];
    std::memcpy(copy, line_, static_cast<size_t>(n));
    char data[PacketBuffers::kDataFieldSize];
    if (!awaited(t_, parse_packet(t_, copy, n, data))) return false;
    PacketBuffers& b = t_.packets;
    std::memcpy(b.held_packet, line_, static_cast<size_t>(n));
    b.held_count = n;
    return true;
  }

 private:
  static constexpr int kFlushQuietSeconds = 1;
  Tarpon& t_;
  bool keeping_;
  std::uint8_t line_[PacketBuffers::kIncomingSize]{};
  int count_ = 0;
};

}  // namespace

int read_packet_bytes(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  PacketBuffers& b = t.packets;
  const int terminator = packet_terminator(s);
  int count = 0;
  if (b.held_count > 0) {
    count = b.held_count;
    std::memcpy(b.incoming_packet, b.held_packet, static_cast<size_t>(count));
    b.held_count = 0;
  } else if (s.parity) {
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
  const ParsedPacket p = parse_packet(t, b.incoming_packet, b.incoming_count, data);
  const char* text =
      p.text_at >= 0 ? reinterpret_cast<const char*>(b.incoming_packet + p.text_at) : "";
  if (p.type == 'Q') {
    // The number read from a damaged packet still counts: a windowed sender
    // sends that packet again at once when it was a damaged ACK.
    sequence = p.number;
    if (p.text_at >= 0) screen(t, show_packet, 'Q', p.number, text);
    return 'Q';
  }
  // What follows the packet is stale, unless this is a packet the machine
  // does not take: then the one it waits for may follow at once.
  if (!s.windowing_active) {
    if (awaited(t, p)) line_flush_input(t);
    else QuietLineReader(t).flush();
  }
  screen(t, show_packet, static_cast<char>(p.type), p.number, text);
  length = p.length;
  sequence = p.number;
  return p.type;
}

void resend_last_packet(Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  const PacketBuffers& b = t.packets;
  // Wait for a quiet line, so that the packet does not go out into the
  // other side's own sending. When the packet the machine waits for comes
  // meanwhile (or came already), the other side has moved on, and nothing
  // is sent again.
  if (b.held_count > 0) return;
  QuietLineReader reader(t);
  for (int step = 0; step < s.peer_timeout - 2; ++step) {
    if (reader.flush()) return;
    sleep_seconds(t, kResendQuietSeconds);
    if (!line_input_ready(t)) {
      const int c = read_char_stripped(t, kResendQuietSeconds);
      if (c >= 0 && reader.take(c)) return;
    }
    if (!line_input_ready(t)) break;
  }
  if (b.outgoing_length > 0) line_write(t, b.outgoing_packet, b.outgoing_length);
  screen(t, show_packet, '%', s.packet_number, outgoing_text(b));
}

}  // namespace pctarpon
