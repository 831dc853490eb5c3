/*
 * Models one direction of a serial line in time: bytes are accepted, possibly damaged, queued, and
 * handed out when their last bit would have arrived. accept() places each chunk in a run of
 * back-to-back byte slots, and arrival times are computed from the run's start, so rounding does
 * not add up from byte to byte. The caller asks room() before accept(), and reports to delivered()
 * how much of what due() copied was really taken. A rate of 0 skips the pacing and leaves only the
 * latency.
 */
#include "tools/nullmodem/line.h"

#include <algorithm>

namespace nullmodem {
namespace {

constexpr std::int64_t kBitNanos = 1'000'000'000;  // a bit at 1 bit/s
constexpr std::int64_t kSlotScale = kBitNanos * kBitsPerByte;

// The time `slots` bytes take at `bps`, rounded up to the nanosecond, without
// overflowing on long runs.
Nanos slots_duration(std::uint64_t slots, std::uint32_t bps) {
  // Each full bps slots last exactly kSlotScale, so only the remainder is divided: 25 slots at 10
  // bit/s are 2 whole kSlotScale and 5 slots, or half of one.
  const std::uint64_t whole = slots / bps;
  const std::uint64_t rest = slots % bps;
  return static_cast<Nanos>(whole) * kSlotScale +
         static_cast<Nanos>((rest * kSlotScale + bps - 1) / bps);
}

// How many whole byte slots fit in `elapsed` at `bps`.
std::uint64_t slots_within(Nanos elapsed, std::uint32_t bps) {
  // Rounds down where slots_duration() rounds up, so at the very time arrival() names, the byte
  // already counts as done.
  if (elapsed < 0) return 0;
  const auto e = static_cast<std::uint64_t>(elapsed);
  return e / kSlotScale * bps + e % kSlotScale * bps / kSlotScale;
}

}  // namespace

Line::Line(Nanos latency, LineFaults faults, std::uint64_t seed)
    : latency_(latency), faults_(faults), rng_(seed) {}

// Chunks already queued keep the rate they were accepted at.
void Line::set_bits_per_second(std::uint32_t bps) { bps_ = std::min(bps, kMaxBitsPerSecond); }

// The end of the last slot given out, without the latency. The zero test also avoids dividing by a
// zero rate.
Nanos Line::transmitter_free() const {
  return run_bps_ == 0 ? run_start_ : run_start_ + slots_duration(run_slots_, run_bps_);
}

size_t Line::room(Nanos now) const {
  if (queued_ >= kCapacity) return 0;
  const size_t free_space = kCapacity - queued_;
  if (bps_ == 0) return free_space;
  if (now < read_not_before_) return 0;
  const Nanos start = std::max(transmitter_free(), now);
  const Nanos horizon = now + kLookahead;
  if (start > horizon) return 0;
  // Counts the slots that begin by the horizon; the extra one begins at start itself, so a start
  // right on the horizon still gives one byte.
  const std::uint64_t slots = slots_within(horizon - start, bps_) + 1;
  return static_cast<size_t>(std::min<std::uint64_t>(slots, free_space));
}

Nanos Line::room_at(Nanos now) const {
  // Time alone frees no space in a full queue; only delivered() does.
  if (queued_ >= kCapacity) return kNever;
  if (bps_ == 0) return now;
  return std::max({now, read_not_before_, transmitter_free() - kLookahead});
}

// Compacts in place, as kept never passes the byte being read. A dropped byte makes no flip draw,
// and a rate of 0 makes no draws at all.
void Line::inject_faults(std::vector<std::uint8_t>& bytes) {
  if (faults_.error_rate <= 0 && faults_.drop_rate <= 0) return;
  size_t kept = 0;
  for (std::uint8_t byte : bytes) {
    if (faults_.drop_rate > 0 && rng_.uniform() < faults_.drop_rate) {
      ++stats_.dropped;
      continue;
    }
    if (faults_.error_rate > 0 && rng_.uniform() < faults_.error_rate) {
      // The top three bits of the draw, 0 to 7, choose the bit to flip.
      byte = static_cast<std::uint8_t>(byte ^ (1u << (rng_.next() >> 61)));
      ++stats_.flipped;
    }
    bytes[kept++] = byte;
  }
  bytes.resize(kept);
}

void Line::accept(Nanos now, std::span<const std::uint8_t> bytes) {
  Chunk chunk;
  chunk.bytes.assign(bytes.begin(), bytes.end());
  // Done before slots are given out, so a dropped byte takes no time on the line.
  inject_faults(chunk.bytes);
  if (bps_ != 0) read_not_before_ = now + kQuantum;
  if (chunk.bytes.empty()) return;

  if (bps_ == 0) {
    chunk.start = now + latency_;
  } else {
    // A busy line goes on with its run; an idle one (or a new rate) starts a
    // new run, at the end of the byte on the line, if any.
    const Nanos free_at = transmitter_free();
    if (run_bps_ != bps_ || free_at < now) {
      run_start_ = std::max(free_at, now);
      run_slots_ = 0;
      run_bps_ = bps_;
    }
    // This is the run's start, not the chunk's: after 10 slots already given out, first_slot is 10
    // and places the chunk within the run.
    chunk.start = run_start_ + latency_;
    chunk.first_slot = run_slots_;
    chunk.bps = bps_;
    run_slots_ += chunk.bytes.size();
  }
  queued_ += chunk.bytes.size();
  chunks_.push_back(std::move(chunk));
}

Nanos Line::arrival(const Chunk& chunk, size_t index) const {
  if (chunk.bps == 0) return chunk.start;
  // The 1 is there because a byte arrives at the end of its slot.
  return chunk.start + slots_duration(chunk.first_slot + index + 1, chunk.bps);
}

size_t Line::due_in(const Chunk& chunk, Nanos now) {
  const size_t left = chunk.bytes.size() - chunk.sent;
  if (chunk.bps == 0) return now >= chunk.start ? left : 0;
  // Slots are counted from the run's start. With first_slot 10, 2 sent and 15 done, 3 bytes are
  // due, if that many are left.
  const std::uint64_t done = slots_within(now - chunk.start, chunk.bps);
  const std::uint64_t next = chunk.first_slot + chunk.sent;
  return done > next ? static_cast<size_t>(std::min<std::uint64_t>(done - next, left)) : 0;
}

size_t Line::due(Nanos now, std::span<std::uint8_t> out) const {
  size_t copied = 0;
  for (const Chunk& chunk : chunks_) {
    const size_t count = std::min(due_in(chunk, now), out.size() - copied);
    std::copy_n(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.sent), count,
                out.begin() + static_cast<std::ptrdiff_t>(copied));
    copied += count;
    // A later chunk is due only once this one is all due.
    if (chunk.sent + count < chunk.bytes.size()) break;
  }
  return copied;
}

// count must not exceed what due() gave, or the loop would run past the queue.
void Line::delivered(Nanos now, size_t count) {
  queued_ -= count;
  stats_.carried += count;
  while (count > 0) {
    Chunk& head = chunks_.front();
    const size_t taken = std::min(count, head.bytes.size() - head.sent);
    head.sent += taken;
    count -= taken;
    // Holds back next_due() but not due(), so wake-ups are spaced out while an earlier pass may
    // still take bytes.
    if (head.bps != 0) deliver_not_before_ = now + kQuantum;
    if (head.sent == head.bytes.size()) chunks_.pop_front();
  }
}

Nanos Line::next_due() const {
  if (chunks_.empty()) return kNever;
  const Chunk& head = chunks_.front();
  return std::max(arrival(head, head.sent), deliver_not_before_);
}

}  // namespace nullmodem
