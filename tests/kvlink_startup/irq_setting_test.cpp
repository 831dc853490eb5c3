// A port whose row /A and /I move: KVLINK hooks the vector of the IRQ it was
// given, so the UART at that address must raise that line, as a card's
// jumper would set it (COMn=PATH,irq=N).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kvlink/port/port_errors.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/options.h"
#include "platform/com_ports.h"
#include "platform/machine.h"

namespace kvlink::testing {
namespace {

// A pseudo-terminal whose slave end the port opens; the test writes at the master.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
    watch = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~Pty() {
    ::close(watch);
    ::close(master);
  }
  // Writes, then waits until the bytes stand at the slave end: the machine
  // runs on the simulated clock, which does not wait for the kernel.
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    int waiting = 0;
    for (int i = 0; i < 500 && waiting < static_cast<int>(bytes.size()); ++i) {
      ioctl(watch, FIONREAD, &waiting);
      if (waiting < static_cast<int>(bytes.size())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int master = -1;
  int watch = -1;
  std::string path;
};

// What KVLINK started with /C3 /A$2E8 /I5 receives of "hello" on a COM4
// device set up with `options`.
std::string received_with(const std::string& options, bool& hooked_vector_ok) {
  Pty pty;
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
  pty.write("hello");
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
