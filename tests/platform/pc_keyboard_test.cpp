/*
 * Pushes keys into a simulated machine, or none, and checks what the BIOS and DOS style reads of
 * its Pc report.
 */
#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "platform/machine.h"

namespace platform {
namespace {

TEST(PcKeyboard, ExtendedKeysArriveAsTwoReadsOfDosInput) {
  SimulatedMachine m;
  Pc& pc = m.pc;
  Keyboard& keyboard = m.keyboard;
  EXPECT_FALSE(pc.bios_key_ready());
  keyboard.push(key::word(key::kF1, 0));
  keyboard.push(key::word(0x1E, 'a'));
  ASSERT_TRUE(pc.bios_key_ready());
  // The character is 0, so DOS input gives that first and the scan code, 59, on the next read.
  EXPECT_EQ(pc.dos_read_char(), 0);
  EXPECT_EQ(pc.dos_read_char(), 59);
  EXPECT_EQ(pc.dos_read_char(), 'a');
  EXPECT_FALSE(pc.bios_key_ready());
}

TEST(PcKeyboard, NoTerminalMeansNoKeyEverWaits) {
  SimulatedMachine m;  // no key source, as without a controlling terminal
  const Micros start = m.clock.now();
  Pc& pc = m.pc;
  while (m.clock.now() - start < 5 * kMicrosPerSecond) ASSERT_FALSE(pc.bios_key_ready());
}

}  // namespace
}  // namespace platform
