// Whole transfers in process: the dispatcher behind a stand-in for terminal
// mode (ENQ and ESC I answered, a DLE starts a run, other bytes are the
// host's text),
// files in a temporary directory of the test's own, the host at the far end
// of the in-memory line on the simulated clock.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "kvlink/startup/settings.h"
#include "sim_host.h"
#include "terminal_stand_in.h"
#include "tests/support/file_bytes.h"

namespace kvlink::testing {

using test_host::SessionOptions;
using test_host::SessionStep;
using test_host::SimHost;

class TransferTest : public EngineTest {
 public:
  using EngineTest::host;
  using EngineTest::link;
  using EngineTest::status;

  TransferTest() {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "kvlink-transfer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    dir = pattern;
    std::filesystem::current_path(dir);
    settings.noise = false;
    host.give_up_at = m.clock.now() + 3600 * platform::kMicrosPerSecond;
  }
  ~TransferTest() override {
    if (file_size_limited_) {
      setrlimit(RLIMIT_FSIZE, &saved_limit_);
      std::signal(SIGXFSZ, saved_handler_);
    }
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Files of the process may grow to `bytes` and no further: the write
  // that goes past it fails (a full disk, as far as the program can tell).
  void limit_file_size(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    file_size_limited_ = true;
  }

  // A byte from the host taken in terminal mode; false when none came
  // within `seconds`. Each run of the dispatcher is timed, and a run that
  // took a transfer request (the status window opened) is recorded.
  bool serve(double seconds) {
    if (!terminal.byte_within(seconds)) return false;
    const std::uint8_t byte = port->get_char();
    const platform::Micros start = m.clock.now();
    const int opened = status.opened;
    if (terminal.take(byte) == TerminalStandIn::Took::kRun) {
      results.push_back(terminal.last_run_completed);
      run_seconds.push_back(seconds_since(start));
      if (status.opened > opened)
        transfers.push_back({status.fields[status_field::kFileSpec], terminal.last_run_completed});
    }
    return true;
  }
  // Serves until the line has been quiet for `quiet` seconds.
  void serve_all(double quiet = 60) {
    try {
      while (serve(quiet)) {
      }
    } catch (const test_host::RunTooLong&) {
      ADD_FAILURE() << "the session does not end";
    }
  }
  // A host session of `steps`, served to its end.
  SimHost& session(SessionOptions options, std::vector<SessionStep> steps) {
    sim = std::make_unique<SimHost>(host, options, std::move(steps));
    sim->start();
    serve_all();
    return *sim;
  }

  // The test's directory as a DOS name: drive, backslashes, upper case.
  std::string dos_name(const std::filesystem::path& path) const {
    std::string name = "C:" + path.string();
    for (char& c : name) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    testing_support::write_file(path, bytes);
  }
  static std::string read(const std::filesystem::path& path) { return testing_support::read_file(path); }
  // The bodies of the packets the remote sent.
  std::vector<std::string> remote_bodies() const {
    std::vector<std::string> bodies;
    for (const test_host::Event& e : host.packets()) bodies.push_back(e.body);
    return bodies;
  }
  bool sent_failure(const std::string& text) const {
    for (const std::string& body : remote_bodies())
      if (body == "F" + text) return true;
    return false;
  }
  bool showed(const std::string& message) const {
    for (const std::string& shown : status.messages)
      if (shown == message) return true;
    return false;
  }

  struct Transfer {
    std::string name;  // as the status window showed it
    bool completed = false;
  };

  Settings settings;
  TerminalStandIn terminal{*port, link, status, settings};
  std::unique_ptr<SimHost> sim;
  std::vector<bool> results;          // each run of the dispatcher
  std::vector<double> run_seconds;    // how long each took
  std::vector<Transfer> transfers;    // the runs that took a request
  const std::string& terminal_text = terminal.text;  // the host's bytes outside runs
  std::filesystem::path dir;

 private:
  std::filesystem::path previous_;
  bool file_size_limited_ = false;
  rlimit saved_limit_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

}  // namespace kvlink::testing
