// The host's side of the bytes on the line: block checks, the escape set,
// packets as they are put on the wire, and a decoder that turns what the
// remote sends into packets, acknowledgements and control bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bphost {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEnq = 0x05;
inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kWait = ';';

// The most body bytes a packet may have before the decoder gives it up as
// line noise: well past the largest block (1024 data bytes and the type), so
// that an oversized packet from the remote can still be seen whole.
inline constexpr std::size_t kMaxBody = 2048;

enum class CheckKind { checksum, crc };

// CRC-16, polynomial 0x1021, most significant bit first, no final inversion.
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t start = 0xFFFF);

// The running check of one packet: the digit, the body and the ETX.
class BlockCheck {
 public:
  explicit BlockCheck(CheckKind kind) : kind_(kind), value_(kind == CheckKind::crc ? 0xFFFF : 0) {}
  void fold(std::uint8_t byte);
  // The check bytes as sent: one for the checksum, high then low for the CRC.
  Bytes bytes() const;
  CheckKind kind() const { return kind_; }
  std::uint16_t value() const { return value_; }

 private:
  CheckKind kind_;
  std::uint16_t value_;
};

// Eight bytes of flags: bytes 0..3 for 0x00..0x1F, bytes 4..7 for
// 0x80..0x9F, the most significant bit first.
using EscapeMask = std::array<std::uint8_t, 8>;
inline constexpr EscapeMask kDefaultMask = {0x14, 0x00, 0xD4, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr EscapeMask kAllControls = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool is_control(std::uint8_t byte);
// The letter sent after DLE for a control character, and back.
std::uint8_t escape_letter(std::uint8_t control);
std::uint8_t unescape_letter(std::uint8_t letter);

// Which byte values go on the wire as DLE and a letter.
class EscapeSet {
 public:
  EscapeSet() = default;
  explicit EscapeSet(const EscapeMask& mask) { merge(mask); }
  void merge(const EscapeMask& mask);
  bool has(std::uint8_t byte) const { return escaped_[byte]; }
  // The set as a mask again (only control characters can be in it).
  EscapeMask mask() const;

 private:
  std::array<bool, 256> escaped_{};
};

// DLE 'B', the digit, the escaped body, ETX, the escaped check.
Bytes frame_packet(int seq, std::span<const std::uint8_t> body, CheckKind kind,
                   const EscapeSet& escapes);

// A packet as it came off the line.
struct Packet {
  int seq = 0;             // the digit's value (any byte, minus '0')
  Bytes body;              // unescaped; byte 0 is the type
  bool check_ok = false;
  bool overlong = false;   // more than kMaxBody bytes: abandoned
  // Control characters that arrived as they are, in the body or the check
  // (ETX ending the body aside); the caller knows which ones had to be escaped.
  Bytes unescaped_controls;
  std::uint64_t start = 0;  // index, among all bytes received, of its DLE
  std::uint8_t type() const { return body.empty() ? 0 : body[0]; }
};

// `reset` is DLE '+' '+' DLE '0': a remote that took an ENQ as a reset.
struct Event {
  enum class Kind { packet, ack, wait, nak, enq, stray, reset };
  Kind kind = Kind::stray;
  std::uint8_t byte = 0;  // the digit of an ack, the byte of a stray
  Packet packet;
};

// Fed one byte at a time; gives an event when one is complete. The check kind
// in force when a packet's lead-in arrives is the one it is checked with.
class Decoder {
 public:
  void set_check(CheckKind kind) { kind_ = kind; }
  CheckKind check() const { return kind_; }
  std::optional<Event> feed(std::uint8_t byte);
  // Forgets a packet begun and not finished (after a time-out).
  void reset() { state_ = State::idle; }
  bool in_packet() const { return state_ != State::idle && state_ != State::after_dle; }
  std::uint64_t received() const { return received_; }

 private:
  enum class State { idle, after_dle, digit, body, body_escape, check, check_escape, reset };
  void take_body_byte(std::uint8_t byte);
  std::optional<Event> take_check_byte(std::uint8_t byte);

  CheckKind kind_ = CheckKind::checksum;
  State state_ = State::idle;
  std::uint64_t received_ = 0;
  std::uint64_t dle_at_ = 0;
  std::size_t reset_matched_ = 0;  // bytes of DLE '+' '+' DLE '0' seen
  Packet packet_;
  std::optional<BlockCheck> running_;
  Bytes check_bytes_;
};

}  // namespace bphost
