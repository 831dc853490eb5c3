// One end of the cable for the flow-control test, on the port layer over the
// COM1 that nullmodem names, with the rings and thresholds KVLINK opens with.
//
//   flow_probe subject   XON/XOFF on: it is held by an XOFF and freed by an
//                        XON, and owes and pays its own XOFF and XON as its
//                        ring fills and empties. Its steps are marked on the
//                        line with letters, so that the other end sees when
//                        each flow character came.
//   flow_probe driver    no flow control: it plays the other side and checks
//                        what the subject sent, in order.
//
// Each prints "<role> ok" and exits 0, or says what went wrong and exits 1.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_table.h"
#include "kvlink/port/tick_timer.h"
#include "kvlink/port/uart_detect.h"
#include "platform/machine.h"

namespace {

using kvlink::ComPort;

constexpr std::int32_t kStepSeconds = 10;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Letters only: nothing in it reads as a flow control character.
std::uint8_t text_byte(size_t i) { return static_cast<std::uint8_t>('A' + i % 26); }

[[noreturn]] void fail(const std::string& what) {
  std::printf("%s\n", what.c_str());
  std::exit(1);
}

bool wait_for(kvlink::PortLayer& layer, const std::function<bool()>& done) {
  kvlink::TickTimer limit;
  kvlink::set_tick_timer(layer, limit, kStepSeconds);
  while (!done())
    if (kvlink::tick_timer_expired(layer, limit)) return false;
  return true;
}

void expect(ComPort& port, const std::function<bool()>& done, const char* what) {
  if (!wait_for(port.layer(), done)) fail(std::string("timed out waiting for ") + what);
}

void send(ComPort& port, const std::string& text) {
  for (const char c : text) {
    expect(port, [&] { return port.transmit_ready(); }, "room in the output ring");
    port.put_char(static_cast<std::uint8_t>(c));
  }
}

// A step mark, sent once what came before it has left.
void mark(ComPort& port, char letter) {
  expect(port, [&] { return port.record().out_count() == 0; }, "the output ring to drain");
  kvlink::delay_ms(port.layer(), 50);
  send(port, std::string(1, letter));
}

int subject(ComPort& port) {
  const kvlink::PortRecord& r = port.record();
  port.set_xon_xoff(1536, 1200);
  // The other end opens its port at about the same time, and setting the
  // line discards a byte already waiting: give it a second to be ready.
  kvlink::delay_ms(port.layer(), 1000);
  send(port, "R");

  expect(port, [&] { return r.remote_xoff; }, "XOFF");
  send(port, "held");
  kvlink::delay_ms(port.layer(), 300);
  if (r.out_count() != 4) fail("bytes left while held: " + std::to_string(4 - r.out_count()));
  expect(port, [&] { return !r.remote_xoff; }, "XON");
  expect(port, [&] { return r.out_count() == 0; }, "the held bytes to leave");
  if (r.in_count() != 0) fail("flow control characters were stored");

  size_t read = 0;
  const auto read_down_to = [&](std::uint16_t left) {
    while (r.in_count() > left)
      if (port.get_char() != text_byte(read++)) fail("byte " + std::to_string(read - 1) + " differs");
  };
  expect(port, [&] { return r.in_count() == 1536; }, "1536 bytes");
  mark(port, '1');
  expect(port, [&] { return r.in_count() == 1537; }, "the 1537th byte");
  mark(port, '2');
  expect(port, [&] { return r.in_count() == 1600; }, "1600 bytes");
  mark(port, '3');
  read_down_to(1200);
  mark(port, '4');
  read_down_to(1199);
  kvlink::delay_ms(port.layer(), 50);
  read_down_to(0);
  mark(port, '5');
  expect(port, [&] { return r.out_count() == 0; }, "the last mark to leave");
  kvlink::delay_ms(port.layer(), 100);
  return 0;
}

std::string printable(const std::string& bytes) {
  std::string s;
  char hex[8];
  for (const char c : bytes) {
    if (c >= ' ' && c <= '~') {
      s.push_back(c);
    } else {
      std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned char>(c));
      s += hex;
    }
  }
  return s;
}

int driver(ComPort& port) {
  std::string seen;
  const auto take_waiting = [&] {
    while (port.char_ready()) seen.push_back(static_cast<char>(port.get_char()));
  };
  const auto receive_until = [&](const std::string& end) {
    expect(port,
        [&] {
          take_waiting();
          return seen.ends_with(end);
        },
        ("\"" + end + "\"").c_str());
  };
  size_t sent = 0;
  const auto send_text = [&](size_t n) {
    std::string part;
    for (; n > 0; --n) part.push_back(static_cast<char>(text_byte(sent++)));
    send(port, part);
  };

  receive_until("R");
  send(port, "\x93");  // XOFF with the top bit set
  kvlink::delay_ms(port.layer(), 500);
  take_waiting();
  if (seen != "R") fail("the subject sent while held: " + printable(seen));
  send(port, std::string(1, kXon));
  receive_until("held");
  send_text(1536);
  receive_until("1");
  send_text(1);
  receive_until("2");
  send_text(63);
  receive_until("5");
  const std::string expected = std::string("Rheld1") + kXoff + "234" + kXon + "5";
  if (seen != expected) fail("the subject sent " + printable(seen));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role != "subject" && role != "driver") {
    std::fprintf(stderr, "usage: flow_probe subject|driver\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::Machine machine(platform::MachineOptions().without_terminal());
  platform::Pc& pc = machine.pc();
  kvlink::PortLayer layer(pc);

  std::unique_ptr<ComPort> port = ComPort::open(layer, 0, 3072, 3072);
  if (!port) fail(std::string(kvlink::error_text(layer.port_error)));
  const std::uint16_t base = layer.port_table[0].base_address;
  if (kvlink::detect_uart(layer, base, false) == kvlink::uart_type::k16550A)
    kvlink::set_fifo(layer, base, true, 8);
  port->set_line(115200, kvlink::parity::kNone, 8, 1);

  const int result = role == "subject" ? subject(*port) : driver(*port);
  port->close(false);
  if (result == 0) std::printf("%s ok\n", role.c_str());
  return result;
}
