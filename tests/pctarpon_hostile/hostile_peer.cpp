/*
 * Plays the far end of the line in simulated time. catch_up takes the program's output,
 * read_packets cuts it into packets and hands each one to the script, and what the script sends
 * waits in queue_ until its time has come. next_deadline gives the earliest of the run's limit,
 * the queue's front and the next flood.
 */
#include "hostile_peer.h"

#include <algorithm>
#include <cstdint>

#include "tests/support/tarpon_peer.h"

namespace pctarpon {

namespace {

constexpr char kMark = 1;

char wire_char(int n) { return static_cast<char>(n + 32); }

}  // namespace

std::string wire(const Frame& f) {
  std::string body;
  // LEN counts SEQ, TYPE, data and check: "two" with check type 3 gives 3 + 3 + 2 = 8, sent as
  // '('.
  body += wire_char(f.len.value_or(static_cast<int>(f.data.size()) + f.check_type + 2));
  body += wire_char(f.seq);
  body += static_cast<char>(f.type);
  body += f.data;
  // The tests' own block checks, not the program's.
  return kMark + body + tarpon_peer::block_check(f.check_type, body) + "\r";
}

double HostilePeer::seconds(platform::Micros t) const {
  return static_cast<double>(t - start_) / platform::kMicrosPerSecond;
}

platform::Micros HostilePeer::at(double s) const {
  return start_ + static_cast<platform::Micros>(s * platform::kMicrosPerSecond);
}

void HostilePeer::send_raw(std::string bytes, double delay_seconds) {
  // now_ is 0 until the first catch_up, so an earlier send counts its delay from start_.
  const platform::Micros when = std::max(now_, start_) + at(delay_seconds) - start_;
  // Strictly later, so packets due at the same moment leave in the order they were sent.
  auto later = std::find_if(queue_.begin(), queue_.end(), [&](const auto& q) { return q.first > when; });
  queue_.insert(later, {when, std::move(bytes)});
}

platform::Micros HostilePeer::next_deadline() const {
  platform::Micros next = at(limit_seconds);
  if (!queue_.empty()) next = std::min(next, queue_.front().first);
  if (!flood_.empty()) next = std::min(next, next_flood_);
  return next;
}

void HostilePeer::catch_up(platform::Micros now, platform::MemoryLine& line) {
  now_ = now;
  if (seconds(now) >= limit_seconds) throw RunTooLong{};
  received_ += line.take_output();
  // Before the queue is emptied, so an answer without delay still leaves in this call.
  read_packets();
  while (!queue_.empty() && queue_.front().first <= now) {
    line.send(queue_.front().second);
    queue_.pop_front();
  }
  for (; !flood_.empty() && next_flood_ <= now; next_flood_ += at(flood_period_) - start_) line.send(flood_);
}

// Each complete packet in what the program has sent, to the script in turn.
// LEN tells where a packet ends, so padding and any end of line are skipped.
void HostilePeer::read_packets() {
  for (;;) {
    size_t mark = received_.find(kMark);
    if (mark == std::string::npos) {
      received_.clear();
      return;
    }
    // A packet starts after the last of a run of marks (padding may be marks too).
    while (mark + 1 < received_.size() && received_[mark + 1] == kMark) ++mark;
    if (received_.size() < mark + 2) return;
    const int length = static_cast<unsigned char>(received_[mark + 1]) - 32;
    // An incomplete packet stays in received_ until more output arrives.
    if (received_.size() < mark + 2 + static_cast<size_t>(std::max(length, 0))) return;
    const std::string packet = received_.substr(mark + 1, static_cast<size_t>(std::max(length, 0)) + 1);
    received_.erase(0, mark + 2 + static_cast<size_t>(std::max(length, 0)));
    if (packet.size() < 3) continue;
    const int type = static_cast<unsigned char>(packet[2]);
    // A NAK has no data, so its length alone gives its check size; a Send-Init always uses type 1.
    const int check = type == 'N' ? length - 2 : type == 'S' ? 1 : check_type;
    const int data_length = std::max(0, length - 2 - check);
    const Sent s{now(), type, static_cast<unsigned char>(packet[1]) - 32,
                 packet.substr(3, static_cast<size_t>(data_length))};
    sent.push_back(s);
    // The script may change check_type, which then applies from the next packet on.
    if (script) script(*this, s);
  }
}

}  // namespace pctarpon
