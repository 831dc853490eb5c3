/*
 * Computes at compile time which action number each pair of state and input character leads to,
 * and looks it up with bounds checks. Every row first gets the shared entries, then the per-state
 * rules overwrite single cells. protocol_machine hands the result to perform_action, so the
 * numbers must match its cases.
 */
#include "pctarpon/protocol/state_table.h"

#include "pctarpon/protocol/state_machine.h"

namespace pctarpon {

namespace {

struct Rule {
  int state;
  char input;
  int action;
};

// The rules beyond the four that every state shares (s, v, a, E).
constexpr Rule kRules[] = {
    {recv_file_wait, 'F', 5},       {recv_file_wait, 'B', 6},
    {recv_data, 'D', 11},           {recv_data, 'Z', 9},
    {send_init_wait, 'Y', 15},      {send_init_wait, 'N', 14},
    {send_data_wait, 'Y', 17},      {send_data_wait, 'N', 14},
    {send_eof_wait, 'Y', 21},       {send_eof_wait, 'N', 14},
    {send_batch_end_wait, 'Y', 22}, {send_batch_end_wait, 'N', 14},
    {recv_init_wait, 'S', 4},
    {recv_attributes, 'A', 7},      {recv_attributes, 'D', 8},  {recv_attributes, 'Z', 9},
    {send_attributes_wait, 'Y', 16},
    {send_window, 'Y', 18},         {send_window, 'N', 19},
    {recv_window, 'D', 12},         {recv_window, 'Z', 10},     {recv_window, 'N', 13},
    {send_window_drain, 'Y', 20},   {send_window_drain, 'N', 19},
};

constexpr StateTable build_state_table() {
  StateTable table{};
  for (auto& row : table) {
    // Input 0 makes protocol_machine read the next event without sending a NAK.
    row[0] = kNoAction;
    for (int c = 1; c < kTableInputs; ++c) row[c] = kDefaultAction;
    row['s'] = 1;   // start sending
    row['v'] = 2;   // start receiving
    row['a'] = 3;   // cancel
    row['E'] = 23;  // error packet
  }
  // In recv_data, 'D' becomes 11 while 'Y' keeps 24; an out-of-range state or character here fails
  // to compile.
  for (const Rule& rule : kRules)
    table[rule.state][static_cast<unsigned char>(rule.input)] = static_cast<std::int8_t>(rule.action);
  return table;
}

}  // namespace

constinit const StateTable state_table = build_state_table();

int table_action(int state, int input) {
  // Must come before the indexing, which checks nothing itself.
  if (state < 0 || state >= kStateCount || input < 0 || input > 255) return kNoAction;
  if (input >= kTableInputs) return kDefaultAction;
  return state_table[state][input];
}

}  // namespace pctarpon
