/*
 * Plays the host's end of the in-memory line, driven by the line's clock. The line asks
 * next_deadline when the host next has something to do and calls catch_up, which takes in the
 * remote's bytes, lets take_event cut them into units and hands each to on_event. Whatever the
 * handlers, timers and time-out queue is sent at the end of the same call. The packet side
 * reverses what frame builds, using the same checks, and `crc` must be set to the agreed check
 * before a packet is parsed.
 */
#include "scripted_host.h"

#include <algorithm>
#include <utility>

namespace test_host {

namespace {

constexpr char kEtx = 0x03;
constexpr char kEnq = 0x05;
constexpr char kDle = 0x10;
constexpr char kNak = 0x15;
constexpr char kXon = 0x11, kXoff = 0x13;

std::uint8_t u8(char c) { return static_cast<std::uint8_t>(c); }

bool is_control(std::uint8_t c) { return c < 0x20 || (c >= 0x80 && c < 0xA0); }

std::string escaped(const std::string& bytes, const std::set<std::uint8_t>& escapes) {
  std::string out;
  for (const char c : bytes) {
    const std::uint8_t b = u8(c);
    if (escapes.count(b) != 0) {
      out += kDle;
      // Low controls move up by 0x40 and high ones down by 0x20, so 0x03 goes as 'C' and 0x85 as
      // 'e'.
      out += static_cast<char>(b < 0x20 ? b + 0x40 : b - 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

// The byte a DLE and letter stand for.
char letter_value(char letter) {
  const std::uint8_t l = u8(letter);
  // Letters from 0x60 up stand for the high controls: 'e' (0x65) gives 0x85, while 'C' (0x43)
  // keeps its low five bits and gives 0x03.
  return static_cast<char>(l >= 0x60 ? (l - 0x60) + 0x80 : l & 0x1F);
}

}  // namespace

std::set<std::uint8_t> default_escapes() { return {0x03, 0x05, 0x10, 0x11, 0x13, 0x15}; }

std::set<std::uint8_t> all_controls() {
  std::set<std::uint8_t> all;
  for (int c = 0; c < 256; ++c)
    if (is_control(static_cast<std::uint8_t>(c))) all.insert(static_cast<std::uint8_t>(c));
  return all;
}

std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const char c : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (u8(c) << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The sum is doubled before each byte, and a carry out of bit 7 is added back at the bottom. For
// "ABC" it runs 0x41, then 0x82 + 0x42 = 0xC4, then 0x188 folded to 0x89, plus 0x43 = 0xCC.
std::uint8_t checksum(const std::string& bytes) {
  unsigned sum = 0;
  for (const char c : bytes) {
    sum <<= 1;
    if (sum & 0x100) sum = (sum & 0xFF) + 1;
    sum += u8(c);
    if (sum & 0x100) sum = (sum & 0xFF) + 1;
  }
  return static_cast<std::uint8_t>(sum);
}

std::string frame(int digit, const std::string& body, bool crc, const std::set<std::uint8_t>& escapes) {
  // The check is taken over the bytes before escaping, so the choice of escapes never changes it.
  const std::string checked = static_cast<char>('0' + digit) + body + kEtx;
  std::string check;
  if (crc) {
    const std::uint16_t value = crc16(checked);
    check = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
  } else {
    check = {static_cast<char>(checksum(checked))};
  }
  // The closing ETX stays bare, as it marks the end of the body. The check is escaped because its
  // value may fall on a control.
  return std::string{kDle, 'B'} + checked[0] + escaped(body, escapes) + kEtx + escaped(check, escapes);
}

std::string ack(int digit) { return {kDle, static_cast<char>('0' + digit)}; }

void ScriptedHost::send_after(double seconds, std::string bytes) {
  // Time counts from the last catch_up, which is the host's idea of now.
  timers_.emplace_back(now_ + static_cast<Micros>(seconds * 1e6), std::move(bytes));
}

void ScriptedHost::set_timeout(double seconds, std::function<void(ScriptedHost&)> action) {
  timeout_at_ = now_ + static_cast<Micros>(seconds * 1e6);
  timeout_action_ = std::move(action);
}

std::vector<Event> ScriptedHost::packets() const {
  std::vector<Event> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [](const Event& e) { return e.kind == Event::kPacket; });
  return out;
}

Micros ScriptedHost::next_deadline() const {
  if (!to_send_.empty()) return now_;
  Micros next = platform::kNever;
  for (const auto& t : timers_) next = std::min(next, t.first);
  if (timeout_action_) next = std::min(next, timeout_at_);
  // The give-up time counts as a deadline too, so that catch_up can be called then and end a run
  // in which nothing else is due.
  next = std::min(next, give_up_at);
  return next;
}

bool ScriptedHost::take_event(Event& e) {
  const std::string& p = pending_;
  if (p.empty()) return false;
  e = {};
  if (p[0] != kDle) {
    e.kind = p[0] == kNak ? Event::kNak : p[0] == kEnq ? Event::kEnq : Event::kOther;
    e.wire = p.substr(0, 1);
    return true;
  }
  if (p.size() < 2) return false;
  const char second = p[1];
  if (second >= '0' && second <= '9') {
    e.kind = Event::kAck;
    e.digit = second - '0';
    e.wire = p.substr(0, 2);
    return true;
  }
  if (second == ';') {
    e.kind = Event::kWaitSignal;
    e.wire = p.substr(0, 2);
    return true;
  }
  if (second != 'B') {
    // Only the DLE is taken, as kOther; the byte after it is read afresh as the start of the next
    // unit.
    e.wire = p.substr(0, 1);
    return true;
  }
  // DLE 'B', the digit, the body to an unescaped ETX, then the check.
  if (p.size() < 3) return false;
  // The body ends at a bare ETX: no packet is complete without one.
  if (p.find(kEtx, std::max<size_t>(3, etx_searched_)) == std::string::npos) {
    // The next search starts at the bytes still to come. The mark is valid only for the packet at
    // the front, so catch_up clears it whenever a unit is removed.
    etx_searched_ = p.size();
    return false;
  }
  e.kind = Event::kPacket;
  e.digit = p[2] - '0';
  // One byte at p[i], undoing an escape; false when it has not all come yet.
  // The remote escapes XON and XOFF in a packet, so a bare one is its flow
  // control, sent between two bytes of the packet, and no part of it.
  size_t i = 3;
  const auto skip_flow_control = [&](size_t at) {
    while (at < p.size() && (p[at] == kXon || p[at] == kXoff)) ++at;
    return at;
  };
  const auto take = [&](std::string& out) {
    i = skip_flow_control(i);
    if (i >= p.size()) return false;
    if (p[i] != kDle) {
      out += p[i++];
      return true;
    }
    // Flow control may also fall between a DLE and its letter.
    const size_t letter = skip_flow_control(i + 1);
    if (letter >= p.size()) return false;
    out += letter_value(p[letter]);
    i = letter + 1;
    return true;
  };
  std::string body;
  for (;;) {
    i = skip_flow_control(i);
    if (i >= p.size()) return false;
    if (p[i] == kEtx) break;
    if (!take(body)) return false;
  }
  ++i;
  std::string check;
  // The check bytes can be escaped, so two CRC bytes may take four on the wire; `take` counts them
  // after unescaping.
  const size_t check_bytes = crc ? 2 : 1;
  while (check.size() < check_bytes) {
    if (!take(check)) return false;
  }
  const std::string checked = p[2] + body + kEtx;
  if (crc) {
    e.check_ok = crc16(checked) == (u8(check[0]) << 8 | u8(check[1]));
  } else {
    e.check_ok = checksum(checked) == u8(check[0]);
  }
  e.body = body;
  // The wire text keeps any flow control bytes met on the way, and catch_up erases by its length,
  // so they leave with the packet.
  e.wire = p.substr(0, i);
  return true;
}

void ScriptedHost::catch_up(Micros now, platform::MemoryLine& line) {
  now_ = now;
  if (now >= give_up_at) throw RunTooLong{};
  const std::string bytes = line.take_output();
  received_ += bytes;
  pending_ += bytes;
  Event e;
  while (take_event(e)) {
    // The unit is removed and recorded before the handler runs, so the handler finds it in
    // events() and packets().
    pending_.erase(0, e.wire.size());
    etx_searched_ = 0;
    e.at = now;
    events_.push_back(e);
    if (on_event) on_event(*this, e);
  }
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first <= now) {
      to_send_.push_back(std::move(it->second));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  if (timeout_action_ && timeout_at_ <= now) {
    // The action is cleared before it runs, so that it can set a new time-out itself without that
    // being wiped afterwards.
    auto action = std::exchange(timeout_action_, nullptr);
    action(*this);
  }
  while (!to_send_.empty()) {
    line.send(to_send_.front());
    to_send_.pop_front();
  }
}

}  // namespace test_host
