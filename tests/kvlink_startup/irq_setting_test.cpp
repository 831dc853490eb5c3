// A port whose row /A and /I move: KVLINK hooks the vector of the IRQ it was
// given, so the UART at that address must raise that line, as a card's
// jumper would set it (COMn=PATH,irq=N).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kvlink/port/port_errors.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/options.h"
#include "platform/com_ports.h"
#include "platform/machine.h"
#include "tests/support/pseudo_terminal.h"

namespace kvlink::testing {
namespace {

// What KVLINK started with /C3 /A$2E8 /I5 receives of "hello" on a COM4
// device set up with `options`.
std::string received_with(const std::string& options, bool& hooked_vector_ok) {
  testing_support::PseudoTerminal pty;
  platform::SimulatedMachine m;
  std::string errors;
  m.console.capture(nullptr, &errors);
  platform::ComPorts ports({{"COM4", pty.path + options}});
  ports.attach_all(m.pc);
  Kvlink k(m.pc, m.video, &m.display);
  k.end_process = [](int) { std::abort(); };
  k.arguments = {"/C3", "/A$2E8", "/I5"};
  parse_port_setting(k);
  hooked_vector_ok = m.pc.get_vector(0x0D) == platform::InterruptVector{m.pc.get_vector(0x0D).handler,
                                                                         &k.port_layer.slots[0]};
  pty.deliver("hello");  // the machine runs on the simulated clock
  std::string got;
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t byte = k.port->get_char_timed(2);
    if (k.port_layer.port_error != port_code::kSuccess) break;
    got.push_back(static_cast<char>(byte));
  }
  return got + errors;
}

TEST(IrqSetting, BytesArriveThroughTheVectorOfTheJumperedLine) {
  bool hooked = false;
  EXPECT_EQ(received_with(",irq=5", hooked), "hello");
  EXPECT_TRUE(hooked) << "vector 0x0D leads to the port's slot";
  // Without the setting the UART at 0x2E8 raises IRQ 3, and vector 0x0D
  // never runs: nothing is received.
  EXPECT_EQ(received_with("", hooked), "");
  EXPECT_TRUE(hooked);
}

}  // namespace
}  // namespace kvlink::testing
