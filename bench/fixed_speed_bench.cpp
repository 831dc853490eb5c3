// pctarpon with -b 9600 over nullmodem, with and without speed=: what a
// fast cable gives a program whose speeds stop at 9600.
//
//   fixed_speed_bench
//
// For each case a 100 kB file of random bytes goes from a sender to a
// receiver, both with -b 9600 and COM1=END,speed=BPS (or no speed=);
// nullmodem carries each direction at the rate its sender set on its end.
// Reported: the sender's run (start to exit), the line's minimum for what
// it sent (its bytes at BPS/10 a second, plus the program's own waits of
// 3 s), time / minimum - 1, and the file's rate over the whole run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sample_files.h"
#include "transfer_session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cable;
using testing_support::Program;

constexpr size_t kSize = 100 * 1024;
constexpr double kFixedWaits = 3;  // 1 s before the start, 2 s before the exit

void run(int speed) {
  const fs::path dir = fs::temp_directory_path() / ("fixed_speed_bench." + std::to_string(getpid()));
  fs::create_directories(dir / "send");
  fs::create_directories(dir / "receive");
  const std::string content = testing_support::random_bytes(kSize, 7);
  std::ofstream(dir / "send" / "file.dat", std::ios::binary) << content;
  const std::string option = speed == 0 ? "" : ",speed=" + std::to_string(speed);
  const int line_rate = speed == 0 ? 9600 : speed;

  Cable cable({});
  Program receiver((dir / "receive").string(), cable.ends[1] + option, {"-r", "-b", "9600"});
  Program sender((dir / "send").string(), cable.ends[0] + option, {"-s", "file.dat", "-b", "9600"});
  const int sent_code = sender.wait(600);
  const int received_code = receiver.wait(60);
  const std::string report = cable.stop();
  std::ifstream in(dir / "receive" / "FILE.DAT", std::ios::binary);
  const std::string arrived((std::istreambuf_iterator<char>(in)), {});
  const size_t at = report.find("A->B ");
  const double sent = at == std::string::npos ? 0 : std::atof(report.c_str() + at + 5);
  const double minimum = sent / (line_rate / 10.0) + kFixedWaits;
  std::printf("%-14s %8.0f %8.1f %8.1f %+7.1f%% %9.0f %s\n",
              speed == 0 ? "9600" : ("speed=" + std::to_string(speed)).c_str(), sent, sender.elapsed,
              minimum, (sender.elapsed / minimum - 1) * 100, kSize / sender.elapsed,
              sent_code == 0 && received_code == 0 && arrived == content ? "ok" : "FAILED");
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main() {
  std::printf("%-14s %8s %8s %8s %8s %9s\n", "line", "sent", "time s", "min s", "over", "file B/s");
  for (int speed : {0, 115200, 460800}) run(speed);
}
