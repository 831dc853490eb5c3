// The engine as a remote on the COM1 that nullmodem names, for runs against
// our host in real time: terminal mode's answers to ESC I and ENQ, and the
// transfer runs of the test remote, on the port layer and the real clock.
//
//   engine_probe DIR SPEED TRANSFERS
//
// Files in DIR are offered for uploads; downloads are written into DIR. It
// serves until TRANSFERS transfers have ended and the line has been quiet
// for 3 seconds (or, short of them, for 90 seconds), then prints a line for
// each transfer ("download NAME completed 1300 bytes", "upload NAME
// failed") and exits 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kvlink/bplus/link_state.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/port_errors.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/status/status_window.h"
#include "platform/machine.h"
#include "tests/kvlink_bplus/remote.h"

namespace {

namespace fs = std::filesystem;

// Messages go to standard error, so that a failed run tells what the engine saw.
class MessageLog final : public kvlink::StatusWindow {
 public:
  void status_show_text(int field, std::string_view text) override {
    if (field == kvlink::status_field::kMessage && text != " ")
      std::fprintf(stderr, "engine: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void status_show_number(int, std::int32_t) override {}
  int check_abort() override { return kvlink::abort_request::kNone; }
  void status_window_open() override {}
  void status_window_close(bool) override {}
  std::string ask_line(std::string_view, std::string_view text) override { return std::string(text); }
  char ask_yes_no(std::string_view) override { return 'N'; }
  char ask_choice(std::string_view, std::string_view allowed) override { return allowed.front(); }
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

  kvlink::LinkState link;
  MessageLog status;
  kvlink::testing::Remote remote(*port, link, status);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    remote.files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  remote.serve_transfers(transfers, 3, 90);
  for (const auto& t : remote.transfers) {
    if (t.direction == 'D' && t.completed) {
      std::ofstream out(dir / t.name, std::ios::binary);
      out.write(t.data.data(), static_cast<std::streamsize>(t.data.size()));
    }
    std::printf("%s %s %s %zu bytes\n", t.direction == 'D' ? "download" : "upload", t.name.c_str(),
                t.completed ? "completed" : "failed", t.data.size());
  }
  port->close(false);
  return 0;
}
