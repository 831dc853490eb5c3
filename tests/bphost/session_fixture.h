// Runs the real bphost on the slave side of a pseudo-terminal against the
// scripted remote on its master side, and collects what both saw: the
// remote's log, bphost's output and its machine-readable summary.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bphost/scripted_remote.h"
#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

namespace bphost_test {

// One line of the summary: its record type and key=value words.
struct Record {
  std::string type;
  std::map<std::string, std::string> fields;
  std::string operator[](const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? "<none>" : it->second;
  }
};

struct SessionResult {
  int status = -1;
  std::string out, err;
  RemoteLog remote;
  std::vector<Record> summary;

  std::vector<Record> all(const std::string& type) const {
    std::vector<Record> found;
    for (const Record& r : summary)
      if (r.type == type) found.push_back(r);
    return found;
  }
  Record first(const std::string& type) const {
    const auto found = all(type);
    return found.empty() ? Record{} : found.front();
  }
  Record step(int n) const {
    for (const Record& r : all("step"))
      if (r["n"] == std::to_string(n)) return r;
    return {};
  }
  std::string fault(const std::string& kind) const {
    for (const Record& r : all("fault"))
      if (r["kind"] == kind) return r["injected"];
    return "0";
  }
};

class BphostSession : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directory("srv");
  }

  static std::string sample(size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (size_t i = 0; i < size; ++i) {
      x = x * 1103515245u + 12345u;
      s[i] = static_cast<char>(i < 512 ? i % 256 : (x >> 16) & 0xFF);  // every value first
    }
    return s;
  }

  SessionResult run(const RemoteConfig& config, std::vector<std::string> args, double limit_s = 60) {
    SessionResult result;
    // The slave end is watched raw, so that the line discipline never
    // touches a byte.
    const testing_support::PseudoTerminal pty;
    termios mode = pty.settings();
    ::cfmakeraw(&mode);
    pty.set(mode);
    const int master = pty.master;
    const std::string& slave_path = pty.path;

    std::vector<std::string> argv = {BPHOST_PATH, "--line", slave_path, "--dir", "srv",
                                     "--summary", "summary.txt"};
    argv.insert(argv.end(), args.begin(), args.end());
    testing_support::ChildProcess bphost(argv);

    ScriptedRemote remote(master, config);
    std::atomic<bool> stop{false};
    std::thread thread([&] { remote.run(stop); });
    bphost.wait(limit_s);
    if (bphost.timed_out) ADD_FAILURE() << "bphost did not end within " << limit_s << " s";
    // Whatever the remote was still doing with the last bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    thread.join();

    result.status = bphost.shell_status();
    result.out = bphost.out;
    result.err = bphost.err;
    result.remote = remote.log();
    std::istringstream summary(read_file("summary.txt"));
    for (std::string line; std::getline(summary, line);) {
      std::istringstream words(line);
      Record r;
      words >> r.type;
      for (std::string w; words >> w;) {
        const auto eq = w.find('=');
        if (eq != std::string::npos) r.fields[w.substr(0, eq)] = w.substr(eq + 1);
      }
      result.summary.push_back(r);
    }
    return result;
  }
};

}  // namespace bphost_test
