// Before a transfer: the remote's identification, the ENQ that resets the
// link, and the + exchange that sets its parameters.
#include <algorithm>
#include <cstdio>

#include "tools/bphost/host.h"
#include "tools/bphost/text.h"

namespace bphost {

// The mask is the eight bytes at positions 7 to 14.
EscapeMask PlusParams::mask() const {
  EscapeMask m{};
  std::copy(byte + 7, byte + 15, m.begin());
  return m;
}

// length keeps the real size of the body, even above 18, so that a caller can tell a mask that was
// not sent from one that is all zeros.
PlusParams read_plus(const Bytes& body) {
  PlusParams p;
  p.length = body.size();
  std::copy_n(body.begin(), std::min<std::size_t>(body.size(), 18), p.byte);
  return p;
}

// The sum covers the text and its comma: for "AB,175" it is 65 + 66 + 44 = 175, so sum_ok is set.
// A reply without a usable number is returned whole as text, with both flags false.
IdReply parse_id_reply(const std::string& reply) {
  IdReply r;
  r.text = reply;
  const auto comma = reply.rfind(',');
  if (comma == std::string::npos) return r;
  const std::string digits = reply.substr(comma + 1);
  // Five digits hold the largest 16-bit sum, 65535, and keep std::stoul below from overflowing.
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return r;
  r.text = reply.substr(0, comma);
  r.well_formed = true;
  unsigned sum = 0;
  for (std::size_t i = 0; i <= comma; ++i) sum += static_cast<unsigned char>(reply[i]);
  r.sum_ok = std::stoul(digits) == (sum & 0xFFFF);
  return r;
}

// Asks up to retries + 1 times. Silence leaves "none" and breaks no rule; once a garbled answer
// has come, "bad" stays unless a later attempt succeeds. Neither result stops the session here.
void Host::identify() {
  summary_.identify = "none";
  for (int attempt = 0; attempt <= options_.retries; ++attempt) {
    send_bytes({kEsc, 'I'}, "ESC I");
    std::string reply;
    bool ended = false;
    const auto deadline = after_seconds(options_.timeout);
    while (const auto b = line_.read(deadline)) {
      if (*b == kCr) {
        ended = true;
        break;
      }
      reply += static_cast<char>(*b);
      // A reply this long without a CR is given up; ended stays false, so it is handled as a bad
      // answer.
      if (reply.size() > 300) break;
    }
    if (!ended && reply.empty()) continue;
    const IdReply r = parse_id_reply(reply);
    summary_.id_text = r.text;
    if (ended && r.well_formed && r.sum_ok) {
      trace("<- identification \"" + r.text + "\"");
      summary_.identify = "ok";
      // An unexpected name is recorded as a broken rule, but the identification still counts as
      // "ok" because its form and sum were right.
      if (options_.expect_id && r.text != *options_.expect_id)
        summary_.rule_break(0, "identified itself as \"" + r.text + "\", not \"" +
                                   *options_.expect_id + "\"");
      return;
    }
    ++summary_.line.bad_answers;
    summary_.identify = "bad";
    trace("<- a bad identification: " + hex_bytes(reply));
    // Let the rest of a garbled answer pass before asking again.
    while (line_.read(after_seconds(std::min(options_.timeout, 0.5)))) {
    }
  }
  if (summary_.identify == "bad")
    summary_.rule_break(0, "answered ESC I with \"" + summary_.id_text +
                               "\", not a text, ',', the decimal byte sum and CR");
}

bool Host::reset_link() {
  static const std::string kAnswer = {static_cast<char>(kDle), '+', '+', static_cast<char>(kDle), '0'};
  std::string last_wrong;
  for (int attempt = 0; attempt <= options_.retries; ++attempt) {
    send_enq();
    std::string got;
    const auto deadline = after_seconds(options_.timeout);
    while (const auto b = line_.read(deadline)) {
      got += static_cast<char>(*b);
      // Only the end of what came is compared, so noise before the answer does no harm: three
      // bytes of noise and the five of the answer count as three stray bytes.
      if (got.ends_with(kAnswer)) {
        summary_.line.stray_bytes += got.size() - kAnswer.size();
        trace("<- DLE + + DLE 0");
        link_reset();
        link_ready_ = true;
        return true;
      }
      // Drops the oldest bytes to bound the buffer; the 257 that remain still include any answer
      // begun at the end.
      if (got.size() > 512) got.erase(0, 256);
    }
    if (!got.empty()) {
      ++summary_.line.bad_answers;
      last_wrong = got;
      trace("<- not the answer to ENQ: " + hex_bytes(got));
    }
  }
  fail_step(last_wrong.empty() ? "no answer to ENQ"
                               : "ENQ answered with " + hex_bytes(last_wrong.substr(0, 16)) +
                                     ", not DLE + + DLE 0");
  return false;
}

// Puts the host's side back to plain settings, undoing whatever an earlier + exchange agreed.
// Packets still outstanding are dropped, since their numbers belong to the sequence before the
// reset.
void Host::link_reset() {
  ++summary_.enq_resets;
  seq_ = last_accepted_ = 0;
  check_ = CheckKind::checksum;
  decoder_.set_check(check_);
  decoder_.reset();
  window_ = remote_window_ = 1;
  block_size_ = 512;
  default_escapes();
  resume_agreed_ = false;
  outstanding_.clear();
}

// The host's own mask joins escapes_ at once, but joins remote_escapes_ only in
// exchange_parameters, after the + packet has carried it to the remote.
void Host::default_escapes() {
  escapes_ = EscapeSet(kDefaultMask);
  escapes_.merge(options_.escape);
  remote_escapes_ = EscapeSet(kDefaultMask);
}

// Windows and blocks are sent in coded form: a window of 2 goes as 1, and blocks of 512 as 4 units
// of 128 bytes.
Bytes Host::plus_packet() const {
  const auto ahead = static_cast<std::uint8_t>(options_.window - 1);
  Bytes p(18, 0);
  p[0] = '+';
  p[1] = ahead;
  p[2] = ahead;
  p[3] = static_cast<std::uint8_t>(options_.block_size / 128);
  p[4] = options_.check == CheckKind::crc ? 1 : 0;
  p[5] = 1;
  std::copy(options_.escape.begin(), options_.escape.end(), p.begin() + 7);
  p[15] = options_.resume ? 1 : 0;
  // The overrides come after the regular fields, and the length last, so that options can replace
  // any field or cut or lengthen the finished packet.
  for (const auto& [pos, value] : options_.plus_bytes) p[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(value);
  if (options_.plus_length) p.resize(static_cast<std::size_t>(*options_.plus_length));
  return p;
}

// Returns true when the transfer can go on, with or without new parameters; on false the step has
// already been ended with a reason.
bool Host::exchange_parameters() {
  const Bytes mine = plus_packet();
  Answer answer = queue_packet(mine, 0);
  if (answer.kind == Answer::Kind::acked) answer = await_room(0, options_.retries, 0);
  if (answer.kind == Answer::Kind::acked) {
    // Taken without an offer of its own: the link stays plain B.
    trace("the + packet was acknowledged without the remote's own");
    return true;
  }
  if (answer.kind != Answer::Kind::packet) {
    end_on_answer(answer, "the + exchange");
    return false;
  }
  const Packet& theirs = answer.packet;
  if (theirs.type() != '+') {
    summary_.rule_break(step_->number, "answered the + packet with another kind of packet");
    report_failure("NA + packet was expected");
    fail_step("the remote did not answer the + packet with its own");
    return false;
  }
  // The acknowledgement goes out before the check, window and escapes change below, so it still
  // travels under the old settings.
  send_ack(theirs.seq, 0);

  // The host's offer is read back from the packet as sent, so overridden bytes and a changed
  // length count here too.
  const PlusParams host = read_plus(mine);
  const PlusParams remote = read_plus(theirs.body);
  window_ = options_.window == 2 && remote.byte[2] >= 1 ? 2 : 1;
  if (host.byte[2] >= 1) remote_window_ = 2;
  // The smaller offer wins: 8 units against 4 give 4 * 128 = 512 bytes. If either side gives 0,
  // the block size is the default 512.
  const int units = std::min(host.byte[3], remote.byte[3]);
  block_size_ = units == 0 ? 512 : 128 * units;
  // As the remote decides them: the host's offer alone chooses the check and
  // resume.
  check_ = host.byte[4] >= 1 ? CheckKind::crc : CheckKind::checksum;
  decoder_.set_check(check_);
  resume_agreed_ = host.byte[15] >= 1;
  // Each side escapes what either asked for; a mask needs the packet to
  // reach byte 13 at least.
  default_escapes();
  if (remote.length >= 14) {
    escapes_.merge(remote.mask());
    remote_escapes_.merge(remote.mask());
  }
  if (host.length >= 14) remote_escapes_.merge(host.mask());
  char text[160];
  std::snprintf(text, sizeof text, "parameters: window %d (remote %d), blocks of %d, %s, resume %s",
                window_, remote_window_, block_size_, check_ == CheckKind::crc ? "CRC" : "checksum",
                resume_agreed_ ? "on" : "off");
  trace(text);
  return true;
}

}  // namespace bphost
