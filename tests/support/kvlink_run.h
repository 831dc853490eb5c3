// A run of KVLINK on an emulated PC of its own: the simulated clock, the
// console captured into strings, no terminal behind the keyboard, and UARTs
// on in-memory lines wherever a test puts them.
#pragma once

#include <poll.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvlink/port/port_table.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/options.h"
#include "kvlink/startup/startup.h"
#include "kvlink/terminal/terminal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/memory_line.h"
#include "platform/pc.h"
#include "platform/uart.h"
#include "platform/video.h"

namespace kvlink::testing {

// The code a run ended with, thrown by the test's end of process.
struct ProcessEnded {
  int code;
};

// Looks at the screen at every poll point, so that a test sees what the
// program shows while it waits.
struct ScreenWatcher final : platform::Device {
  explicit ScreenWatcher(std::function<void()> on_poll) : look(std::move(on_poll)) {}
  bool service_host(platform::Micros) override {
    look();
    return false;
  }
  bool catch_up(platform::Micros) override { return false; }
  platform::Micros next_deadline() const override { return platform::kNever; }
  void add_poll_fds(std::vector<pollfd>&) const override {}
  std::function<void()> look;
};

// One UART on its own memory line.
struct LineEnd {
  LineEnd(platform::Pc& pc, std::uint16_t base, int irq, int source, platform::UartType type,
          platform::LineSettings initial)
      : line(initial), uart(pc.pic(), irq, source, line, type, false) {
    pc.attach(uart, base, 8);
  }
  platform::MemoryLine line;
  platform::Uart uart;
};

struct KvlinkRun {
  platform::SimulatedMachine machine;
  platform::SimulatedClock& clock = machine.clock;
  platform::Console& console = machine.console;
  platform::Keyboard& keyboard = machine.keyboard;
  platform::Pc& pc = machine.pc;
  platform::Video& video = machine.video;
  std::vector<std::unique_ptr<LineEnd>> ends;
  std::string out;
  std::string err;
  // Last, so that it ends first: a port still open closes while its UART exists.
  std::unique_ptr<Kvlink> k = std::make_unique<Kvlink>(pc, video, &machine.display);

  KvlinkRun() {
    console.capture(&out, &err);
    k->end_process = [](int code) { throw ProcessEnded{code}; };
  }
  ~KvlinkRun() { k.reset(); }

  // A UART at `base` raising `irq`, as the line had it before the program.
  LineEnd& add_uart(std::uint16_t base, int irq,
                    platform::UartType type = platform::UartType::k16550A,
                    platform::LineSettings initial = {9600, 8, 'N', 1}) {
    ends.push_back(std::make_unique<LineEnd>(pc, base, irq, static_cast<int>(ends.size()), type, initial));
    return *ends.back();
  }
  // The UART at a port table row's place.
  LineEnd& add_uart_at_row(int row, platform::UartType type = platform::UartType::k16550A,
                           platform::LineSettings initial = {9600, 8, 'N', 1}) {
    const PortTableRow& r = k->port_layer.port_table[static_cast<size_t>(row)];
    return add_uart(r.base_address, r.irq_line, type, initial);
  }

  // Start-up up to the terminal loop, on a UART at COM1 (9600 N81).
  LineEnd& start_up(std::vector<std::string> arguments = {}) {
    LineEnd& end = add_uart_at_row(0);
    k->arguments = std::move(arguments);
    start_kvlink(*k);
    return end;
  }

  // The host sends on `end`; terminal passes run until all of it is shown:
  // 50 ms of the simulated clock, and on while bytes wait (a FIFO gives its
  // last bytes only after a few character times of quiet).
  void host_sends(LineEnd& end, const std::string& bytes) {
    end.line.send(bytes);
    const platform::Micros until = clock.now() + 50'000;
    while (clock.now() < until || end.line.input_waiting() > 0 || k->port->char_ready()) terminal_poll(*k);
  }

  // Keys as typed, in order.
  void type(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t key : keys) keyboard.push(key);
  }
  // Row `row` (1-based) of the screen as text.
  std::string row_text(int row) const {
    std::string text;
    for (int c = 0; c < video.columns(); ++c) text.push_back(static_cast<char>(video.cell(c, row - 1).character));
    return text;
  }
  // The cell at 1-based (column, row).
  platform::Cell cell(int column, int row) const { return video.cell(column - 1, row - 1); }

  // Runs `step` and gives the exit code it ended the program with, or -1
  // when it returned.
  template <typename Step>
  int exit_code_of(Step step) {
    try {
      step();
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    return -1;
  }
};

}  // namespace kvlink::testing
