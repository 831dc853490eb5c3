// KVLINK's engine on a machine of its own for the fuzz targets: COM1's UART
// on an in-memory line, the simulated clock (every time-out is reached at
// once and the same input reads the same way every time), the port open
// with the program's 3072-byte rings, and a status window that keeps the
// last message. The far end is the fuzzer's bytes, queued before the call.
//
// Beside it, a reader of B/B+ packets written apart from the engine's: the
// packets that a stream of line bytes holds with a good block check, so a
// target can tell that what the engine accepted was really sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kvlink/bplus/transfer_context.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/status/status_window.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/platform/uart_fixture.h"

namespace fuzz {

class QuietStatus final : public kvlink::StatusWindow {
 public:
  void status_window_open() override { ++opened; }
  void status_window_close(bool) override { ++closed; }
  void status_show_text(int field, std::string_view text) override {
    if (field == kvlink::status_field::kMessage && text != " ") last_message = std::string(text);
  }
  void status_show_number(int, std::int32_t) override {}
  int check_abort() override { return kvlink::abort_request::kNone; }
  std::string ask_line(std::string_view, std::string_view text) override { return std::string(text); }
  char ask_yes_no(std::string_view) override { return yes_no; }
  char ask_choice(std::string_view, std::string_view allowed) override {
    return choice != 0 && std::string_view(allowed).find(choice) != std::string_view::npos ? choice
                                                                                         : allowed.front();
  }

  std::string last_message;
  char yes_no = 'N';
  char choice = 0;
  int opened = 0;
  int closed = 0;
};

struct EngineOnLine {
  EngineOnLine() {
    port = kvlink::ComPort::open(layer, 0, 3072, 3072);
    require(port != nullptr, "COM1 opens");
    port->set_line(9600, kvlink::parity::kNone, 8, 1);
    t = std::make_unique<kvlink::TransferContext>(*port, link, status);
  }
  ~EngineOnLine() {
    t.reset();
    port.reset();
  }

  // The host's bytes, all on their way now.
  void host_sends(std::string_view bytes) { uart.line.send(std::string(bytes)); }
  // Everything the engine has put on the line so far.
  std::string engine_sent() {
    m.run_until([&] { return port->record().out_count() == 0; }, platform::kMicrosPerSecond);
    m.pc.poll();
    return uart.line.take_output();
  }
  double seconds() { return static_cast<double>(m.clock.now()) / platform::kMicrosPerSecond; }

  platform::testing::Machine m;
  platform::testing::Port uart{m, 0x3F8, 4, 0, platform::UartType::k16550A, /*paced=*/false};
  kvlink::PortLayer layer{m.pc};
  std::unique_ptr<kvlink::ComPort> port;
  kvlink::LinkState link;
  QuietStatus status;
  std::unique_ptr<kvlink::TransferContext> t;
};

// The block checks, computed bit by bit rather than from a table.
inline std::uint16_t reference_crc(std::string_view bytes) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned char b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}
inline std::uint8_t reference_checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (unsigned char b : bytes) {
    sum = ((sum << 1) | (sum >> 7)) & 0xFF;
    sum += b;
    if (sum > 0xFF) sum = (sum & 0xFF) + 1;
  }
  return static_cast<std::uint8_t>(sum);
}

// Every (sequence byte, body) that `wire` carries from some DLE 'B' on with
// a good check: the body undone from its escapes up to the first ETX that
// is not escaped, then one check byte (two with the CRC), escaped too.
inline std::set<std::pair<int, std::string>> good_packets(std::string_view wire, bool crc) {
  std::set<std::pair<int, std::string>> found;
  const auto read = [&](std::size_t& i, int& byte, bool& escaped) {
    if (i >= wire.size()) return false;
    escaped = false;
    byte = static_cast<unsigned char>(wire[i++]);
    if (byte != 0x10) return true;
    if (i >= wire.size()) return false;
    const int letter = static_cast<unsigned char>(wire[i++]);
    byte = letter < 0x60 ? (letter & 0x1F) : ((letter & 0x1F) | 0x80);
    escaped = true;
    return true;
  };
  for (std::size_t start = 0; start + 2 < wire.size(); ++start) {
    if (wire[start] != 0x10 || wire[start + 1] != 'B') continue;
    std::size_t i = start + 3;
    std::string folded(1, wire[start + 2]);
    std::string body;
    int byte = 0;
    bool escaped = false;
    bool ended = false;
    while (read(i, byte, escaped)) {
      if (byte == 0x03 && !escaped) {
        ended = true;
        break;
      }
      body.push_back(static_cast<char>(byte));
    }
    if (!ended) continue;
    folded += body;
    folded.push_back('\x03');
    int first = 0;
    if (!read(i, first, escaped)) continue;
    bool good = false;
    if (crc) {
      int second = 0;
      if (!read(i, second, escaped)) continue;
      good = reference_crc(folded) == (first << 8 | second);
    } else {
      good = reference_checksum(folded) == first;
    }
    if (good) found.emplace(static_cast<unsigned char>(wire[start + 2]), body);
  }
  return found;
}

}  // namespace fuzz
