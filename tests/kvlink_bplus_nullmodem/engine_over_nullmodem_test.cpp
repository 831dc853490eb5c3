// The engine against our B+ host, two processes joined by nullmodem, in
// real time: plain B and B+ at each block size, with each check and window,
// a download and an upload in one session; then each fault the host injects,
// once, well inside the retry limits. Every file arrives whole, the host
// finds the session clean, and a failure packet ends only its own transfer.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Session {
  std::string name;
  std::string host_options;
  bool download_completes = true;
  bool upload_completes = true;
  const char* fault = nullptr;  // the kind the host must report injected
};

using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::write_file;

class EngineOverNullmodem : public testing_support::TempDirTest, public ::testing::WithParamInterface<Session> {};

TEST_P(EngineOverNullmodem, FilesArriveWholeAndTheSessionIsClean) {
  const Session& r = GetParam();
  const fs::path host_dir = dir_ / "host";
  const fs::path remote_dir = dir_ / "remote";
  fs::create_directories(host_dir);
  fs::create_directories(remote_dir);
  // Two and a half of the largest blocks, and a bit over one.
  write_file(host_dir / "DOWN.DAT", random_bytes(2560 + 37, 1));
  write_file(remote_dir / "UP.DAT", random_bytes(1100, 2));

  const std::string command = std::string(NULLMODEM_PATH) + " --timeout 150 -- " + BPHOST_PATH +
                              " --speed 115200 --start-delay 1 --dir " + host_dir.string() +
                              " --download DOWN.DAT --upload UP.DAT " + r.host_options + " -- " +
                              ENGINE_PROBE_PATH + " " + remote_dir.string() + " 115200 2 </dev/null 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("A| bphost: session clean"), std::string::npos) << output;
  if (r.fault != nullptr) {
    EXPECT_NE(output.find(std::string("faults injected: ") + r.fault + " 1"), std::string::npos) << output;
  }
  const auto reported = [&](const std::string& line) { return output.find("B| " + line) != std::string::npos; };
  EXPECT_TRUE(reported(std::string("download DOWN.DAT ") + (r.download_completes ? "completed" : "failed")))
      << output;
  EXPECT_TRUE(reported(std::string("upload UP.DAT ") + (r.upload_completes ? "completed" : "failed"))) << output;
  if (r.download_completes) {
    EXPECT_TRUE(read_file(remote_dir / "DOWN.DAT") == read_file(host_dir / "DOWN.DAT")) << output;
  }
  if (r.upload_completes) {
    EXPECT_TRUE(read_file(host_dir / "UP.DAT") == read_file(remote_dir / "UP.DAT")) << output;
  }
}

std::vector<Session> sessions() {
  std::vector<Session> out = {{"plain_B", "--plain"}};
  for (const char* block : {"128", "512", "1024"})
    for (const char* check : {"checksum", "crc"})
      for (const char* window : {"1", "2"})
        out.push_back({std::string("Bplus_") + block + "_" + check + "_window" + window,
                       std::string("--block-size ") + block + " --check " + check + " --window " + window});
  // Step 1 is the download, step 2 the upload; each fault at their second packet.
  const std::vector<Session> faults = {
      {"damage_packet", "--fault damage-packet@1:2", true, true, "damage-packet"},
      {"lose_packet", "--fault lose-packet@1:2", true, true, "lose-packet"},
      {"repeat_packet", "--fault repeat-packet@1:2", true, true, "repeat-packet"},
      {"damage_ack", "--fault damage-ack@2:2", true, true, "damage-ack"},
      {"lose_ack", "--fault lose-ack@2:2", true, true, "lose-ack"},
      {"repeat_ack", "--fault repeat-ack@2:2", true, true, "repeat-ack"},
      {"nak", "--fault nak@2:2", true, true, "nak"},
      {"enq_before_a_packet", "--fault enq@1:2", true, true, "enq"},
      {"enq_before_an_acknowledgement", "--fault enq@2:2", true, true, "enq"},
      {"wait_before_a_packet", "--fault wait@1:2", true, true, "wait"},
      {"wait_before_an_acknowledgement", "--fault wait@2:2", true, true, "wait"},
      {"fail_in_the_download", "--fault fail@1:2", false, true, "fail"},
      {"fail_in_the_upload", "--fault fail@2:2", true, false, "fail"},
      {"silent_for_12_seconds", "--fault silent@1:2 --silence 12", true, true, "silent"},
  };
  out.insert(out.end(), faults.begin(), faults.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sessions, EngineOverNullmodem, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<Session>& param) { return param.param.name; });

}  // namespace
