#include "kvlink/bplus/dispatcher.h"

#include <string>

#include "kvlink/bplus/parameters.h"
#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/transfer_request.h"
#include "kvlink/bplus/transfers.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"
#include "kvlink/startup/kvlink.h"
#include "kvlink/startup/settings.h"
#include "kvlink/status/status_window.h"
#include "platform/allowed_places.h"
#include "platform/dos_files.h"

namespace kvlink {

namespace dos = platform::dos;
namespace field = status_field;

namespace {

// After a + exchange the host's next packet is looked for this long.
constexpr std::int32_t kAfterPlusSeconds = 5;

// The host names the file, so its name decides a path: it must lie in the
// transfer directory or the current directory, without a link on the way,
// and name a regular file or nothing yet.
const char* refusal_text(dos::Placement placement) {
  switch (placement) {
    case dos::Placement::outside: return "Refused: the host's file name is outside the allowed directories";
    case dos::Placement::through_link: return "Refused: the host's file name goes through a symbolic link";
    case dos::Placement::not_a_file: return "Refused: the host's file name is not a regular file";
    case dos::Placement::inside: break;
  }
  return "";
}

class Dispatcher {
 public:
  Dispatcher(ComPort& port, LinkState& link, StatusWindow& status, const Settings& settings)
      : port_(port), link_(link), status_(status), settings_(settings), t_(port, link, status) {}

  bool run();

 private:
  void wait_after_plus();
  // The transfer request in the receive buffer; false when the run ends
  // with it (a direction or file type KVLINK does not do).
  bool transfer_request(bool& outcome);
  bool move_file(bool download, const std::string& name);

  ComPort& port_;
  LinkState& link_;
  StatusWindow& status_;
  const Settings& settings_;
  TransferContext t_;
};

bool Dispatcher::run() {
  link_.plus_mode = false;
  link_.crc_mode = false;
  // A failure packet went out: nothing more until the host's ENQ.
  if (link_.aborting) return false;
  set_line_speed_defaults(link_, port_.record().line_speed);
  bool result = false;
  // The host's next packet came in place of the acknowledgement of our +
  // packet: it is in already, and the run goes on with it.
  bool packet_in = false;
  for (;;) {
    if (!packet_in && (!t_.read_wire_byte() || t_.last_byte != wire::kPacket)) return result;
    packet_in = false;
    if (t_.await_packet(true, false)) {
      const std::uint8_t type = t_.rx_length > 0 ? t_.receive_buffer[0] : 0;
      if (type == '+') {
        t_.exchange_parameters();
        if (!t_.pending_packet) {
          wait_after_plus();
        } else if (t_.rx_length > 0 && t_.receive_buffer[0] == 'F') {
          // A failure packet in its place was acknowledged and ends the run.
          return result;
        } else {
          packet_in = true;
          t_.continue_after_plus = true;
        }
      } else if (type == 'T') {
        bool outcome = false;
        if (!transfer_request(outcome)) return false;
        result = outcome;
      } else {
        t_.report_failure("NUnknown Packet Type");
      }
    }
    if (!t_.continue_after_plus) return result;
  }
}

// The host's next packet begins with DLE within a few seconds; any other
// byte is left for terminal mode.
void Dispatcher::wait_after_plus() {
  if (!port_.char_ready()) {
    TickTimer limit;
    set_tick_timer(port_.layer(), limit, kAfterPlusSeconds);
    while (!port_.char_ready() && !tick_timer_expired(port_.layer(), limit)) {
    }
  }
  if (port_.char_ready() && port_.peek_char(1) == wire::kDle) {
    port_.get_char();
    t_.continue_after_plus = true;
  }
}

bool Dispatcher::transfer_request(bool& outcome) {
  TransferCounters& c = t_.counters;
  status_.status_window_open();
  status_.status_show_number(field::kPortRead, c.chars_received);
  // The + exchange stays out of the rates.
  c.chars_sent = 0;
  c.chars_received = 0;
  set_tick_timer(port_.layer(), t_.transfer_stopwatch, kStopwatchSeconds);

  // A request KVLINK does not do ends the run, whatever follows.
  const auto refuse = [this](const char* shown, const char* failure) {
    status_.status_show_text(field::kMessage, shown);
    t_.report_failure(failure);
    status_.status_window_close(settings_.noise);
    return false;
  };
  const std::uint8_t direction = t_.receive_buffer[request_byte::kDirection];
  if (direction != 'D' && direction != 'U') {
    return refuse("Unimplemented Transfer Function", "NUnimplemented Transfer Function");
  }
  const bool download = direction == 'D';
  status_.status_show_text(field::kDirection, download ? "Host->Remote(DL)" : "Host<-Remote(UL)");
  const std::uint8_t file_type = t_.receive_buffer[request_byte::kFileType];
  if (file_type != 'A' && file_type != 'B') return refuse("Unimplemented File Type", "NUnimplemented file type");
  status_.status_show_text(field::kFileType, file_type == 'A' ? "ASCII" : "Binary");

  const std::string request_name = request_file_name(t_.receive_buffer.data(), t_.rx_length);
  std::string name = joined_name(settings_.transfer_path, request_name);
  // An upload comes from the transfer directory when the file is there,
  // else from the current directory.
  if (!download && !dos::name_exists(name)) name = request_name;
  status_.status_show_text(field::kFileSpec, name);
  c.packets_sent = 0;
  c.packets_received = 0;

  outcome = move_file(download, name);
  status_.status_window_close(settings_.noise);
  return true;
}

bool Dispatcher::move_file(bool download, const std::string& name) {
  // Checked before anything is opened, and before the user is asked about
  // an existing file.
  const dos::AllowedPlaces places({settings_.transfer_path, "."});
  const dos::Placed placed = places.place(name);
  if (placed.placement != dos::Placement::inside) {
    status_.status_show_text(field::kMessage, refusal_text(placed.placement));
    t_.report_failure(download ? "CCannot create file" : "MFile not found");
    return false;
  }
  LocalFile file{name, placed.host_path};
  return download ? run_download(t_, file) : run_upload(t_, file);
}

}  // namespace

bool run_transfer(ComPort& port, LinkState& link, StatusWindow& status, const Settings& settings) {
  return Dispatcher(port, link, status, settings).run();
}

bool start_transfer(Kvlink& k) {
  ComPort& port = *k.port;
  // A transfer moves 8-bit data, in which 0x91 and 0x93 are bytes like any
  // other: only a bare DC1 or DC3 (which the protocol never sends as data)
  // is flow control then.
  port.set_xon_xoff_whole_byte(true);
  const bool completed = run_transfer(port, k.link, k.status_window, k.settings);
  port.set_xon_xoff_whole_byte(false);
  return completed;
}

}  // namespace kvlink
