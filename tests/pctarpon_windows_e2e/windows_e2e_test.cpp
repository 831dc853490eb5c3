/*
 * Runs the program twice, as sender and as receiver, over a simulated cable at 9600 and checks
 * that a binary and a text file arrive unchanged. Each row of the case table sets the window
 * options for both sides and the faults the cable makes. The sender's end is awaited first, then
 * the receiver's, and after that the files are compared. The cable is stopped last, since its
 * report shows whether a fault case really met faults.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "same_bytes.h"
#include "sample_files.h"
#include "temp_dir.h"
#include "transfer_session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cable;
using testing_support::Program;
using testing_support::random_bytes;
using testing_support::text_bytes;
using testing_support::same_bytes;

// The faults the cable reports: flipped and dropped bytes both ways.
int faults(const std::string& report) {
  int total = 0;
  for (const char* what : {" flipped", " dropped"}) {
    // The number is read backwards from the blank before the word: "12 flipped, 3 dropped" gives
    // 15. Digits must stand directly before the word, as std::stoi throws on empty text.
    for (size_t at = report.find(what); at != std::string::npos; at = report.find(what, at + 1)) {
      size_t start = at;
      while (start > 0 && std::isdigit(static_cast<unsigned char>(report[start - 1]))) --start;
      total += std::stoi(report.substr(start, at - start));
    }
  }
  return total;
}

struct BatchCase {
  const char* name;
  std::vector<std::string> cable;  // nullmodem options besides speed and latency
  std::vector<std::string> window;  // the window options of both sides
  size_t binary_size, text_size;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
const BatchCase kBatches[] = {
    {"Window31", {}, {}, 14000, 6000},
    {"Window4", {}, {"-m", "4"}, 14000, 6000},
    {"Window1", {}, {"-m", "1"}, 3000, 1000},
    {"NoWindows", {}, {"-m", "0"}, 3000, 1000},
    {"Window31WithBitErrors", {"--error-rate", "1e-4", "--seed", "3"}, {}, 14000, 6000},
    {"Window31WithLostBytes", {"--drop-rate", "1e-4", "--seed", "5"}, {}, 14000, 6000},
};

class WindowedBatch : public testing_support::TempDirTest,
                      public testing::WithParamInterface<BatchCase> {};

TEST_P(WindowedBatch, ArrivesByteForByte) {
  const BatchCase& c = GetParam();
  fs::create_directory("send");
  fs::create_directory("receive");
  const std::string binary = random_bytes(c.binary_size, 11);
  const std::string text = text_bytes(c.text_size);
  write_file("send/random.bin", binary);
  write_file("send/words.txt", text);

  std::vector<std::string> options = {"--speed", "9600", "--latency", "200"};
  options.insert(options.end(), c.cable.begin(), c.cable.end());
  Cable cable(options);
  ASSERT_FALSE(cable.ends[1].empty());
  std::vector<std::string> receive_args = {"-r", "-b", "9600"};
  std::vector<std::string> send_args = {"-s", "random.bin", "words.txt", "-b", "9600"};
  receive_args.insert(receive_args.end(), c.window.begin(), c.window.end());
  send_args.insert(send_args.end(), c.window.begin(), c.window.end());
  // The receiver is started first, and each side runs in its own directory, so a received file
  // cannot be mistaken for the one sent.
  Program receiver("receive", cable.ends[1], receive_args);
  Program sender("send", cable.ends[0], send_args);

  EXPECT_EQ(sender.wait(240), 0) << sender.output();
  SCOPED_TRACE("sender:\n" + sender.output());
  EXPECT_EQ(receiver.wait(30), 0) << receiver.output();
  // The names were sent in lower case and are expected in upper case.
  EXPECT_TRUE(same_bytes(read_file("receive/RANDOM.BIN"), binary)) << receiver.output();
  EXPECT_TRUE(same_bytes(read_file("receive/WORDS.TXT"), text)) << receiver.output();
  // A case with faults has had some (the cable tells what it did).
  const std::string report = cable.stop();
  if (!c.cable.empty()) {
    EXPECT_GT(faults(report), 0) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowedBatch, testing::ValuesIn(kBatches),
                         [](const testing::TestParamInfo<BatchCase>& c) { return c.param.name; });

}  // namespace
