// KVLINK's port layer at 115200 bit/s over nullmodem: both ends send and
// receive at once, each with the 16550A FIFO on and the rings and flow
// control KVLINK opens with. Prints, for each end, the bytes that came and
// whether every one was right, the time against the line's own minimum for
// that many bytes, the CPU the end used as a share of that time, and its
// wake-ups a second.
//
//   kvlink_port_bench [SECONDS]   line time each way (10 by default)
//   kvlink_port_bench --end BYTES SEED_OUT SEED_IN   one end (run by nullmodem)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_table.h"
#include "kvlink/port/tick_timer.h"
#include "host_usage.h"
#include "kvlink/port/uart_detect.h"
#include "platform/machine.h"
#include "tests/support/run_command.h"

namespace {

constexpr std::int32_t kSpeed = 115200;
constexpr double kBytesPerSecond = kSpeed / 10.0;  // start, 8 data bits, stop
constexpr std::int32_t kIdleLimitSeconds = 5;

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bytes in an order fixed by the seed, none of them a flow control character
// (XON/XOFF receive flow control is on, as in KVLINK).
class Pattern {
 public:
  explicit Pattern(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint8_t next() {
    for (;;) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      const auto byte = static_cast<std::uint8_t>(state_ >> 56);
      if ((byte & 0x7F) != 0x11 && (byte & 0x7F) != 0x13) return byte;
    }
  }

 private:
  std::uint64_t state_;
};

int run_end(long bytes, std::uint64_t seed_out, std::uint64_t seed_in) {
  platform::Machine machine(platform::MachineOptions().without_terminal());
  platform::Pc& pc = machine.pc();
  kvlink::PortLayer layer(pc);

  std::unique_ptr<kvlink::ComPort> port = kvlink::ComPort::open(layer, 0, 3072, 3072);
  if (!port) {
    std::printf("open: %s\n", std::string(kvlink::error_text(layer.port_error)).c_str());
    return 1;
  }
  const std::uint16_t base = layer.port_table[0].base_address;
  const bool fifo = kvlink::detect_uart(layer, base, false) == kvlink::uart_type::k16550A;
  if (fifo) kvlink::set_fifo(layer, base, true, 8);
  port->set_line(kSpeed, kvlink::parity::kNone, 8, 1);
  port->set_xon_xoff(1536, 1200);
  port->set_hw_flow(true, true, 1536, 1200);
  port->set_dtr(true);
  port->set_rts(true);
  // Setting the line discards a byte waiting in the receiver, as KVLINK's
  // start-up does: the other end, started at about the same time, must be
  // ready before either sends.
  kvlink::delay_ms(layer, 1000);

  Pattern out(seed_out), in(seed_in);
  long sent = 0, received = 0, differing = 0;
  const bench::HostUsage before = bench::HostUsage::self();
  const double start = seconds_now();
  double last_byte = start;
  kvlink::TickTimer idle;
  kvlink::set_tick_timer(layer, idle, kIdleLimitSeconds);
  while (received < bytes && !kvlink::tick_timer_expired(layer, idle)) {
    while (sent < bytes && port->transmit_ready()) {
      port->put_char(out.next());
      ++sent;
    }
    while (port->char_ready()) {
      differing += port->get_char() != in.next();
      ++received;
      last_byte = seconds_now();
      kvlink::set_tick_timer(layer, idle, kIdleLimitSeconds);
    }
  }
  // The last bytes leave before the port is closed.
  while (port->record().out_count() > 0 && !kvlink::tick_timer_expired(layer, idle)) {
  }
  kvlink::delay_ms(layer, 200);
  const bench::HostUsage used = bench::HostUsage::self() - before;
  std::printf("end fifo %d fifo_mode %d received %ld differing %ld seconds %.3f cpu %.3f wakes %ld\n",
              fifo ? 1 : 0, port->record().fifo_mode ? 1 : 0, received, differing,
              last_byte - start, used.cpu_seconds, used.wake_ups);
  port->close(false);
  return received == bytes && differing == 0 ? 0 : 1;
}

struct EndResult {
  int fifo = 0, fifo_mode = 0;
  long received = -1, differing = -1;
  double seconds = 0, cpu = 0;
  long wake_ups = 0;
};

bool parse_end(const std::string& output, const char* side, EndResult& r) {
  const std::string prefix = std::string(side) + "| end ";
  const auto at = output.find(prefix);
  return at != std::string::npos &&
         std::sscanf(output.c_str() + at + prefix.size(),
                     "fifo %d fifo_mode %d received %ld differing %ld seconds %lf cpu %lf wakes %ld",
                     &r.fifo, &r.fifo_mode, &r.received, &r.differing, &r.seconds, &r.cpu,
                     &r.wake_ups) == 7;
}

int run_bench(const char* self, double line_seconds) {
  const long bytes = static_cast<long>(line_seconds * kBytesPerSecond);
  char path[PATH_MAX];
  if (realpath(self, path) == nullptr) return 2;
  const std::string end = std::string(path) + " --end " + std::to_string(bytes);
  const std::string command = std::string(NULLMODEM_PATH) + " --timeout " +
                              std::to_string(static_cast<int>(line_seconds * 3 + 30)) + " -- " +
                              end + " 1 2 -- " + end + " 2 1 </dev/null 2>&1";
  int status = -1;
  const std::string output = testing_support::run_command(command, &status);
  if (status == -1) return 2;

  std::printf("KVLINK port layer over nullmodem at %d bit/s, %ld bytes each way at once\n",
              kSpeed, bytes);
  const double minimum = static_cast<double>(bytes) / kBytesPerSecond;
  bool all_good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (const char* side : {"A", "B"}) {
    EndResult r;
    if (!parse_end(output, side, r)) {
      std::printf("end %s: no result\n", side);
      all_good = false;
      continue;
    }
    std::printf(
        "end %s: 16550A FIFO %s, received %ld of %ld (%ld lost, %ld differing), "
        "%.2f s = %.3f x the line's minimum, CPU %.2f s = %.2f%% of that time, %.0f wake-ups/s\n",
        side, r.fifo && r.fifo_mode ? "on" : "off", r.received, bytes, bytes - r.received,
        r.differing, r.seconds, r.seconds / minimum, r.cpu, 100.0 * r.cpu / r.seconds,
        static_cast<double>(r.wake_ups) / r.seconds);
    all_good = all_good && r.received == bytes && r.differing == 0;
  }
  if (!all_good) std::printf("nullmodem said:\n%s", output.c_str());
  return all_good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--end")
    return run_end(std::atol(argv[2]), std::strtoull(argv[3], nullptr, 10),
                   std::strtoull(argv[4], nullptr, 10));
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: kvlink_port_bench [SECONDS]\n");
    return 2;
  }
  return run_bench(argv[0], seconds);
}
