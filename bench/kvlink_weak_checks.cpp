// How many damaged packets each of KVLINK's block checks lets through: full
// data packets built by emit_slot go out on the UART model's in-memory line
// as the negotiated B+ link sends them, every byte has one random bit
// flipped with the given probability (the fault nullmodem injects), and
// await_packet reads them back, one attempt each, on the simulated clock. A
// damaged packet that await_packet accepts with a body other than the one
// sent has got through its check; the count of those with a single flipped
// byte is shown apart.
//
//   kvlink_weak_checks [PACKETS [ERROR_RATE [SEED]]]   (default 20000, 1e-3, 1)
//
// Each packet is 'N' and 1024 random data bytes (the block size at 9600
// bit/s and above), escaped by the default escape set: about 1050 bytes on
// the line. A flipped ETX leaves the body to run on into the read's time-out
// or past the receive buffer; a byte flipped into DLE takes the next one as
// an escape. XON/XOFF flow control is off, so a byte flipped into XON or
// XOFF is data, not flow control.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bench/weak_check_counts.h"
#include "kvlink/bplus/transfer_context.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/status/status_window.h"
#include "platform/machine.h"
#include "platform/memory_line.h"
#include "platform/uart.h"

namespace {

constexpr std::uint16_t kDataBytes = 1024;

using weak_checks::Counts;

class NoWindow final : public kvlink::StatusWindow {
 public:
  void status_window_open() override {}
  void status_window_close(bool) override {}
  void status_show_text(int, std::string_view) override {}
  void status_show_number(int, std::int32_t) override {}
  int check_abort() override { return kvlink::abort_request::kNone; }
  std::string ask_line(std::string_view, std::string_view text) override { return std::string(text); }
  char ask_yes_no(std::string_view) override { return 'N'; }
  char ask_choice(std::string_view, std::string_view allowed) override { return allowed.front(); }
};

struct Loopback : platform::SimulatedMachine {
  platform::MemoryLine line;
  platform::Uart uart{pc.pic(), 4, 0, line, platform::UartType::k16550A, /*paced=*/false};
  kvlink::PortLayer layer{pc};
  std::unique_ptr<kvlink::ComPort> port;
  kvlink::LinkState link;
  NoWindow window;
  std::unique_ptr<kvlink::TransferContext> t;

  explicit Loopback(bool crc) {
    pc.attach(uart, 0x3F8, 8);
    port = kvlink::ComPort::open(layer, 0, 3072, 3072);
    if (!port) {
      std::fprintf(stderr, "kvlink_weak_checks: the port does not open\n");
      std::exit(1);
    }
    port->set_line(9600, kvlink::parity::kNone, 8, 1);
    link.plus_mode = true;
    link.crc_mode = crc;
    link.block_size = kDataBytes;
    t = std::make_unique<kvlink::TransferContext>(*port, link, window);
  }
  ~Loopback() {
    t.reset();
    port.reset();
  }

  // The packet in slot 0 as it left the UART.
  std::string sent() {
    t->emit_slot(0);
    while (port->record().out_count() > 0) pc.poll();
    for (int i = 0; i < 32; ++i) pc.poll();
    return line.take_output();
  }
  // Whatever of a refused packet is still on its way.
  void drain() {
    for (int i = 0; i < 64; ++i) pc.poll();
    while (port->char_ready()) port->get_char();
    line.take_output();  // the NAK and acknowledgements
  }
};

Counts measure(bool crc, long packets, double error_rate, std::uint64_t seed) {
  Loopback loop(crc);
  kvlink::TransferContext& t = *loop.t;
  tools::FaultRng rng(seed);
  Counts c;
  for (long i = 0; i < packets; ++i) {
    kvlink::SendSlot& slot = t.slots[0];
    slot.bytes[0] = 'N';
    for (std::uint16_t k = 1; k <= kDataBytes; ++k) slot.bytes[k] = static_cast<std::uint8_t>(rng.next());
    slot.count = kDataBytes;
    slot.seq = static_cast<std::int16_t>(i % 10);
    const std::string body(reinterpret_cast<const char*>(slot.bytes.data()), kDataBytes + 1u);
    std::string wire = loop.sent();
    const int flips = weak_checks::flip_bits(wire, rng, error_rate);
    // The reader expects this packet's number next.
    loop.link.seq = static_cast<std::int16_t>((i + 9) % 10);
    loop.line.send(wire);
    const bool accepted = t.await_packet(false, true);
    const bool same = accepted && std::string(reinterpret_cast<const char*>(t.receive_buffer.data()), t.rx_length) == body;
    loop.drain();
    c.tally(flips, !accepted, same);
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const long packets = argc > 1 ? std::atol(argv[1]) : 20000;
  const double error_rate = argc > 2 ? std::atof(argv[2]) : 1e-3;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  std::printf("%ld data packets of %u bytes for each check, byte error rate %g, seed %llu\n", packets,
              kDataBytes, error_rate, static_cast<unsigned long long>(seed));
  weak_checks::print_header();
  int status = 0;
  for (const bool crc : {false, true})
    if (!weak_checks::print_row(crc ? "CRC-16" : "checksum", measure(crc, packets, error_rate, seed))) status = 1;
  return status;
}
