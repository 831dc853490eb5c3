// The engine as a remote on the COM1 that nullmodem names, for runs against
// our host in real time: terminal mode's answers to ESC I and ENQ, and the
// real dispatcher's transfer runs, on the port layer and the real clock.
//
//   engine_probe DIR SPEED TRANSFERS
//
// DIR is the current directory of the runs: uploads come from it, downloads
// are written into it (a partial file is erased). It serves until TRANSFERS
// transfers have ended and the line has been quiet for 3 seconds (or, short
// of them, for 90 seconds), then prints a line for each transfer ("download
// NAME completed 1300 bytes", "upload NAME failed 0 bytes", the bytes of
// the file in DIR) and exits 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kvlink/bplus/link_state.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/startup/settings.h"
#include "kvlink/status/status_window.h"
#include "platform/machine.h"
#include "tests/kvlink_bplus/terminal_stand_in.h"

namespace {

namespace fs = std::filesystem;

struct Transfer {
  char direction = 0;  // 'D' download, 'U' upload
  std::string name;
  bool completed = false;
};

// Messages go to standard error, so that a failed run tells what the engine
// saw; each transfer request taken (the window opened) is recorded with the
// direction and the file it shows.
class MessageLog final : public kvlink::StatusWindow {
 public:
  void status_show_text(int field, std::string_view text) override {
    namespace f = kvlink::status_field;
    if (field == f::kMessage && text != " ")
      std::fprintf(stderr, "engine: %.*s\n", static_cast<int>(text.size()), text.data());
    if (transfers.empty()) return;
    if (field == f::kDirection) transfers.back().direction = text.find("(DL)") != std::string_view::npos ? 'D' : 'U';
    if (field == f::kFileSpec) transfers.back().name = std::string(text);
  }
  void status_show_number(int, std::int32_t) override {}
  int check_abort() override { return kvlink::abort_request::kNone; }
  void status_window_open() override { transfers.emplace_back(); }
  void status_window_close(bool) override {}
  std::string ask_line(std::string_view, std::string_view text) override { return std::string(text); }
  char ask_yes_no(std::string_view) override { return 'N'; }
  char ask_choice(std::string_view, std::string_view allowed) override { return allowed.front(); }

  std::vector<Transfer> transfers;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: engine_probe DIR SPEED TRANSFERS\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::int32_t speed = std::atoi(argv[2]);
  const auto transfers = static_cast<size_t>(std::atoi(argv[3]));

  platform::Machine machine(platform::MachineOptions{}.without_terminal());
  kvlink::PortLayer layer(machine.pc());
  auto port = kvlink::ComPort::open(layer, 0, 3072, 3072);
  if (!port) {
    std::fprintf(stderr, "engine_probe: %s\n", std::string(kvlink::error_text(layer.port_error)).c_str());
    return 1;
  }
  port->set_line(speed, kvlink::parity::kNone, 8, 1);
  port->set_modem(true, true);

  std::error_code error;
  fs::current_path(dir, error);
  if (error) {
    std::fprintf(stderr, "engine_probe: %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  kvlink::LinkState link;
  MessageLog status;
  kvlink::Settings settings;
  settings.noise = false;
  kvlink::testing::TerminalStandIn terminal(*port, link, status, settings);
  // Each run that took a request ends that transfer.
  for (;;) {
    const bool all_ended = status.transfers.size() >= transfers;
    if (!terminal.byte_within(all_ended ? 3 : 90)) break;
    const size_t requests = status.transfers.size();
    if (terminal.take(port->get_char()) == kvlink::testing::TerminalStandIn::Took::kRun &&
        status.transfers.size() > requests)
      status.transfers.back().completed = terminal.last_run_completed;
  }
  for (const Transfer& t : status.transfers) {
    const auto size = fs::is_regular_file(t.name, error) ? fs::file_size(t.name, error) : 0;
    std::printf("%s %s %s %ju bytes\n", t.direction == 'D' ? "download" : "upload", t.name.c_str(),
                t.completed ? "completed" : "failed", static_cast<std::uintmax_t>(size));
  }
  port->close(false);
  return 0;
}
