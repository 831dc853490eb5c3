// Faults the host injects on purpose: by chance at every occasion of their
// kind, from a seed, or once at a chosen point (a step and a packet of it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/fault_rng.h"

namespace bphost {

enum class FaultKind {
  damage_packet,  // one bit of a packet the host sends is flipped
  lose_packet,    // a packet the host sends is not sent
  repeat_packet,  // a packet the host sends goes twice
  damage_ack,     // one bit of an acknowledgement is flipped
  lose_ack,       // an acknowledgement is not sent
  repeat_ack,     // an acknowledgement goes twice
  nak,            // a good packet from the remote is refused with NAK
  enq,            // an ENQ before a packet or an acknowledgement
  wait,           // a wait signal before a packet or an acknowledgement
  fail,           // a failure packet in place of a packet or an acknowledgement
  silent,         // nothing more is sent (for --silence seconds, or for good)
};
inline constexpr std::size_t kFaultKinds = 11;

const char* fault_name(FaultKind kind);
std::optional<FaultKind> fault_from_name(const std::string& name);
// Kinds that touch the packets the host sends, and so only downloads have
// at a chosen point; kinds that touch acknowledgements, only uploads.
bool fault_on_packets(FaultKind kind);
bool fault_on_acks(FaultKind kind);

// One --fault: a kind and when it strikes.
struct FaultRule {
  FaultKind kind = FaultKind::nak;
  double probability = 0;  // by chance, when step is 0
  int step = 0;            // at a point: the step, counted from 1 ...
  int packet = 0;          // ... and its data packet, counted from 1
  bool at_point() const { return step > 0; }
};

// "KIND=P" or "KIND@STEP:PACKET"; throws std::invalid_argument with the reason.
FaultRule parse_fault(const std::string& text);

using tools::FaultRng;  // the same seed gives the same faults everywhere

class Faults {
 public:
  Faults(std::vector<FaultRule> rules, std::uint64_t seed);
  // Whether `kind` strikes at this occasion; `packet` is the occasion's
  // number in `step` (0 when it has none, e.g. a packet sent again). A fault
  // that strikes is counted as injected.
  bool strikes(FaultKind kind, int step, int packet);
  FaultRng& rng() { return rng_; }
  std::uint64_t injected(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  // Acknowledgements are damaged, lost or repeated by chance.
  bool by_chance_on_acks() const;

 private:
  std::vector<FaultRule> rules_;
  std::vector<bool> used_;
  FaultRng rng_;
  std::array<std::uint64_t, kFaultKinds> counts_{};
};

}  // namespace bphost
