#include "pctarpon/protocol/state_table.h"

#include <map>

#include <gtest/gtest.h>

#include "pctarpon/protocol/state_machine.h"

namespace pctarpon {
namespace {

// The machine's table as the protocol defines it: the rules of each state
// besides s 1, v 2, a 3 and E 23, which every state has.
const std::map<int, std::map<char, int>> kRulesByState = {
    {idle, {}},
    {recv_file_wait, {{'F', 5}, {'B', 6}}},
    {recv_data, {{'D', 11}, {'Z', 9}}},
    {send_init_wait, {{'Y', 15}, {'N', 14}}},
    {send_data_wait, {{'Y', 17}, {'N', 14}}},
    {send_eof_wait, {{'Y', 21}, {'N', 14}}},
    {send_batch_end_wait, {{'Y', 22}, {'N', 14}}},
    {recv_init_wait, {{'S', 4}}},
    {recv_attributes, {{'A', 7}, {'D', 8}, {'Z', 9}}},
    {send_attributes_wait, {{'Y', 16}}},
    {send_window, {{'Y', 18}, {'N', 19}}},
    {recv_window, {{'D', 12}, {'Z', 10}, {'N', 13}}},
    {send_window_drain, {{'Y', 20}, {'N', 19}}},
};

TEST(StateTable, EveryStateAndInputHasItsAction) {
  ASSERT_EQ(kRulesByState.size(), static_cast<size_t>(kStateCount));
  for (const auto& [state, rules] : kRulesByState) {
    for (int input = 0; input <= 255; ++input) {
      int expected = 24;  // a NAK for anything without a rule, 128..255 included
      if (input == 0) expected = -1;
      else if (input == 's') expected = 1;
      else if (input == 'v') expected = 2;
      else if (input == 'a') expected = 3;
      else if (input == 'E') expected = 23;
      else if (const auto rule = rules.find(static_cast<char>(input)); rule != rules.end())
        expected = rule->second;
      ASSERT_EQ(table_action(state, input), expected) << "state " << state << " input " << input;
      if (input < kTableInputs) {
        ASSERT_EQ(state_table[state][input], expected);
      }
    }
    EXPECT_EQ(table_action(state, -1), -1);
    EXPECT_EQ(table_action(state, 256), -1);
  }
}

}  // namespace
}  // namespace pctarpon
