// What the weak-check benchmarks count and print: packets damaged on the
// line by random bit flips, and what the reader made of each.
#pragma once

#include <cstdio>
#include <string>

#include "tools/common/fault_rng.h"

namespace weak_checks {

struct Counts {
  long packets = 0;
  long damaged = 0;       // at least one byte flipped
  long detected = 0;      // refused by the reader (a check error, a time-out, ...)
  long intact = 0;        // damaged, yet read back exactly as sent
  long let_through = 0;   // damaged and accepted as something else
  long single = 0;        // of those, packets with one flipped byte
  long clean_refused = 0; // undamaged but not read back: must stay 0

  // One packet: how many bytes were flipped, whether the reader refused it,
  // and whether what it accepted is what was sent.
  void tally(int flips, bool refused, bool same) {
    ++packets;
    if (flips == 0) {
      if (!same) ++clean_refused;
      return;
    }
    ++damaged;
    if (refused) ++detected;
    else if (same) ++intact;
    else {
      ++let_through;
      if (flips == 1) ++single;
    }
  }
};

// Flips one random bit of each byte with probability `error_rate`, as
// nullmodem's bit errors do; returns the number of bytes flipped.
inline int flip_bits(std::string& wire, tools::FaultRng& rng, double error_rate) {
  int flips = 0;
  for (char& ch : wire) {
    if (rng.uniform() < error_rate) {
      ch = static_cast<char>(ch ^ (1u << (rng.next() >> 61)));
      ++flips;
    }
  }
  return flips;
}

inline void print_header() {
  std::printf("%-9s %9s %9s %9s %9s %12s %11s %16s %16s\n", "check", "packets", "damaged", "detected", "intact",
              "let through", "(one flip)", "of the damaged", "of all packets");
}

// One check's row; false (with a line saying so) when an undamaged packet
// was not read back as sent.
inline bool print_row(const char* check, const Counts& c) {
  const double of_damaged = c.damaged ? static_cast<double>(c.let_through) / static_cast<double>(c.damaged) : 0;
  std::printf("%-9s %9ld %9ld %9ld %9ld %12ld %11ld %16.2e %16.2e\n", check, c.packets, c.damaged, c.detected,
              c.intact, c.let_through, c.single, of_damaged,
              static_cast<double>(c.let_through) / static_cast<double>(c.packets));
  if (c.clean_refused == 0) return true;
  std::printf("          %ld undamaged packets were not read back as sent\n", c.clean_refused);
  return false;
}

}  // namespace weak_checks
