// Packets and acknowledgements in both directions: the host's send-ahead
// window with its resynchronisation, and receiving the remote's packets with
// their checks, repeats and sequence.
#include <algorithm>
#include <cstdio>

#include "tools/bphost/host.h"
#include "tools/bphost/text.h"

namespace bphost {
namespace {

int step_number(const StepRecord* step) { return step ? step->number : 0; }

// One bit of `bytes` from `from` on flipped, as line noise would.
void flip_a_bit(FaultRng& rng, Bytes& bytes, std::size_t from) {
  const std::size_t at = from + rng.below(bytes.size() - from);
  bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1u << rng.below(8)));
}

}  // namespace

void Host::restart_deadline(int quiet_timeouts) {
  const double factor = quiet_timeouts <= 0 ? 1 : quiet_timeouts == 1 ? 2 : 4;
  deadline_ = after_seconds(options_.timeout * factor);
}

void Host::count_timeout() {
  ++summary_.line.timeouts;
  if (step_) ++step_->timeouts;
  decoder_.reset();
}

std::uint64_t Host::bytes_arrived() {
  return decoder_.received() + (line_.bytes_arrived() - line_.bytes_received());
}

void Host::trace(const std::string& text) const {
  if (options_.verbose) std::fprintf(stderr, "bphost: %s\n", text.c_str());
}

void Host::send_bytes(const Bytes& bytes, const char* what) {
  line_.write(bytes);
  if (what != nullptr) trace(std::string("-> ") + what);
}

bool Host::fault(FaultKind kind, int point) {
  // The opening of a run is left alone: there the remote is between its
  // terminal and a transfer, and an ENQ would reset it.
  if (!data_phase_ && point == 0) return false;
  return faults_.strikes(kind, step_number(step_), point);
}

void Host::before_sending(int point) {
  if (fault(FaultKind::wait, point)) send_bytes({kDle, kWait}, "wait signal (fault)");
  if (fault(FaultKind::enq, point)) {
    send_bytes({kEnq}, "ENQ (fault)");
    resync_pending_ = true;
  }
}

void Host::transmit(const Outgoing& packet, int point) {
  before_sending(point);
  const std::string what = "packet " + std::to_string(packet.seq) + " " + type_name(packet.body[0]) +
                           ", " + std::to_string(packet.body.size()) + " bytes";
  Bytes wire = frame_packet(packet.seq, packet.body, check_, escapes_);
  if (fault(FaultKind::lose_packet, point)) {
    trace("-- " + what + " lost (fault)");
    return;
  }
  if (fault(FaultKind::damage_packet, point)) {
    flip_a_bit(faults_.rng(), wire, 2);  // anywhere after the lead-in
    trace("-- " + what + " damaged (fault)");
  }
  send_bytes(wire, what.c_str());
  if (fault(FaultKind::repeat_packet, point)) send_bytes(wire, "the same again (fault)");
}

void Host::resend_outstanding() {
  for (const Outgoing& packet : outstanding_) {
    if (step_) ++step_->resent;
    transmit(packet, 0);
  }
}

Host::Answer Host::queue_packet(Bytes body, int point) {
  Answer room = await_room(static_cast<std::size_t>(window_ - 1), options_.retries, 0);
  if (room.kind != Answer::Kind::acked) return room;
  seq_ = (seq_ + 1) % 10;
  if (outstanding_.empty()) remote_moved_on_ = false;
  outstanding_.push_back({seq_, std::move(body)});
  transmit(outstanding_.back(), point);
  return room;
}

Host::Answer Host::await_room(std::size_t limit, int retries_allowed, int point) {
  bool resync = resync_pending_;
  resync_pending_ = false;
  int retries = 0;
  int quiet = 0;  // time-outs in a row
  restart_deadline();
  const auto error = [&] { return ++retries > retries_allowed; };
  while (outstanding_.size() > limit) {
    const std::optional<Event> event = next_event();
    if (!event) {
      count_timeout();
      if (error()) return {Answer::Kind::gave_up, {}};
      // First ask where the remote stands; when that brings nothing either,
      // send everything outstanding again.
      if (!resync) {
        send_enq();
        resync = true;
      } else {
        resend_outstanding();
        resync = false;
      }
      restart_deadline(++quiet);
      continue;
    }
    quiet = 0;
    switch (event->kind) {
      case Event::Kind::ack: {
        const int digit = event->byte - '0';
        const auto acked = std::find_if(outstanding_.begin(), outstanding_.end(),
                                        [&](const Outgoing& o) { return o.seq == digit; });
        if (acked != outstanding_.end()) {
          // An acknowledgement covers the packets before it too.
          for (auto it = outstanding_.begin(); it != acked + 1; ++it)
            if (step_ && it->body[0] == 'N') step_->moved += it->body.size() - 1;
          outstanding_.erase(outstanding_.begin(), acked + 1);
          trace("<- ack " + std::to_string(digit));
          resync = false;
          retries = 0;
          restart_deadline();
          break;
        }
        const int behind = (outstanding_.front().seq - digit + 10) % 10;
        if (behind == 1 && resync) {
          // The answer to our ENQ: the remote has none of what is outstanding.
          trace("<- ack " + std::to_string(digit) + " after ENQ: sending again");
          resync = false;
          if (error()) return {Answer::Kind::gave_up, {}};
          resend_outstanding();
          restart_deadline();
        } else if (behind >= 1 && behind <= 3) {
          ++summary_.line.duplicates;
        } else {
          ++summary_.line.unexpected_acks;
          if (error()) return {Answer::Kind::gave_up, {}};
          send_enq();
          resync = true;
          restart_deadline();
        }
        break;
      }
      case Event::Kind::nak:
        trace("<- NAK");
        if (step_) ++step_->naks_received;
        if (error()) return {Answer::Kind::gave_up, {}};
        resend_outstanding();
        restart_deadline();
        break;
      case Event::Kind::packet: {
        remote_moved_on_ = true;
        const Taken taken = take_packet(event->packet, point);
        if (taken == Taken::bad) {
          if (error()) return {Answer::Kind::gave_up, {}};
          break;
        }
        if (taken == Taken::ignored) break;
        // A packet in place of an acknowledgement answers what is outstanding.
        outstanding_.clear();
        return {taken == Taken::failure ? Answer::Kind::failed : Answer::Kind::packet, event->packet};
      }
      default:
        break;
    }
  }
  return {Answer::Kind::acked, {}};
}

void Host::send_ack(int digit, int point) {
  before_sending(point);
  Bytes ack = {kDle, static_cast<std::uint8_t>('0' + digit)};
  const std::string what = "ack " + std::to_string(digit);
  if (fault(FaultKind::lose_ack, point)) {
    trace("-- " + what + " lost (fault)");
    return;
  }
  const bool damaged = fault(FaultKind::damage_ack, point);
  if (damaged) {
    flip_a_bit(faults_.rng(), ack, 0);
    trace("-- " + what + " damaged (fault)");
  } else {
    // With how much had arrived when it went, in the decoder's count.
    acks_sent_.push_back({bytes_arrived(), digit});
  }
  send_bytes(ack, what.c_str());
  if (fault(FaultKind::repeat_ack, point)) send_bytes(ack, "the same again (fault)");
}

void Host::send_nak() {
  if (step_) ++step_->naks_sent;
  send_bytes({kNak}, "NAK");
}

void Host::send_enq() { send_bytes({kEnq}, "ENQ"); }

bool Host::report_failure(const std::string& text) {
  outstanding_.clear();
  Bytes body = {'F'};
  body.insert(body.end(), text.begin(), text.end());
  seq_ = (seq_ + 1) % 10;
  outstanding_.push_back({seq_, std::move(body)});
  transmit(outstanding_.back(), 0);
  // A remote that has given up may not answer: a few tries only.
  const Answer answer = await_room(0, std::min(options_.retries, 3), 0);
  outstanding_.clear();
  return answer.kind == Answer::Kind::acked;
}

void Host::go_silent() {
  if (!options_.silence) {
    trace("-- silent for good (fault)");
    throw GoneSilent{};
  }
  trace("-- silent (fault)");
  const auto until = after_seconds(*options_.silence);
  while (line_.read(until)) {
  }
  decoder_.reset();
  trace("-- talking again");
}

std::optional<Event> Host::next_event() {
  for (;;) {
    const std::optional<std::uint8_t> byte = line_.read(deadline_);
    if (!byte) return std::nullopt;
    std::optional<Event> event = decoder_.feed(*byte);
    if (!event) continue;
    switch (event->kind) {
      case Event::Kind::enq:
        // The remote asks how far the host has got: the number of the last
        // packet it sent or took, as the remote counts them too; but while
        // the host's own packets are unanswered and nothing has come since,
        // the remote may not have them yet and waits for the acknowledgement
        // of its own last packet.
        trace("<- ENQ");
        ++summary_.remote_enqs;
        send_ack(outstanding_.empty() || remote_moved_on_ ? seq_ : last_accepted_, 0);
        continue;
      case Event::Kind::wait:
        trace("<- wait signal");
        ++summary_.remote_waits;
        restart_deadline();
        continue;
      case Event::Kind::stray:
        ++summary_.line.stray_bytes;
        continue;
      case Event::Kind::reset:
        trace("<- DLE + + DLE 0 during a transfer");
        throw RemoteReset{};
      default:
        return event;
    }
  }
}

void Host::check_rules(const Packet& packet) {
  const int step = step_number(step_);
  // The remote's + packet travels with every control character escaped.
  static const EscapeSet kAll(kAllControls);
  const EscapeSet& must = packet.type() == '+' ? kAll : remote_escapes_;
  for (std::uint8_t b : packet.unescaped_controls)
    if (must.has(b))
      summary_.rule_break(step, "sent " + hex(b, 2) + " unescaped in a " + type_name(packet.type()) +
                                    " packet");
  if (std::string("+TNF").find(static_cast<char>(packet.type())) == std::string::npos ||
      packet.body.empty())
    summary_.rule_break(step, "sent a packet of unknown type " + type_name(packet.type()));
  if (packet.type() == 'N' && packet.body.size() - 1 > static_cast<std::size_t>(block_size_))
    summary_.rule_break(step, "sent a data packet of " + std::to_string(packet.body.size() - 1) +
                                  " bytes, more than the block size " + std::to_string(block_size_));
}

Host::Taken Host::take_packet(const Packet& packet, int point) {
  const int step = step_number(step_);
  if (packet.overlong || !packet.check_ok) {
    trace("<- a damaged packet");
    ++summary_.line.bad_checks;
    decoder_.reset();
    send_nak();
    return Taken::bad;
  }
  check_rules(packet);
  if (packet.seq < 0 || packet.seq > 9) {
    summary_.rule_break(step, "sent a packet whose sequence byte is no digit");
    return Taken::ignored;
  }
  trace("<- packet " + std::to_string(packet.seq) + " " + type_name(packet.type()) + ", " +
        std::to_string(packet.body.size()) + " bytes");
  if (packet.type() == 'F') {
    // Taken whatever its number: the transfer is over.
    seq_ = last_accepted_ = packet.seq;
    send_ack(packet.seq, 0);
    return Taken::failure;
  }
  if (packet.seq == last_accepted_) {
    ++summary_.line.duplicates;
    send_ack(packet.seq, 0);
    return Taken::ignored;
  }
  if (packet.seq != (seq_ + 1) % 10) {
    ++summary_.line.out_of_sequence;
    return Taken::ignored;
  }
  if (fault(FaultKind::nak, point)) {
    trace("-- refused (fault)");
    send_nak();
    return Taken::ignored;
  }
  if (packet.type() == 'N' && !acks_sent_.empty() && !faults_.by_chance_on_acks()) {
    // The remote may have at most its window of packets unacknowledged: the
    // acknowledgements that could have reached it before this packet began
    // are those sent before its first byte arrived. Acknowledgements
    // damaged or repeated by chance leave too little known to judge.
    int base = acks_sent_.front().digit;
    for (const AckSent& a : acks_sent_) {
      const int forward = (a.digit - base + 10) % 10;
      if (a.received <= packet.start && forward >= 1 && forward <= 5) base = a.digit;
    }
    const int ahead = (packet.seq - base + 10) % 10;
    if (ahead > remote_window_)
      summary_.rule_break(step, "sent data packet " + std::to_string(packet.seq) +
                                    " before packet " + std::to_string((base + 1) % 10) +
                                    " was acknowledged (window " + std::to_string(remote_window_) + ")");
  }
  seq_ = last_accepted_ = packet.seq;
  return Taken::accepted;
}

Host::Answer Host::receive_packet(int point) {
  int retries = 0;
  int quiet = 0;
  restart_deadline();
  for (;;) {
    const std::optional<Event> event = next_event();
    if (!event) {
      count_timeout();
      if (++retries > options_.retries) return {Answer::Kind::gave_up, {}};
      // Ask the remote to send again.
      send_nak();
      restart_deadline(++quiet);
      continue;
    }
    quiet = 0;
    if (event->kind == Event::Kind::ack) {
      ++summary_.line.unexpected_acks;
      continue;
    }
    if (event->kind != Event::Kind::packet) {
      ++summary_.line.stray_bytes;
      continue;
    }
    switch (take_packet(event->packet, point)) {
      case Taken::bad:
        if (++retries > options_.retries) return {Answer::Kind::gave_up, {}};
        restart_deadline();
        break;
      case Taken::ignored:
        break;
      case Taken::failure:
        return {Answer::Kind::failed, event->packet};
      case Taken::accepted:
        return {Answer::Kind::packet, event->packet};
    }
  }
}

}  // namespace bphost
