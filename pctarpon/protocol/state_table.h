// Which action the protocol machine performs for each state and input
// character.
#pragma once

#include <array>
#include <cstdint>

namespace pctarpon {

constexpr int kStateCount = 13;
constexpr int kTableInputs = 128;
constexpr int kNoAction = -1;
constexpr int kDefaultAction = 24;  // send a NAK and stay

using StateTable = std::array<std::array<std::int8_t, kTableInputs>, kStateCount>;

extern const StateTable state_table;

// The action for a state and an input character; characters 128 to 255
// (a type byte with bit 8 set, possible without parity) get the default
// action, anything outside 0..255 none.
int table_action(int state, int input);

}  // namespace pctarpon
