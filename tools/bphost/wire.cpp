/*
 * Puts packets into their form on the line and takes the incoming bytes apart again.
 * frame_packet() escapes a body and adds its check; Decoder::feed() takes one byte at a time,
 * keeps its place between calls and returns an event when something is complete. Both sides
 * compute the check over the digit, the body before escaping and the ETX, so the choice of escapes
 * does not alter it. The decoder must be set to the sender's kind of check, as that decides how
 * many bytes follow the ETX.
 */
#include "tools/bphost/wire.h"

namespace bphost {
namespace {

// Entry i is what the byte i does to the CRC after eight shifts with the polynomial 0x1021; entry
// 1 is 0x1021 itself. Bits above the lowest 16 pile up in value and are cut off by the cast.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i << 8;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

// The control character that bit `bit` (0 = most significant) of mask byte
// `index` stands for.
std::uint8_t mask_character(std::size_t index, int bit) {
  // The first four mask bytes cover 0x00 to 0x1F, the later ones start at 0x80: index 2, bit 0 is
  // 0x10, and index 5, bit 3 is 0x8B.
  const std::size_t base = index < 4 ? 8 * index : 0x80 + 8 * (index - 4);
  return static_cast<std::uint8_t>(base + static_cast<std::size_t>(bit));
}

void put_escaped(Bytes& out, std::uint8_t byte, const EscapeSet& escapes) {
  if (escapes.has(byte)) {
    out.push_back(kDle);
    out.push_back(escape_letter(byte));
  } else {
    out.push_back(byte);
  }
}

}  // namespace

// The high byte, mixed with the new one, picks the entry: 0xFFFF with byte 0xFF picks entry 0 and
// gives 0xFF00.
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
}

// Passing an earlier result as start continues it, so a text can be checked in pieces.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t start) {
  std::uint16_t crc = start;
  for (std::uint8_t b : bytes) crc = crc16_update(crc, b);
  return crc;
}

void BlockCheck::fold(std::uint8_t byte) {
  if (kind_ == CheckKind::crc) {
    value_ = crc16_update(value_, byte);
    return;
  }
  // An 8-bit rotate left, then an add with end-around carry.
  unsigned sum = value_ * 2u;
  // The bit shifted out comes back at the bottom: 0x81 doubles to 0x102 and becomes 0x03. Adding
  // 0xFE then gives 0x101, which folds to 0x02, so the value stays within a byte.
  if (sum > 255) sum = (sum & 0xFF) + 1;
  sum += byte;
  if (sum > 255) sum = (sum & 0xFF) + 1;
  value_ = static_cast<std::uint16_t>(sum);
}

// The CRC goes high byte first: 0x1234 is sent as 12 34.
Bytes BlockCheck::bytes() const {
  if (kind_ == CheckKind::crc)
    return {static_cast<std::uint8_t>(value_ >> 8), static_cast<std::uint8_t>(value_ & 0xFF)};
  return {static_cast<std::uint8_t>(value_ & 0xFF)};
}

bool is_control(std::uint8_t byte) { return byte < 0x20 || (byte >= 0x80 && byte < 0xA0); }

// Takes control characters only: 0x05 becomes 'E' and 0x85 becomes 'e'.
std::uint8_t escape_letter(std::uint8_t control) {
  return static_cast<std::uint8_t>(control < 0x20 ? control + 0x40 : control - 0x20);
}

// The reverse: letters below 0x60 give the low range, the others the high one, so 'E' is 0x05 and
// 'e' is 0x85.
std::uint8_t unescape_letter(std::uint8_t letter) {
  return static_cast<std::uint8_t>(letter < 0x60 ? (letter & 0x1F) : ((letter & 0x1F) | 0x80));
}

// Adds to the set and never removes, so merging two masks escapes what either asks for.
void EscapeSet::merge(const EscapeMask& mask) {
  for (std::size_t index = 0; index < mask.size(); ++index)
    for (int bit = 0; bit < 8; ++bit)
      if (mask[index] & (0x80 >> bit)) escaped_[mask_character(index, bit)] = true;
}

EscapeMask EscapeSet::mask() const {
  EscapeMask mask{};
  for (std::size_t index = 0; index < mask.size(); ++index)
    for (int bit = 0; bit < 8; ++bit)
      if (escaped_[mask_character(index, bit)]) mask[index] |= static_cast<std::uint8_t>(0x80 >> bit);
  return mask;
}

// seq must be 0 to 9 to fit its one digit. The set must include DLE and ETX, or such a byte in the
// body would be read as an escape or as the end.
Bytes frame_packet(int seq, std::span<const std::uint8_t> body, CheckKind kind,
                   const EscapeSet& escapes) {
  BlockCheck check(kind);
  Bytes out = {kDle, 'B'};
  const auto digit = static_cast<std::uint8_t>('0' + seq);
  out.push_back(digit);
  check.fold(digit);
  for (std::uint8_t b : body) {
    put_escaped(out, b, escapes);
    check.fold(b);
  }
  out.push_back(kEtx);
  check.fold(kEtx);
  // The check bytes can be control characters too, so they are escaped like the body.
  for (std::uint8_t b : check.bytes()) put_escaped(out, b, escapes);
  return out;
}

std::optional<Event> Decoder::feed(std::uint8_t byte) {
  const std::uint64_t index = received_++;
  switch (state_) {
    case State::idle:
      if (byte == kDle) {
        state_ = State::after_dle;
        dle_at_ = index;
        return std::nullopt;
      }
      if (byte == kEnq) return Event{Event::Kind::enq, byte, {}};
      if (byte == kNak) return Event{Event::Kind::nak, byte, {}};
      return Event{Event::Kind::stray, byte, {}};

    case State::after_dle:
      state_ = State::idle;
      if (byte == 'B') {
        state_ = State::digit;
        return std::nullopt;
      }
      if (byte >= '0' && byte <= '9') return Event{Event::Kind::ack, byte, {}};
      if (byte == '+') {
        state_ = State::reset;
        // The DLE and the '+' have been seen, so matching goes on at the third byte of the answer.
        reset_matched_ = 2;
        return std::nullopt;
      }
      if (byte == kWait) return Event{Event::Kind::wait, byte, {}};
      if (byte == kDle) {
        // A DLE alone, then another lead-in.
        state_ = State::after_dle;
        dle_at_ = index;
        return Event{Event::Kind::stray, kDle, {}};
      }
      if (byte == kEnq) return Event{Event::Kind::enq, byte, {}};
      if (byte == kNak) return Event{Event::Kind::nak, byte, {}};
      return Event{Event::Kind::stray, byte, {}};

    case State::reset: {
      static constexpr std::uint8_t kAnswer[] = {kDle, '+', '+', kDle, '0'};
      if (byte != kAnswer[reset_matched_]) {
        state_ = State::idle;
        return Event{Event::Kind::stray, byte, {}};
      }
      if (++reset_matched_ < sizeof kAnswer) return std::nullopt;
      state_ = State::idle;
      return Event{Event::Kind::reset, byte, {}};
    }

    case State::digit:
      // An ENQ in place of the digit drops the packet just begun and is reported itself.
      if (byte == kEnq) {
        state_ = State::idle;
        return Event{Event::Kind::enq, byte, {}};
      }
      packet_ = Packet{};
      // Not limited to digits: 'A' would give 17, so whoever takes the packet has to judge the
      // number.
      packet_.seq = byte - '0';
      packet_.start = dle_at_;
      running_.emplace(kind_);
      running_->fold(byte);
      check_bytes_.clear();
      state_ = State::body;
      return std::nullopt;

    case State::body:
      if (byte == kDle) {
        state_ = State::body_escape;
      } else if (byte == kEtx) {
        running_->fold(kEtx);
        state_ = State::check;
      } else {
        // Noted for the receiver of the packet; the byte still counts as data and in the check.
        if (is_control(byte)) packet_.unescaped_controls.push_back(byte);
        take_body_byte(byte);
      }
      break;

    case State::body_escape:
      state_ = State::body;
      // An escaped ETX lands in the body as data and does not end it.
      take_body_byte(unescape_letter(byte));
      break;

    case State::check:
      if (byte == kDle) {
        state_ = State::check_escape;
        return std::nullopt;
      }
      if (is_control(byte)) packet_.unescaped_controls.push_back(byte);
      return take_check_byte(byte);

    case State::check_escape:
      state_ = State::check;
      return take_check_byte(unescape_letter(byte));
  }
  // Just the two body states come this far, as the others return above.
  if (packet_.body.size() > kMaxBody) {
    // No ETX in sight: noise, or a packet no block size allows.
    state_ = State::idle;
    packet_.overlong = true;
    return Event{Event::Kind::packet, 0, std::move(packet_)};
  }
  return std::nullopt;
}

void Decoder::take_body_byte(std::uint8_t byte) {
  packet_.body.push_back(byte);
  running_->fold(byte);
}

std::optional<Event> Decoder::take_check_byte(std::uint8_t byte) {
  check_bytes_.push_back(byte);
  const Bytes expected = running_->bytes();
  // One byte completes a checksum, two a CRC; until then the state stays in the check.
  if (check_bytes_.size() < expected.size()) return std::nullopt;
  state_ = State::idle;
  packet_.check_ok = check_bytes_ == expected;
  // packet_ is moved out here and built anew at the next digit.
  return Event{Event::Kind::packet, 0, std::move(packet_)};
}

}  // namespace bphost
