// How many damaged packets each block check lets through: data packets
// built by send_packet go out on the UART model's in-memory line, every byte
// has one random bit flipped with the given probability (the fault nullmodem
// injects), and read_packet reads them back on the simulated clock. A
// damaged packet that read_packet accepts with a type, number or data other
// than those sent has got through its check; the count of those with a
// single flipped byte is shown apart.
//
//   weak_checks [PACKETS [ERROR_RATE [SEED]]]   (default 200000, 1e-3, 1)
//
// Each packet is a full data packet of a 90-character MAXL: printable data
// characters, 90 - check length - 3 of them. A flipped end of line leaves
// the packet to end on the read's time-out, a flipped mark or length
// usually spoils the framing, and a byte flipped to NUL is dropped by the
// line driver, as on a real line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/machine.h"
#include "platform/memory_line.h"
#include "platform/uart.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/tarpon.h"
#include "bench/weak_check_counts.h"

namespace {

using weak_checks::Counts;

struct Loopback : platform::SimulatedMachine {
  platform::MemoryLine line;
  platform::Uart uart{pc.pic(), 4, 0, line, platform::UartType::k16550A, /*paced=*/false};
  pctarpon::Tarpon t{pc};
  std::string out, err;

  Loopback() {
    console.capture(&out, &err);
    pc.attach(uart, 0x3F8, 8);
    pctarpon::TransferSettings& s = t.transfer_settings;
    s.line_speed = 9600;
    s.xon_xoff = 0;  // a byte flipped into XON or XOFF would be flow control, not data
    s.peer_timeout = 2;
    if (pctarpon::line_open(t, "COM1") < 0 || pctarpon::line_condition(t, s.line_speed, 0) < 0) {
      std::fprintf(stderr, "weak_checks: the line does not open\n");
      std::exit(1);
    }
  }

  // The packet the UART has sent, up to its end of line.
  std::string sent() {
    const platform::Micros end = clock.now() + platform::kMicrosPerSecond;
    while (clock.now() < end && (line.output().empty() || line.output().back() != '\r')) pc.poll();
    return line.take_output();
  }
};

Counts measure(int check_type, long packets, double error_rate, std::uint64_t seed) {
  Loopback loop;
  pctarpon::Tarpon& t = loop.t;
  t.transfer_settings.check_type = check_type;
  tools::FaultRng rng(seed);
  const int data_length = 90 - check_type - 3;
  Counts c;
  for (long i = 0; i < packets; ++i) {
    const int number = static_cast<int>(i % 64);
    std::string data(static_cast<size_t>(data_length), ' ');
    for (char& ch : data) ch = static_cast<char>(32 + rng.next() % 95);
    pctarpon::send_packet(t, 'D', number, data_length, data.c_str());
    std::string wire = loop.sent();
    const int flips = weak_checks::flip_bits(wire, rng, error_rate);
    pctarpon::line_flush_input(t);
    loop.line.send(wire);
    int length = 0;
    int sequence = -1;
    char* field = t.packets.data_field;
    const int type = pctarpon::read_packet(t, length, sequence, field);
    const bool same = type == 'D' && sequence == number && std::string(field, static_cast<size_t>(length)) == data;
    c.tally(flips, type == 'Q' || type == 'T', same);
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const long packets = argc > 1 ? std::atol(argv[1]) : 200000;
  const double error_rate = argc > 2 ? std::atof(argv[2]) : 1e-3;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  std::printf("%ld data packets of each check type, byte error rate %g, seed %llu\n", packets, error_rate,
              static_cast<unsigned long long>(seed));
  weak_checks::print_header();
  int status = 0;
  for (const int type : {1, 2, 3}) {
    const std::string check = std::to_string(type);
    if (!weak_checks::print_row(check.c_str(), measure(type, packets, error_rate, seed))) status = 1;
  }
  return status;
}
