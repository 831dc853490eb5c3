// pctarpon's windowed transfers against the protocol's minimum on a 9600
// bit/s line with 200 ms each way, and their CPU cost.
//
//   windows_bench [CASE...]   (default: all; the cases run side by side)
//
// For each case one file goes from a sender to a receiver over nullmodem.
// The receiver starts first, so that its opening NAK is out before the
// sender starts listening. Reported:
//   time     the sender's run, from its start to its exit
//   minimum  the line time of what the sender sent (its bytes / 960 a second),
//            plus a round trip (2 x 200 ms and the ACK's line time) for each
//            packet that goes one at a time (Send-Init, F, A, the first D, Z,
//            B), plus the program's own waits (1 s before it starts, 2 s
//            before it exits)
//   over     time / minimum - 1
//   CPU      user+system seconds of each program per transferred megabyte
//   wake/s   each program's wake-ups (voluntary context switches) a second
// and the sender's resends ('%' marks), which a clean line should not need.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_usage.h"
#include "sample_files.h"
#include "transfer_session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cable;
using testing_support::Program;

constexpr double kLatency = 0.2;
constexpr double kBytesPerSecond = 960;
constexpr double kAckBytes = 8;  // SOH, LEN, SEQ, Y, three CRC characters, CR
constexpr int kOneAtATime = 6;   // Send-Init, F, A, the first D, Z, B
constexpr double kFixedWaits = 3;

struct Case {
  const char* name;
  bool text;
  size_t size;
  int window;
};

const Case kCases[] = {
    {"random-100k-w31", false, 100000, 31}, {"text-100k-w31", true, 100000, 31},
    {"random-100k-w4", false, 100000, 4},   {"text-100k-w4", true, 100000, 4},
    {"random-20k-w1", false, 20000, 1},     {"text-20k-w1", true, 20000, 1},
};

long carried(const std::string& report, const std::string& direction) {
  const size_t at = report.find(direction);
  return at == std::string::npos ? -1 : std::atol(report.c_str() + at + direction.size());
}

void run(const Case& c) {
  const fs::path dir = fs::temp_directory_path() / ("windows_bench." + std::to_string(getpid()));
  fs::create_directories(dir / "send");
  fs::create_directories(dir / "receive");
  const std::string content = c.text ? testing_support::text_bytes(c.size)
                                     : testing_support::random_bytes(c.size, 7);
  std::ofstream(dir / "send" / "file.dat", std::ios::binary) << content;

  Cable cable({"--speed", "9600", "--latency", "200"});
  const std::string window = std::to_string(c.window);
  Program receiver((dir / "receive").string(), cable.ends[1], {"-r", "-b", "9600", "-m", window});
  sleep(3);
  Program sender((dir / "send").string(), cable.ends[0],
                 {"-s", "file.dat", "-b", "9600", "-m", window});
  const int sent_code = sender.wait(1200);
  const int received_code = receiver.wait(60);
  const std::string report = cable.stop();

  std::ifstream in(dir / "receive" / "FILE.DAT", std::ios::binary);
  const std::string arrived((std::istreambuf_iterator<char>(in)), {});
  const long sent_bytes = carried(report, "A->B ");
  const double round_trip = 2 * kLatency + kAckBytes / kBytesPerSecond;
  const double minimum =
      static_cast<double>(sent_bytes) / kBytesPerSecond + kOneAtATime * round_trip + kFixedWaits;
  const bench::HostUsage sending = bench::HostUsage::of(sender.usage);
  const bench::HostUsage receiving = bench::HostUsage::of(receiver.usage);
  const double megabytes = static_cast<double>(c.size) / 1e6;
  int resends = 0;
  for (char ch : sender.output()) resends += ch == '%';
  std::printf("%-16s %7zu %7ld %4d %8.1f %8.1f %+7.2f%% %8.3f %8.3f %7.1f %7.1f %s\n", c.name, c.size,
              sent_bytes, resends, sender.elapsed, minimum, (sender.elapsed / minimum - 1) * 100,
              sending.cpu_seconds / megabytes, receiving.cpu_seconds / megabytes,
              static_cast<double>(sending.wake_ups) / sender.elapsed,
              static_cast<double>(receiving.wake_ups) / receiver.elapsed,
              sent_code == 0 && received_code == 0 && arrived == content ? "ok" : "FAILED");
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Case*> chosen;
  for (const Case& c : kCases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || c.name == std::string(argv[i]);
    if (wanted) chosen.push_back(&c);
  }
  std::printf("%-16s %7s %7s %4s %8s %8s %8s %17s %15s\n", "", "", "", "", "", "", "",
              "CPU s/MB", "wake-ups/s");
  std::printf("%-16s %7s %7s %4s %8s %8s %8s %8s %8s %7s %7s\n", "case", "file", "sent", "%", "time s",
              "min s", "over", "sender", "receiver", "sender", "recv");
  std::fflush(stdout);
  // Each case in a process of its own, all at once: they wait on the line,
  // not on the processor.
  for (const Case* c : chosen) {
    if (fork() == 0) {
      run(*c);
      std::exit(0);
    }
  }
  while (wait(nullptr) > 0) {
  }
}
