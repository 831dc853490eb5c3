/*
 * Turns fault options into rules and decides, at each occasion asked about, whether a fault
 * strikes. parse_fault makes a rule from a kind with either a probability or a step and packet;
 * Faults then holds the rules, a used flag for each and one seeded generator. strikes walks the
 * rules in the order given, so that order and the sequence of calls both settle which random
 * number goes to which occasion.
 */
#include "tools/bphost/faults.h"

#include <stdexcept>

#include "tools/common/numbers.h"

namespace bphost {
namespace {

// Must keep the order of FaultKind: fault_name indexes this with the enum value and
// fault_from_name casts the index back.
constexpr const char* kNames[kFaultKinds] = {
    "damage-packet", "lose-packet", "repeat-packet", "damage-ack", "lose-ack", "repeat-ack",
    "nak",           "enq",         "wait",          "fail",       "silent",
};

// The upper bound fits in an int. Zero is refused because step 0 marks a rule that works by
// chance.
int parse_count(const std::string& text, const std::string& what) {
  if (const auto value = tools::whole_number(text, 1, 1'000'000'000)) return static_cast<int>(*value);
  throw std::invalid_argument("bad " + what + " '" + text + "' (a number from 1)");
}

}  // namespace

const char* fault_name(FaultKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<FaultKind> fault_from_name(const std::string& name) {
  for (std::size_t i = 0; i < kFaultKinds; ++i)
    if (name == kNames[i]) return static_cast<FaultKind>(i);
  return std::nullopt;
}

bool fault_on_packets(FaultKind kind) {
  return kind == FaultKind::damage_packet || kind == FaultKind::lose_packet ||
         kind == FaultKind::repeat_packet;
}

bool fault_on_acks(FaultKind kind) {
  return kind == FaultKind::damage_ack || kind == FaultKind::lose_ack ||
         kind == FaultKind::repeat_ack || kind == FaultKind::nak;
}

// "lose-ack@1:3" splits at the '@' into the kind and "1:3", giving step 1 and packet 3; "nak=0.1"
// leaves step at 0, so at_point() is false.
FaultRule parse_fault(const std::string& text) {
  const auto at = text.find_first_of("=@");
  if (at == std::string::npos)
    throw std::invalid_argument("'" + text + "' is neither KIND=PROBABILITY nor KIND@STEP:PACKET");
  const std::string name = text.substr(0, at);
  const auto kind = fault_from_name(name);
  if (!kind) throw std::invalid_argument("unknown fault kind '" + name + "'");
  FaultRule rule;
  rule.kind = *kind;
  const std::string rest = text.substr(at + 1);
  if (text[at] == '=') {
    if (*kind == FaultKind::fail || *kind == FaultKind::silent)
      throw std::invalid_argument(name + " is injected at a chosen point only (" + name +
                                  "@STEP:PACKET)");
    const auto p = tools::decimal_number(rest, 0, 1);
    if (!p) throw std::invalid_argument("bad probability '" + rest + "' for " + name + " (0..1)");
    rule.probability = *p;
    return rule;
  }
  const auto colon = rest.find(':');
  if (colon == std::string::npos)
    throw std::invalid_argument("'" + text + "': the point is STEP:PACKET");
  rule.step = parse_count(rest.substr(0, colon), "step");
  rule.packet = parse_count(rest.substr(colon + 1), "packet");
  return rule;
}

Faults::Faults(std::vector<FaultRule> rules, std::uint64_t seed)
    : rules_(std::move(rules)), used_(rules_.size(), false), rng_(seed) {}

// Rules tied to a point don't count, and neither does nak, although fault_on_acks includes it.
bool Faults::by_chance_on_acks() const {
  for (const FaultRule& s : rules_)
    if (!s.at_point() && (s.kind == FaultKind::damage_ack || s.kind == FaultKind::lose_ack ||
                          s.kind == FaultKind::repeat_ack))
      return true;
  return false;
}

bool Faults::strikes(FaultKind kind, int step, int packet) {
  bool hit = false;
  // The first hit ends the walk, so one call counts one fault at most and later rules draw no
  // random number.
  for (std::size_t i = 0; i < rules_.size() && !hit; ++i) {
    const FaultRule& s = rules_[i];
    if (s.kind != kind) continue;
    if (s.at_point()) {
      // The flag makes a point strike once, even if the same step and packet are asked about
      // again.
      if (!used_[i] && packet > 0 && s.step == step && s.packet == packet) {
        used_[i] = true;
        hit = true;
      }
    } else if (s.probability > 0 && rng_.uniform() < s.probability) {
      hit = true;
    }
  }
  if (hit) ++counts_[static_cast<std::size_t>(kind)];
  return hit;
}

}  // namespace bphost
