#include "turn_host.h"

#include <utility>

namespace test_host {

TurnHost::TurnHost(ScriptedHost& end) : end_(end) {
  end_.on_event = [this](ScriptedHost&, const Event& e) { on_event(e); };
}

void TurnHost::send(const std::string& bytes) {
  bytes_sent += bytes.size();
  end_.send(bytes);
}

std::string TurnHost::frame_packet(int sequence_byte, const std::string& body) {
  bodies_sent.push_back(body);
  return frame(sequence_byte - '0', body, crc_);
}

void TurnHost::on_event(const Event& e) {
  if (e.kind == Event::kPacket && e.check_ok && e.digit != recent_[0] && e.digit != recent_[1]) {
    remote_packets.push_back(e.body);
    recent_[1] = recent_[0];
    recent_[0] = e.digit;
  }
  const bool over = turn_ >= turns_.size();
  // A host whose turns are over without a failure packet is dead: it
  // neither answers nor acknowledges.
  if (over && !fail_at_end) return;
  switch (e.kind) {
    case Event::kPacket:
      if (e.check_ok) {
        if (over || turns_[turn_].acknowledge) {
          seq_ = e.digit;
          send(ack(e.digit));
          // The remote's + packet acknowledged: from its next packet on, the
          // check is the CRC when both offered it (the remote always does).
          if (!e.body.empty() && e.body[0] == '+' && offered_plus_) crc_ = end_.crc = offered_crc_;
        }
      }
      take_turn();
      break;
    case Event::kEnq:
      // Where the host stands: the last packet it sent or took.
      if (answer_enq || over) {
        send(ack(seq_));
      } else {
        take_turn();
      }
      break;
    case Event::kAck:
      // The same acknowledgement again (the answer to an ENQ, say) says
      // nothing new.
      if (e.digit == last_ack_) break;
      last_ack_ = e.digit;
      take_turn();
      break;
    case Event::kNak:
      take_turn();
      break;
    default:
      break;
  }
}

void TurnHost::take_turn() {
  if (turn_ >= turns_.size()) {
    if (fail_at_end && !ended_) next("FXthe host's turns are over");
    ended_ = true;
    return;
  }
  const Turn& turn = turns_[turn_++];
  if (turn.act) turn.act(*this);
}

void TurnHost::next(const std::string& body) {
  if (!body.empty() && body[0] == '+') {
    offered_plus_ = true;
    offered_crc_ = body.size() > 4 && body[4] >= 1;
  }
  seq_ = after(seq_);
  last_ = frame_packet('0' + seq_, body);
  send(last_);
}

void TurnHost::again() { send(last_); }

void TurnHost::instead(const std::string& body) {
  last_ = frame_packet('0' + seq_, body);
  send(last_);
}

void TurnHost::with_sequence_byte(int byte, const std::string& body) { send(frame_packet(byte, body)); }

void TurnHost::damaged(const std::string& body, std::size_t at, int bit) {
  std::string packet = frame_packet('0' + after(seq_), body);
  packet[at % packet.size()] = static_cast<char>(packet[at % packet.size()] ^ (1 << (bit & 7)));
  send(packet);
}

void TurnHost::raw(const std::string& bytes) { send(bytes); }

void TurnHost::flood(const std::string& bytes, double period, double seconds, std::function<void(TurnHost&)> then) {
  flood_step(bytes, period, end_.now() + static_cast<Micros>(seconds * 1e6), std::move(then));
}

void TurnHost::flood_step(std::string bytes, double period, Micros until, std::function<void(TurnHost&)> then) {
  if (end_.now() >= until) {
    if (then) then(*this);
    return;
  }
  send(bytes);
  end_.set_timeout(period, [this, bytes, period, until, then](ScriptedHost&) { flood_step(bytes, period, until, then); });
}

}  // namespace test_host
