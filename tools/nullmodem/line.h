// One direction of the cable: bytes read from the sending end wait here
// until the line has carried them, then go to the receiving end.
//
// The line keeps an absolute schedule: byte n of a continuous run arrives at
// start + (n + 1) * byte time (its last bit), plus the latency. An idle line
// earns no credit, so bytes never arrive closer together than the rate allows.
// It takes bytes from the sender only a few milliseconds ahead of the line
// (plus what is in flight for the latency), so a sender that outruns the line
// is held back by its own device, and nothing is lost or piles up here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "tools/common/fault_rng.h"

namespace nullmodem {

using Nanos = std::int64_t;  // monotonic time, nanoseconds
constexpr Nanos kNever = INT64_MAX;
constexpr Nanos kNanosPerMilli = 1'000'000;

constexpr std::uint32_t kMaxBitsPerSecond = 100'000'000;
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

struct LineFaults {
  double error_rate = 0;  // probability that one bit of a byte flips
  double drop_rate = 0;   // probability that a byte is lost
};

struct LineStats {
  std::uint64_t carried = 0;  // bytes delivered to the receiving end
  std::uint64_t flipped = 0;
  std::uint64_t dropped = 0;
};

class Line {
 public:
  // A throttled line wakes at most this often to take or deliver bytes, and
  // takes bytes this far ahead of the line; a byte may arrive up to one
  // quantum after its time.
  static constexpr Nanos kQuantum = 2 * kNanosPerMilli;
  static constexpr Nanos kLookahead = 2 * kQuantum;
  // The most bytes held on one direction (an unthrottled line, or a long latency).
  static constexpr size_t kCapacity = 64 * 1024;

  Line(Nanos latency, LineFaults faults, std::uint64_t seed);

  // The sending end's rate in bit/s; 0 carries bytes unthrottled.
  void set_bits_per_second(std::uint32_t bps);
  std::uint32_t bits_per_second() const { return bps_; }

  // How many bytes the line takes from the sender now.
  size_t room(Nanos now) const;
  // The earliest time room() can become non-zero without a delivery.
  Nanos room_at(Nanos now) const;
  // Takes bytes read from the sender at `now` (at most room(now) of them),
  // injecting faults.
  void accept(Nanos now, std::span<const std::uint8_t> bytes);

  // Copies the bytes at the head of the line that are due by `now` into
  // `out`, as many as fit, and returns how many.
  size_t due(Nanos now, std::span<std::uint8_t> out) const;
  // The receiving end took the first `count` bytes that due(now) gave.
  void delivered(Nanos now, size_t count);
  // When due() next becomes non-empty (kNever when the line is empty).
  Nanos next_due() const;

  size_t queued() const { return queued_; }
  const LineStats& stats() const { return stats_; }

 private:
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    size_t sent = 0;        // bytes of this chunk already delivered
    Nanos start = 0;        // the schedule this chunk's bytes belong to
    std::uint64_t first_slot = 0;
    std::uint32_t bps = 0;  // 0: every byte is due at start
  };

  Nanos arrival(const Chunk& chunk, size_t index) const;
  static size_t due_in(const Chunk& chunk, Nanos now);
  Nanos transmitter_free() const;
  void inject_faults(std::vector<std::uint8_t>& bytes);

  Nanos latency_;
  LineFaults faults_;
  tools::FaultRng rng_;
  std::uint32_t bps_ = 0;

  // The current run of the schedule, in the sender's time (before latency).
  Nanos run_start_ = 0;
  std::uint64_t run_slots_ = 0;
  std::uint32_t run_bps_ = 0;

  Nanos read_not_before_ = 0;
  Nanos deliver_not_before_ = 0;
  std::deque<Chunk> chunks_;
  size_t queued_ = 0;
  LineStats stats_;
};

}  // namespace nullmodem
