// A run context of its own for each encoding and negotiation test, and a
// writer that collects what decode_data gives back.
#pragma once

#include <string>

#include "pctarpon/tarpon.h"
#include "platform/machine.h"

namespace pctarpon::fixture {

struct RunContext : platform::SimulatedMachine {
  Tarpon t{pc};
  TransferSettings& s = t.transfer_settings;
};

// Prefixing as a negotiation leaves it on: `~` for repeats, `&` for the 8th bit.
struct Prefixing {
  bool repeat = false;
  bool binary = false;
};

inline void use_prefixing(TransferSettings& s, Prefixing p) {
  s.repeat_prefixing = p.repeat ? 1 : 0;
  s.repeat_prefix = '~';
  s.binary_prefixing = p.binary ? 1 : 0;
  s.binary_prefix = '&';
}

inline std::string* collected = nullptr;

inline int collect(Tarpon&, int byte) {
  collected->push_back(static_cast<char>(byte));
  return 0;
}

// What decode_data writes for `field`; `result` gets its result.
inline std::string decoded(Tarpon& t, const char* field, int* result = nullptr) {
  std::string bytes;
  collected = &bytes;
  const int r = decode_data(t, field, collect);
  collected = nullptr;
  if (result != nullptr) *result = r;
  return bytes;
}

}  // namespace pctarpon::fixture
