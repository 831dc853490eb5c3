#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

namespace platform {
namespace {

TEST(PcKeyboard, ExtendedKeysArriveAsTwoReadsOfDosInput) {
  SimulatedClock clock;
  Console console;
  Keyboard keyboard;
  Pc pc(clock, console, keyboard);
  EXPECT_FALSE(pc.bios_key_ready());
  keyboard.push(key::word(key::kF1, 0));
  keyboard.push(key::word(0x1E, 'a'));
  ASSERT_TRUE(pc.bios_key_ready());
  EXPECT_EQ(pc.dos_read_char(), 0);
  EXPECT_EQ(pc.dos_read_char(), 59);
  EXPECT_EQ(pc.dos_read_char(), 'a');
  EXPECT_FALSE(pc.bios_key_ready());
}

TEST(PcKeyboard, NoTerminalMeansNoKeyEverWaits) {
  SimulatedClock clock;
  Console console;
  Keyboard keyboard;  // no key source, as without a controlling terminal
  Pc pc(clock, console, keyboard);
  const Micros start = clock.now();
  while (clock.now() - start < 5 * kMicrosPerSecond) ASSERT_FALSE(pc.bios_key_ready());
}

}  // namespace
}  // namespace platform
