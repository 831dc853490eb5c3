// A whole run of KVLINK's transfer dispatcher against a host whose every
// turn the fuzzer writes: + packets, transfer requests (direction, file type,
// any name), file information and closing packets, answers to a resume
// request, data, failure packets; packets repeated, out of sequence,
// damaged, longer than the receive buffer; raw bytes, floods of ENQs and
// wait signals, silence. The host is the test's own (it frames and reads
// packets with its own code), answers at once, and acknowledges the
// engine's packets unless a turn says not to; once the turns are used up it
// sends a failure packet and only acknowledges.
//
// The run happens in a tree of its own: the current directory, the transfer
// directory and, beside them, a directory outside with a file of its own
// and a link to it from the current directory. Whatever the host does, the
// run ends within a bound on the simulated clock, nothing outside changes
// and nothing is made anywhere but in the two allowed directories, no
// packet of the engine carries a byte of the file outside, a resume request
// tells the size and CRC-16 of a file inside exactly, the data of an upload
// comes from a file inside, a transfer reported complete had its closing
// packet, and the status window is closed as often as it is opened.
//
// Byte 0 chooses the transfer path and the user's answers at the
// file-exists choice and the keep-or-erase question; byte 1 which files
// exist before; the host's turns follow (the + packet, when there is one,
// among them).
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kvlink/bplus/dispatcher.h"
#include "kvlink/bplus/link_state.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/startup/settings.h"
#include "tests/fuzz/kvlink_engine_line.h"
#include "tests/kvlink_bplus/scripted_host.h"
#include "tests/kvlink_bplus/turn_host.h"
#include "tests/support/file_tree.h"

namespace {

namespace fs = std::filesystem;
using test_host::ScriptedHost;
using test_host::TurnHost;

const std::string kSecret = "\x7f what lies outside, never to be sent \x7f";

// The user at the keyboard: answers from the fuzzer's byte, then gives up
// (Abort at the choice, no new name) so that no question is asked for ever.
class User final : public kvlink::StatusWindow {
 public:
  void status_window_open() override { ++opened; }
  void status_window_close(bool) override { ++closed; }
  void status_show_text(int, std::string_view) override {}
  void status_show_number(int, std::int32_t) override {}
  int check_abort() override { return kvlink::abort_request::kNone; }
  std::string ask_line(std::string_view, std::string_view) override {
    ++questions;
    if (!rename_once) return {};
    rename_once = false;
    return "RENAMED.BIN";
  }
  char ask_yes_no(std::string_view) override {
    ++questions;
    return keep;
  }
  char ask_choice(std::string_view, std::string_view allowed) override {
    ++questions;
    const char answer = choices.empty() ? 'A' : choices.front();
    if (!choices.empty()) choices.pop_front();
    fuzz::require(allowed.find(answer) != std::string_view::npos, "the user's key is one the choice takes");
    return answer;
  }

  std::deque<char> choices;
  bool rename_once = true;
  char keep = 'N';
  int opened = 0;
  int closed = 0;
  int questions = 0;
};

// The turns: a control byte (kind in bits 0-2, bit 3: the engine's packet
// that brings the turn is not acknowledged, bit 7: a long body) and its
// bytes. The first turn is always a packet: the one the run begins with.
std::vector<TurnHost::Turn> turns_of(const std::uint8_t* data, std::size_t size) {
  enum Kind { kNext, kAgain, kSequenceByte, kDamaged, kRaw, kEnqs, kWaits, kSilent };
  std::vector<TurnHost::Turn> turns;
  std::size_t i = 0;
  const auto next = [&]() -> int { return i < size ? data[i++] : 0; };
  while (i < size) {
    const int control = next();
    const int kind = turns.empty() ? kNext : control & 7;
    int number = 0;
    if (kind == kSequenceByte || kind == kDamaged || kind == kEnqs || kind == kWaits) number = next();
    std::string body;
    if (kind == kNext || kind == kSequenceByte || kind == kDamaged || kind == kRaw) {
      std::size_t length = static_cast<std::size_t>(next());
      if (control & 0x80) length *= 8;  // up to 2040: past the receive buffer
      length = std::min(length, size - i);
      body.assign(reinterpret_cast<const char*>(data + i), length);
      i += length;
    }
    TurnHost::Turn turn;
    turn.acknowledge = !(control & 0x08);
    switch (kind) {
      case kNext: turn.act = [body](TurnHost& h) { h.next(body); }; break;
      case kAgain: turn.act = [](TurnHost& h) { h.again(); }; break;
      case kSequenceByte: turn.act = [number, body](TurnHost& h) { h.with_sequence_byte(number, body); }; break;
      case kDamaged: turn.act = [number, body](TurnHost& h) { h.damaged(body, number, number); }; break;
      case kRaw: turn.act = [body](TurnHost& h) { h.raw(body); }; break;
      case kEnqs: turn.act = [number](TurnHost& h) { h.raw(std::string(number, '\x05')); }; break;
      case kWaits: {
        std::string waits;
        for (int n = 0; n < number; ++n) waits += "\x10;";
        turn.act = [waits](TurnHost& h) { h.raw(waits); };
        break;
      }
      default: break;  // silent: nothing until the engine speaks again
    }
    turns.push_back(std::move(turn));
  }
  return turns;
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string dos_spelling(const fs::path& path) {
  std::string name = "C:" + path.string();
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}

// Seeded bytes of every value, so that a piece of one file is found in no other.
std::string file_bytes(std::size_t size, unsigned seed) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(seed >> 16));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size < 3) return 0;
  const std::uint8_t host_byte = data[0];
  const std::uint8_t files_byte = data[1];

  // The tree, made afresh for each run.
  const fs::path root = fuzz::scratch_directory() / "run";
  fs::remove_all(root);
  for (const char* d : {"", "work", "dl", "outside"}) fs::create_directory(root / d);
  write(root / "outside" / "SECRET.TXT", kSecret);
  fs::create_directory_symlink(root / "outside", root / "work" / "LINK");
  std::map<std::string, std::string> inside;  // the files inside, by their place
  const auto place = [&](const char* where, std::size_t length, unsigned seed) {
    inside[where] = file_bytes(length, seed);
    write(root / where, inside[where]);
  };
  if (files_byte & 0x01) place("dl/PART.BIN", (files_byte >> 4) * 97u, 1);
  if (files_byte & 0x02) place("work/PART.BIN", (files_byte >> 4) * 61u, 2);
  if (files_byte & 0x04) place("work/UP.BIN", (files_byte >> 3) * 173u, 3);
  if (files_byte & 0x08) place("dl/UP.BIN", 1500, 4);
  const auto before = testing_support::file_tree(root);

  const fs::path previous = fs::current_path();
  fs::current_path(root / "work");
  {
    fuzz::EngineOnLine e;
    User user;
    // The engine's own status window stays quiet; the user answers through
    // a transfer context of the run's own below.
    static constexpr char kChoices[] = {'R', 'O', 'N', 'A', '\r', '\x1b', 'R', 'O'};
    user.choices = {kChoices[(host_byte >> 5) & 7], 'A'};
    user.keep = host_byte & 0x10 ? 'Y' : 'N';
    kvlink::Settings settings;
    settings.noise = false;
    if (host_byte & 0x01) settings.transfer_path = dos_spelling(root / "dl");

    kvlink::answer_host_enq(*e.port, e.link);
    e.engine_sent();
    ScriptedHost end;
    e.uart.line.set_peer(&end);
    TurnHost host(end);
    host.answer_enq = false;
    host.fail_at_end = true;
    std::size_t turns = 0;
    for (TurnHost::Turn& turn : turns_of(data + 2, size - 2)) {
      host.add(std::move(turn));
      ++turns;
    }
    host.start();
    // Terminal mode takes the DLE that begins the run.
    e.m.run_until([&] { return e.port->char_ready(); });
    const bool began = e.port->char_ready() && e.port->get_char() == kvlink::wire::kDle;

    // Time passes only while the engine waits, and a wait can begin afresh
    // only when bytes come: at each turn and at each acknowledgement of the
    // host (one for each turn at most, and the last ones). Every wait gives
    // up within the bound of the whole soak's: a packet after 11 x 30 s, an
    // acknowledgement after 11 x 60 s, and a failure packet after 4 x 20 s.
    const double bound = 740.0 * static_cast<double>(2 * turns + 4);
    end.give_up_at = e.m.clock.now() + static_cast<platform::Micros>(bound * platform::kMicrosPerSecond);
    bool completed = false;
    try {
      if (began) completed = kvlink::run_transfer(*e.port, e.link, user, settings);
    } catch (const test_host::RunTooLong&) {
      require(false, "the run ends within its bound");
    }

    require(user.opened == user.closed, "the status window closed as often as it opened");
    const auto closing = [](const std::vector<std::string>& bodies) {
      return std::any_of(bodies.begin(), bodies.end(), [](const std::string& b) { return b.rfind("TC", 0) == 0; });
    };
    // The closing packet may be one the host could not read: after a host
    // answers kvlink's + packet with a packet of its own, kvlink takes that
    // as the acknowledgement and goes on under the check just agreed, which
    // the host may not have taken up. It is looked for under either check.
    const auto engine_closed = [&] {
      for (const bool crc : {false, true})
        for (const auto& packet : fuzz::good_packets(end.received(), crc))
          if (packet.second.rfind("TC", 0) == 0) return true;
      return false;
    };
    if (completed) {
      require(closing(host.bodies_sent) || closing(host.remote_packets) || engine_closed(),
              "a completed transfer had its closing packet");
    }
    for (const std::string& body : host.remote_packets) {
      require(body.find(kSecret.substr(1, 12)) == std::string::npos, "nothing of the file outside is sent");
      if (body.size() >= 2 && body[0] == 'T' && body[1] == 'r') {
        bool matches = false;
        for (const auto& [where, bytes] : inside) {
          const std::string request = "Tr" + std::to_string(bytes.size()) + " " +
                                      std::to_string(test_host::crc16(bytes)) + " ";
          if (body == request) matches = true;
        }
        require(matches, "a resume request tells the size and CRC of a file inside, exactly");
      }
      if (!body.empty() && body[0] == 'N' && body.size() > 1) {
        bool from_inside = false;
        for (const auto& [where, bytes] : inside)
          if (bytes.find(body.substr(1)) != std::string::npos) from_inside = true;
        require(from_inside, "upload data comes from a file inside");
      }
    }
    if (completed && !host.remote_packets.empty() && host.remote_packets.back() == "TC") {
      // An upload: its data in order is a whole file inside.
      std::string sent;
      for (const std::string& body : host.remote_packets)
        if (!body.empty() && body[0] == 'N') sent += body.substr(1);
      bool whole = false;
      for (const auto& [where, bytes] : inside)
        if (bytes == sent) whole = true;
      require(whole, "a completed upload sent a whole file inside");
    }
    e.uart.line.set_peer(nullptr);
  }
  fs::current_path(previous);

  const auto after = testing_support::file_tree(root);
  for (const auto& [path, contents] : before) {
    if (path.rfind("outside", 0) == 0 || path == "work/LINK") {
      require(after.count(path) == 1 && after.at(path) == contents, "nothing outside changes");
    }
  }
  for (const auto& [path, contents] : after) {
    if (before.count(path) == 0) {
      require(path.rfind("work/", 0) == 0 || path.rfind("dl/", 0) == 0, "files are made only where allowed");
      require(path.rfind("work/LINK/", 0) != 0, "nothing is made through the link");
    }
  }
  return 0;
}
