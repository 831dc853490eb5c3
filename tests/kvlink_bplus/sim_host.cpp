/*
 * Plays the host's side of a session: for each step it sends an ENQ, agrees on settings if B+ is
 * wanted, requests a transfer and then sends or receives the file. After start(), everything is
 * driven by events from the remote and by one timer, and phase_ decides what an event means. seq_
 * is a single number shared by both directions, and outstanding_ holds the packets sent but not
 * yet acknowledged, ready to be sent again. strikes() lets at most one fault into the first step;
 * results gather in outcomes and protocol errors in complaints.
 */
#include "sim_host.h"

#include <algorithm>
#include <cstdio>

namespace test_host {

namespace {

const std::string kEnq = "\x05";
const std::string kNak = "\x15";
const std::string kWaitSignal = "\x10;";
const std::string kMenu = "\r\nBack at the main menu.\r\n";

// Reads the mask from the highest bit down: bytes 0 to 3 cover codes 0x00 to 0x1F and bytes 4 to 7
// cover 0x80 to 0x9F. Bit 0x40 of byte 2 gives 8 x 2 + 1 = 17, and bit 0x01 of byte 5 gives 0x80 +
// 8 + 7 = 0x8F. A shorter mask sets nothing for its absent bytes.
std::set<std::uint8_t> mask_set(const std::string& mask) {
  std::set<std::uint8_t> out;
  for (size_t j = 0; j < mask.size() && j < 8; ++j) {
    for (int k = 0; k < 8; ++k) {
      if (!(static_cast<std::uint8_t>(mask[j]) & (0x80 >> k))) continue;
      const int c = j < 4 ? static_cast<int>(8 * j) + k : 0x80 + static_cast<int>(8 * (j - 4)) + k;
      out.insert(static_cast<std::uint8_t>(c));
    }
  }
  return out;
}

}  // namespace

// The strings become part of the session tests' names, so they must stay distinct and use just
// letters, digits and underscores.
const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "none";
    case Fault::kDamagePacket: return "damage_packet";
    case Fault::kLosePacket: return "lose_packet";
    case Fault::kRepeatPacket: return "repeat_packet";
    case Fault::kDamageAck: return "damage_ack";
    case Fault::kLoseAck: return "lose_ack";
    case Fault::kRepeatAck: return "repeat_ack";
    case Fault::kNak: return "nak";
    case Fault::kEnq: return "enq";
    case Fault::kWait: return "wait";
    case Fault::kFail: return "fail";
    case Fault::kSilent: return "silent";
    case Fault::kLosePlusAck: return "lose_plus_ack";
    case Fault::kResendCrossing: return "resend_crossing";
  }
  return "?";
}

SimHost::SimHost(ScriptedHost& end, SessionOptions options, std::vector<SessionStep> steps)
    : end_(end), options_(options), steps_(std::move(steps)) {
  // Takes over the event handler and captures this, so the object must stay where it is for as
  // long as events can arrive.
  end_.on_event = [this](ScriptedHost&, const Event& e) { on_event(e); };
}

// Also run by end_step() before each later step, so it resets what was negotiated but leaves
// step_, outcomes and the fault record alone. Both sides are back to the checksum and 512-byte
// blocks until a new exchange.
void SimHost::start() {
  phase_ = Phase::kReset;
  seq_ = 0;
  crc_ = false;
  end_.crc = false;
  block_size_ = 512;
  window_ = remote_window_ = 1;
  remote_escapes_ = default_escapes();
  outstanding_.clear();
  end_.send(kEnq);
  arm_timeout();
}

// Sets itself up again after each expiry with no limit on the number, so ending a hopeless
// transfer is left to the remote.
void SimHost::arm_timeout() {
  end_.set_timeout(options_.timeout, [this](ScriptedHost&) {
    switch (phase_) {
      case Phase::kReset:
        end_.send(kEnq);
        break;
      case Phase::kReceiving:
        end_.send(ack(seq_));  // the last acknowledgement again
        break;
      case Phase::kDone:
      case Phase::kSilent:
        // Returns without arming the timer again, which is what lets a finished or silent host
        // fall quiet.
        return;
      default:
        resend_outstanding();
        break;
    }
    arm_timeout();
  });
}

// A call that returns true uses the fault up, so ask only where the fault is then carried out.
// Callers with no data packet pass 0; those whose fault belongs to a moment and not to a packet
// pass fault_at itself, which makes that test succeed.
bool SimHost::strikes(Fault fault, int data_packet) {
  if (fault_done_ || options_.fault != fault || step_ != 0 || data_packet != options_.fault_at) return false;
  fault_done_ = true;
  ++faults_injected;
  return true;
}

void SimHost::on_event(const Event& e) {
  if (phase_ == Phase::kSilent || phase_ == Phase::kDone) return;
  switch (e.kind) {
    case Event::kAck: on_ack(e.digit); break;
    case Event::kPacket: on_packet(e); break;
    case Event::kNak:
      if (!outstanding_.empty()) resend_outstanding();
      break;
    case Event::kEnq: end_.send(ack(seq_)); break;
    default: break;
  }
}

void SimHost::on_ack(int digit) {
  if (phase_ == Phase::kReset) {
    if (digit != 0) return;  // DLE '+' '+' DLE '0' ends with the acknowledgement of 0
    if (options_.plus) {
      phase_ = Phase::kPlus;
      std::string plus = "+";
      plus += {1, static_cast<char>(options_.window), static_cast<char>(options_.block_units),
               static_cast<char>(options_.crc ? 1 : 0), 0, 0};
      // The length is given because the literal holds zero bytes. It fills offsets 7 to 14: 1 type
      // byte and 6 settings come before it and 3 bytes after, 18 in all, the size and layout
      // on_packet() expects of the answer.
      plus += std::string("\x14\x00\xD4\x00\x00\x00\x00\x00", 8);
      plus += {static_cast<char>(options_.resume ? 1 : 0), 0, 0};
      queue(plus);
    } else {
      next_step();
    }
    return;
  }
  const auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                               [digit](const Outgoing& o) { return o.seq == digit; });
  // Returning before the timer is armed keeps repeated acknowledgements from putting off a resend.
  if (it == outstanding_.end()) return;  // an acknowledgement of nothing outstanding
  // Frees everything up to the digit: with 4 and 5 outstanding, 5 clears both and 4 leaves 5.
  outstanding_.erase(outstanding_.begin(), it + 1);
  arm_timeout();
  if (phase_ == Phase::kFailing) {
    if (outstanding_.empty()) end_step(false, true);
  } else if (phase_ == Phase::kRequest && steps_[step_].download) {
    phase_ = Phase::kSending;
    send_more();
  } else if (phase_ == Phase::kSending) {
    if (outstanding_.empty() && end_queued_) {
      if (strikes(Fault::kResendCrossing, options_.fault_at)) {
        // The copies must go before end_step(), which resets crc_, used to frame them, and sends
        // the next step's ENQ.
        for (const Outgoing& o : last_two_) transmit(o, false);
      }
      end_step(true, false);
    } else {
      send_more();
    }
  }
}

void SimHost::on_packet(const Event& e) {
  const bool plus_answer = phase_ == Phase::kPlus;
  // The remote's own mask is inside this very packet, so until it has been read all control
  // characters are expected to be escaped.
  check_escapes(e, plus_answer ? all_controls() : remote_escapes_);
  if (!e.check_ok) {
    end_.send(kNak);
    return;
  }
  const char type = e.body.empty() ? 0 : e.body[0];
  // Acknowledged but not processed, or a repeated data packet would be added to the file twice.
  // Failure packets are exempt here and below, as they count whatever their digit.
  if (e.digit == seq_ && type != 'F') {
    end_.send(ack(seq_));  // a repeat of what was accepted
    return;
  }
  if (e.digit != after(seq_) && type != 'F') return;  // out of sequence: dropped
  if (plus_answer) {
    if (type != '+') return;
    if (e.body.size() != 18) complaints.push_back("a + packet of " + std::to_string(e.body.size()) + " bytes");
    outstanding_.clear();  // it answers ours
    seq_ = e.digit;
    const auto byte = [&](size_t i) { return i < e.body.size() ? static_cast<std::uint8_t>(e.body[i]) : 0; };
    // The two directions are settled apart: an offer of 1 still allows the remote two outstanding
    // packets while this host sends one at a time.
    window_ = options_.window >= 2 && byte(2) >= 1 ? 2 : 1;
    remote_window_ = options_.window >= 1 ? 2 : 1;
    // The smaller offer wins: 4 against 8 gives 128 x 4 = 512 bytes. A zero from either side means
    // 512 as well.
    const int units = std::min<int>(options_.block_units, byte(3));
    block_size_ = units == 0 ? 512 : 128 * units;
    crc_ = options_.crc && byte(4) >= 1;
    remote_escapes_ = mask_set(e.body.substr(7, 8));
    for (std::uint8_t c : default_escapes()) remote_escapes_.insert(c);
    // Only at the first step's exchange, whatever the data packet.
    if (!strikes(Fault::kLosePlusAck, options_.fault_at)) end_.send(ack(seq_));
    // Switched after this packet has been checked with the old setting and before the request, the
    // first packet under the new one.
    end_.crc = crc_;
    next_step();
    return;
  }
  if (phase_ == Phase::kRequest && steps_[step_].download && type == 'T' && e.body.size() >= 2 &&
      e.body[1] == 'r') {
    on_resume_request(e);
    return;
  }
  // An upload's first packet shows that the request arrived, even if its acknowledgement was lost,
  // so the request must not be sent again.
  if (phase_ == Phase::kRequest && !steps_[step_].download) {
    outstanding_.clear();  // the first packet answers the request
    phase_ = Phase::kReceiving;
  }
  if (type == 'F') {
    seq_ = e.digit;
    end_.send(ack(seq_));
    end_step(false, true);
    return;
  }
  if (phase_ != Phase::kReceiving) return;
  // The packet is not counted yet, hence the + 1. Returning before seq_ moves lets the resent copy
  // be accepted as the next one.
  if (type == 'N' && strikes(Fault::kNak, data_packets_ + 1)) {
    end_.send(kNak);
    return;
  }
  seq_ = e.digit;
  if (type == 'N') {
    ++data_packets_;
    outcomes.back().data += e.body.substr(1);
    acknowledge(seq_, true);
  } else if (type == 'T' && e.body.size() >= 2 && e.body[1] == 'C') {
    // Must precede end_step(), which sends the ENQ of the next step or closes the session.
    end_.send(ack(seq_));
    end_step(true, false);
  } else {
    complaints.push_back("a packet of type " + std::string(1, type) + " in an upload");
    end_.send(ack(seq_));
  }
}

// For data packets this is where upload faults strike. After a lost acknowledgement the timer
// armed at the end sends it again.
void SimHost::acknowledge(int digit, bool data_packet) {
  const int k = data_packet ? data_packets_ : 0;
  std::string a = ack(digit);
  if (strikes(Fault::kLoseAck, k)) {
    a.clear();
  } else if (strikes(Fault::kDamageAck, k)) {
    // Flips the lowest bit of the digit, so an acknowledgement of 3 reads as one of 2: well formed
    // but wrong.
    a[1] = static_cast<char>(a[1] ^ 0x01);
  } else if (strikes(Fault::kRepeatAck, k)) {
    a += a;
  } else if (strikes(Fault::kEnq, k)) {
    a = kEnq + a;
  } else if (strikes(Fault::kWait, k)) {
    a = kWaitSignal + a;
  } else if (strikes(Fault::kFail, k)) {
    phase_ = Phase::kFailing;
    queue("FAborted by host");
    return;
  } else if (strikes(Fault::kSilent, k)) {
    phase_ = Phase::kSilent;
    end_.clear_timeout();
    return;
  }
  if (data_packet && options_.ack_delay > 0) end_.send_after(options_.ack_delay, a);
  else end_.send(a);
  arm_timeout();
}

// The outcome is added and the counters cleared before the request is queued, because later events
// write to the last outcome.
void SimHost::next_step() {
  if (step_ >= steps_.size()) {
    phase_ = Phase::kDone;
    end_.clear_timeout();
    end_.send_after(options_.menu_delay, kMenu);
    return;
  }
  const SessionStep& step = steps_[step_];
  outcomes.emplace_back();
  sent_ = 0;
  data_packets_ = 0;
  end_queued_ = false;
  info_sent_ = false;
  phase_ = Phase::kRequest;
  const char direction = step.direction != 0 ? step.direction : step.download ? 'D' : 'U';
  queue(std::string("T") + direction + step.file_type + step.name);
}

void SimHost::on_resume_request(const Event& e) {
  outcomes.back().resume_request = e.body;
  seq_ = e.digit;
  outstanding_.clear();  // it answers the transfer request
  end_.send(ack(seq_));
  const std::string& data = steps_[step_].data;
  unsigned long size = 0, crc = 0;
  const bool well_formed = std::sscanf(e.body.c_str() + 2, "%lu %lu", &size, &crc) == 2;
  // The tests run in this order so that the CRC is taken over a size known to lie within the file.
  // The remote's part must match the first size bytes exactly.
  if (!options_.resume || !well_formed || size > data.size() || crc16(data.substr(0, size)) != crc) {
    if (!well_formed) complaints.push_back("a resume request " + e.body);
    phase_ = Phase::kFailing;
    queue("FCResume refused");
    return;
  }
  // Sending goes on behind the part the remote has; with size 0 the whole file is sent.
  sent_ = size;
  phase_ = Phase::kSending;
  send_more();
}

void SimHost::send_more() {
  const SessionStep& step = steps_[step_];
  const std::string& data = step.data;
  // Fills the window, then waits for on_ack() to call again. The phase is tested on each turn
  // because a fault inside queue() can silence the host. A file of 1280 bytes in blocks of 512
  // goes as 512, 512 and 256, followed by the closing packet.
  while (outstanding_.size() < static_cast<size_t>(window_) && !end_queued_ && phase_ == Phase::kSending) {
    if (step.file_info >= 0 && !info_sent_) {
      info_sent_ = true;
      queue(std::string("TI") + step.file_type + " " + std::to_string(step.file_info));
    } else if (step.empty_packet && data_packets_ == 0) {
      data_packets_ = 1;
      queue("N", 1);
    } else if (sent_ < data.size()) {
      const int k = data_packets_ + 1;
      if (strikes(Fault::kFail, k)) {
        // Forgets the data packets, so that they are not sent again and the step can end once the
        // failure packet is acknowledged.
        outstanding_.clear();
        phase_ = Phase::kFailing;
        queue("FAborted by host");
        return;
      }
      const size_t n = std::min(static_cast<size_t>(block_size_), data.size() - sent_);
      data_packets_ = k;
      queue("N" + data.substr(sent_, n), k);
      sent_ += n;
    } else {
      end_queued_ = true;
      queue(step.closing);
    }
  }
}

// The packet is stored before it is sent, so one lost by a fault can still be sent again.
// last_two_ keeps copies that outlive the acknowledgement.
void SimHost::queue(std::string body, int data_packet) {
  seq_ = after(seq_);
  outstanding_.push_back({seq_, std::move(body), data_packet});
  last_two_.push_back(outstanding_.back());
  if (last_two_.size() > 2) last_two_.pop_front();
  transmit(outstanding_.back(), true);
  arm_timeout();
}

void SimHost::transmit(const Outgoing& packet, bool first_time) {
  std::string wire = frame(packet.seq, packet.body, crc_);
  // Resends pass 0, so a fault aimed at a data packet hits its first sending and the later copy
  // can repair it.
  const int k = first_time ? packet.data_packet : 0;
  if (strikes(Fault::kLosePacket, k)) return;
  if (strikes(Fault::kDamagePacket, k)) wire[wire.size() / 2] = static_cast<char>(wire[wire.size() / 2] ^ 0x01);
  else if (strikes(Fault::kRepeatPacket, k)) wire += wire;
  else if (strikes(Fault::kEnq, k)) wire = kEnq + wire;
  else if (strikes(Fault::kWait, k)) wire = kWaitSignal + wire;
  else if (strikes(Fault::kSilent, k)) {
    // queue() still arms the timer after this, but the handler does nothing in this phase.
    phase_ = Phase::kSilent;
    end_.clear_timeout();
    return;
  }
  end_.send(wire);
}

void SimHost::resend_outstanding() {
  // Sends everything again, oldest first, since the remote drops a packet that is out of sequence.
  for (const Outgoing& o : outstanding_) transmit(o, false);
}

void SimHost::end_step(bool completed, bool failed) {
  outcomes.back().completed = completed;
  outcomes.back().failed = failed;
  outstanding_.clear();
  // Moving on also shuts off faults, as strikes() accepts only step 0.
  ++step_;
  if (step_ < steps_.size()) {
    start();  // each transfer after an ENQ and its own + exchange
  } else {
    next_step();
  }
}

// Starts behind the three bytes of DLE, 'B' and the digit. A DLE and the byte it quotes are
// skipped together; the first bare ETX ends the body. The check bytes after it are tested as well,
// so a second bare ETX is a complaint if the set holds it.
void SimHost::check_escapes(const Event& e, const std::set<std::uint8_t>& must_escape) {
  bool body_ended = false;
  for (size_t i = 3; i < e.wire.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(e.wire[i]);
    if (b == 0x10) {
      ++i;
    } else if (b == 0x03 && !body_ended) {
      body_ended = true;
    } else if (must_escape.count(b) != 0) {
      complaints.push_back("byte " + std::to_string(b) + " not escaped in packet " + std::to_string(e.digit));
    }
  }
}

}  // namespace test_host
