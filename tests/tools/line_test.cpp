// The line model on made-up time: the schedule, the hold on the sender and
// the faults, exactly, without waiting for a real clock.
#include "tools/nullmodem/line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

namespace nullmodem {
namespace {

constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kT0 = 1000 * kSecond;

// When byte `n` of a run started at `start` arrives: at its last bit.
Nanos scheduled(Nanos start, std::uint64_t n, std::uint32_t bps) {
  return start + static_cast<Nanos>(((n + 1) * 10'000'000'000ull + bps - 1) / bps);
}

// Drives a line as the cable's loop does: wake at the next event, deliver
// what is due, take what the line has room for from a sender that always has
// bytes ready, until `bytes` bytes are offered and delivered or `until`.
struct Traffic {
  std::vector<Nanos> arrivals;
  std::vector<std::uint8_t> received;
  size_t wakes = 0;
  size_t most_queued = 0;
};

Traffic drive(Line& line, const std::vector<std::uint8_t>& offered, Nanos start, Nanos until = kNever) {
  Traffic run;
  size_t taken = 0;
  for (Nanos t = start; t < until;) {
    ++run.wakes;
    const size_t before = run.received.size() + taken;
    // The receiving end takes a few hundred bytes at a time, as a full
    // device might, so deliveries end inside chunks too.
    std::uint8_t buffer[300];
    for (size_t n; (n = line.due(t, buffer)) != 0;) {
      run.received.insert(run.received.end(), buffer, buffer + n);
      run.arrivals.insert(run.arrivals.end(), n, t);
      line.delivered(t, n);
    }
    if (const size_t n = std::min(line.room(t), offered.size() - taken); n > 0) {
      std::vector<std::uint8_t> chunk(offered.begin() + static_cast<long>(taken),
                                      offered.begin() + static_cast<long>(taken + n));
      line.accept(t, chunk);
      taken += n;
    }
    run.most_queued = std::max(run.most_queued, line.queued());
    const Nanos next = std::min(line.next_due(), taken < offered.size() ? line.room_at(t) : kNever);
    if (next == kNever) break;
    const bool progress = run.received.size() + taken > before;
    EXPECT_TRUE(next > t || progress) << "the loop would spin";
    if (next <= t && !progress) break;
    t = std::max(t, next);
  }
  return run;
}

size_t due_count(const Line& line, Nanos t) {
  static std::uint8_t buffer[Line::kCapacity];
  return line.due(t, buffer);
}

std::vector<std::uint8_t> bytes(size_t count) {
  std::vector<std::uint8_t> v(count);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

TEST(Line, ThrottledRunKeepsAnAbsoluteScheduleAndWakesRarely) {
  Line line(0, {}, 1);
  line.set_bits_per_second(115200);
  const Traffic run = drive(line, bytes(11520), kT0);
  ASSERT_EQ(run.arrivals.size(), 11520u);
  for (size_t n = 0; n < run.arrivals.size(); ++n) {
    ASSERT_GE(run.arrivals[n], scheduled(kT0, n, 115200)) << "byte " << n;
    ASSERT_LE(run.arrivals[n], scheduled(kT0, n, 115200) + Line::kQuantum) << "byte " << n;
  }
  EXPECT_GE(run.arrivals.back(), kT0 + kSecond);  // exactly the line's time, no drift
  // Bytes go in batches of about a quantum, not one wake-up a byte.
  EXPECT_LE(run.wakes, 2 * kSecond / Line::kQuantum + 10);
}

TEST(Line, IdleLineEarnsNoCredit) {
  Line line(0, {}, 1);
  line.set_bits_per_second(9600);
  drive(line, bytes(1), kT0);
  const Nanos later = kT0 + kSecond;
  const Traffic burst = drive(line, bytes(50), later);
  ASSERT_EQ(burst.arrivals.size(), 50u);
  for (size_t n = 0; n < burst.arrivals.size(); ++n)
    EXPECT_GE(burst.arrivals[n], scheduled(later, n, 9600)) << "byte " << n;
}

TEST(Line, HoldsAFastSenderBackWithoutStarvingTheLine) {
  const Nanos latency = 100 * kNanosPerMilli;
  Line line(latency, {}, 1);
  line.set_bits_per_second(9600);
  const Traffic run = drive(line, bytes(100'000), kT0, kT0 + 2 * kSecond);
  const Nanos byte_time = 10 * kSecond / 9600;
  // What is in flight for the latency, the look-ahead, and no more.
  EXPECT_LE(run.most_queued, static_cast<size_t>((latency + Line::kLookahead) / byte_time + 2));
  // Two seconds less the latency at 960 bytes a second, to a byte.
  EXPECT_GE(run.received.size(), 1822u);
  EXPECT_LE(run.received.size(), 1824u);
}

TEST(Line, NewRateStartsAfterTheByteOnTheLine) {
  Line line(0, {}, 1);
  line.set_bits_per_second(9600);
  std::vector<std::uint8_t> first = bytes(line.room(kT0));
  ASSERT_EQ(first.size(), 4u);  // the look-ahead at 9600 bit/s
  line.accept(kT0, first);
  const Nanos run_end = scheduled(kT0, 3, 9600);

  line.set_bits_per_second(4800);
  const Nanos t = kT0 + Line::kQuantum;
  ASSERT_GT(line.room(t), 0u);
  std::vector<std::uint8_t> second = bytes(1);
  line.accept(t, second);
  line.delivered(run_end, due_count(line, run_end));
  ASSERT_EQ(line.queued(), 1u);
  EXPECT_EQ(due_count(line, scheduled(run_end, 0, 4800) - 1), 0u);
  EXPECT_EQ(due_count(line, scheduled(run_end, 0, 4800)), 1u);
}

TEST(Line, UnthrottledBytesWaitOnlyForTheLatencyAndTheBuffer) {
  const Nanos latency = 50 * kNanosPerMilli;
  Line line(latency, {}, 1);
  EXPECT_EQ(line.room(kT0), Line::kCapacity);
  std::vector<std::uint8_t> chunk = bytes(1000);
  line.accept(kT0, chunk);
  EXPECT_EQ(line.room(kT0), Line::kCapacity - 1000);
  EXPECT_EQ(line.next_due(), kT0 + latency);
  EXPECT_EQ(due_count(line, kT0 + latency - 1), 0u);
  EXPECT_EQ(due_count(line, kT0 + latency), 1000u);

  std::vector<std::uint8_t> rest = bytes(Line::kCapacity - 1000);
  line.accept(kT0, rest);
  EXPECT_EQ(line.room(kT0), 0u);
  EXPECT_EQ(line.room_at(kT0), kNever);  // only a delivery makes room
}

Traffic faulty_run(double error_rate, double drop_rate, std::uint64_t seed, size_t count) {
  Line line(0, {error_rate, drop_rate}, seed);
  std::vector<std::uint8_t> offered(count);
  for (size_t i = 0; i < count; ++i) offered[i] = static_cast<std::uint8_t>(i * 7);
  Traffic run = drive(line, offered, kT0);
  EXPECT_EQ(line.stats().carried, run.received.size());
  EXPECT_EQ(line.stats().carried + line.stats().dropped, count);
  if (drop_rate == 0) {
    size_t differing = 0;
    for (size_t i = 0; i < count; ++i) {
      const unsigned diff = static_cast<unsigned>(run.received[i] ^ offered[i]);
      differing += diff != 0;
      EXPECT_LE(std::popcount(diff), 1) << "byte " << i;
    }
    EXPECT_EQ(differing, line.stats().flipped);
  }
  return run;
}

TEST(Line, FaultsAreRepeatableAndAsLikelyAsAsked) {
  constexpr size_t kCount = 100'000;
  for (const auto& [error_rate, drop_rate] : {std::pair{0.01, 0.0}, {0.0, 0.01}, {0.02, 0.005}}) {
    SCOPED_TRACE(testing::Message() << "error rate " << error_rate << ", drop rate " << drop_rate);
    const Traffic one = faulty_run(error_rate, drop_rate, 7, kCount);
    const Traffic again = faulty_run(error_rate, drop_rate, 7, kCount);
    const Traffic other = faulty_run(error_rate, drop_rate, 8, kCount);
    EXPECT_EQ(one.received, again.received);
    EXPECT_NE(one.received, other.received);
    // Flipped bytes differ from what was sent; dropped ones are missing.
    const double faults = (error_rate + drop_rate) * kCount;
    size_t seen = kCount - one.received.size();
    if (drop_rate == 0) {
      for (size_t i = 0; i < kCount; ++i) seen += one.received[i] != static_cast<std::uint8_t>(i * 7);
      EXPECT_NEAR(static_cast<double>(seen), faults, 0.15 * faults);
    } else {
      EXPECT_NEAR(static_cast<double>(seen), drop_rate * kCount, 0.15 * drop_rate * kCount);
    }
  }
}

}  // namespace
}  // namespace nullmodem
