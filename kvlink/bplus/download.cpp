// The download: what to do with a file that exists, the resume request with
// the partial file's size and CRC, the data written as it comes, and the
// partial file kept or erased when the transfer fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kvlink/bplus/block_check.h"
#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/transfers.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"
#include "kvlink/status/status_window.h"
#include "kvlink/toolkit/text.h"
#include "platform/dos_files.h"

namespace kvlink {

namespace dos = platform::dos;
namespace field = status_field;

namespace {

constexpr char kEnter = '\r';
constexpr char kEsc = 0x1B;
// While it works out the partial file's CRC, KVLINK tells the host it is
// busy this often.
constexpr std::int32_t kKeepAliveSeconds = 10;

void show_message(TransferContext& t, std::string_view text) { t.status.status_show_text(field::kMessage, text); }

// Closes the file and lets the user keep or erase it.
void ask_keep_partial(TransferContext& t, std::FILE*& f, const LocalFile& file) {
  if (f) dos::close_file(f);
  f = nullptr;
  if (t.status.ask_yes_no("Do you wish to retain the partial " + file.name + "? ") == 'N') {
    dos::delete_file(file.path);
    show_message(t, "File erased.");
  } else {
    show_message(t, "File retained.");
  }
}

// The host's file information: the size is the first run of digits from
// byte 4 on.
void take_file_info(TransferContext& t) {
  TransferCounters& c = t.counters;
  const auto* begin = t.receive_buffer.data() + std::min<std::size_t>(4, t.rx_length);
  const auto* end = t.receive_buffer.data() + t.rx_length;
  const auto* digits = std::find_if(begin, end, wire::is_digit);
  std::int64_t total = 0;
  for (const auto* p = digits; p != end && wire::is_digit(*p); ++p) {
    total = std::min<std::int64_t>(total * 10 + (*p - '0'), INT32_MAX);
  }
  c.remaining_in = static_cast<std::int32_t>(std::max<std::int64_t>(total - c.file_received, 0));
  if (c.remaining_in > 0) t.status.status_show_number(field::kRemainingRead, c.remaining_in);
  c.packets_sent = 0;
  c.packets_received = 0;
}

// Counters and rates after a data packet of `data` bytes of which `written`
// reached the file.
void count_data_packet(TransferContext& t, std::int32_t data, std::int32_t written) {
  TransferCounters& c = t.counters;
  c.data_received += data;
  c.file_received += written;
  t.status.status_show_number(field::kDataRead, c.data_received);
  t.status.status_show_number(field::kFileRead, c.file_received);
  if (!show_rates(t, c.chars_received, c.data_received)) c.data_rate = 0;
  if (c.remaining_in != 0) {
    c.remaining_in = std::max(c.remaining_in - data, 0);
    t.status.status_show_number(field::kRemainingRead, c.remaining_in);
    show_time_left(t, c.remaining_in);
  }
}

// The CRC of the whole partial file, from its start, in the link's register;
// the host is told every 10 seconds that KVLINK is busy. A read that fails
// ends the sum there.
std::uint16_t partial_file_crc(TransferContext& t, std::FILE* f) {
  PortLayer& layer = t.port.layer();
  std::int32_t keep_alive = elapsed_seconds(layer, t.transfer_stopwatch) + kKeepAliveSeconds;
  crc16_reset(t.link.check, 0xFFFF);
  std::uint8_t* buffer = t.slots[t.head].bytes.data();
  for (;;) {
    const std::size_t n = dos::read_block(f, buffer, t.link.block_size);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) crc16_update(t.link.check, buffer[i]);
    const std::int32_t now = elapsed_seconds(layer, t.transfer_stopwatch);
    if (now >= keep_alive) {
      t.put_wire_byte(wire::kDle);
      t.put_wire_byte(wire::kWaitSignal);
      t.status.status_show_number(field::kPortSent, t.counters.chars_sent);
      keep_alive = now + kKeepAliveSeconds;
    }
  }
  return t.link.check;
}

// The existing file's size and CRC to the host, and the file made ready
// for what follows. False when the file cannot be opened or the request is
// not acknowledged.
bool request_resume(TransferContext& t, std::FILE*& f, const LocalFile& file) {
  int error = 0;
  f = dos::open_for_read_write(file.path, error);
  if (!f) {
    t.report_failure("MFile not found");
    return false;
  }
  show_message(t, "Calculating CRC");
  // The file's size, not the bytes the sum read: after a read error the
  // host then finds the CRC wrong, rather than taking a short offset.
  const std::int64_t size = dos::open_file_size(f);
  const std::uint16_t crc = partial_file_crc(t, f);
  const std::string request = "Tr" + std::to_string(size) + " " + std::to_string(crc) + " ";
  std::copy(request.begin(), request.end(), t.slots[t.head].bytes.begin());
  if (!t.queue_packet(static_cast<std::uint16_t>(request.size() - 1)) || !t.drain_window()) {
    dos::close_file(f);
    f = nullptr;
    return false;
  }
  dos::seek_file(f, 0, dos::Origin::end, error);
  t.counters.file_received = static_cast<std::int32_t>(size);
  t.status.status_show_number(field::kFileRead, t.counters.file_received);
  show_message(t, "Host calculating CRC...");
  t.restart_stopwatch = true;
  return true;
}

enum class Start { kNew, kResume, kAbort };

// What to do with the file: new when it is not there (or cannot be opened)
// or when the link does not resume; otherwise the user's choice, a rename
// asking again for the new name.
Start existing_file(TransferContext& t, LocalFile& file) {
  StatusWindow& status = t.status;
  for (;;) {
    int error = 0;
    std::FILE* f = dos::open_for_read_write(file.path, error);
    if (!f) return Start::kNew;
    dos::close_file(f);
    if (!t.link.resume_allowed) return Start::kNew;
    show_message(t, "File already exists.  You can [R]esume, (O)verwrite, re(N)ame or (A)bort.");
    const char choice = status.ask_choice("Choose by letter [R,O,N,A, Enter=R, Esc=A] ",
                                          std::string{kEnter, kEsc, 'A', 'N', 'O', 'R'});
    if (choice == 'N') {
      show_message(t, "Enter a new pathname below (blank aborts).");
      const std::string typed = status.ask_line("Pathname: ", file.name);
      if (typed.empty()) return Start::kAbort;
      // The name the user gives is theirs: used as typed, where it leads.
      if (typed != file.name) file = LocalFile{typed, typed};
      status.status_show_text(field::kFileSpec, toolkit::upper_case(file.name));
      continue;
    }
    if (choice == kEsc || choice == 'A') return Start::kAbort;
    if (choice == kEnter || choice == 'R') {
      show_message(t, "Attempting resume.");
      return Start::kResume;
    }
    show_message(t, "File being overwritten.");
    return Start::kNew;
  }
}

}  // namespace

bool run_download(TransferContext& t, LocalFile& file) {
  TransferCounters& c = t.counters;
  const Start start = existing_file(t, file);
  if (start == Start::kAbort) {
    show_message(t, "Aborting transfer - please wait");
    t.report_failure("CCannot continue");
    return false;
  }
  std::FILE* f = nullptr;
  if (start == Start::kResume) {
    if (!request_resume(t, f, file)) return false;
  } else {
    int error = 0;
    f = dos::create_regular_file(file.path, error);
    if (!f) {
      t.report_failure("CCannot create file");
      return false;
    }
    t.put_ack();
  }

  c.packets_received = 0;
  c.packets_sent = 0;
  c.remaining_in = 0;
  for (;;) {
    if (!t.await_packet(false, false)) {
      if (!t.link.aborting) show_message(t, "Download failure");
      ask_keep_partial(t, f, file);
      return false;
    }
    const std::uint8_t type = t.rx_length > 0 ? t.receive_buffer[0] : 0;
    const std::uint8_t kind = t.receive_buffer[1];
    if (type == 'N') {
      if (t.restart_stopwatch) {
        show_message(t, "Resuming Download");
        t.restart_stopwatch = false;
      }
      const auto data = static_cast<std::int32_t>(t.rx_length - 1);
      int error = 0;
      const auto written = static_cast<std::int32_t>(
          dos::write_block(f, t.receive_buffer.data() + 1, static_cast<std::size_t>(data), error));
      count_data_packet(t, data, written);
      if (written < data || error != 0) {
        show_message(t, "Write failure...aborting");
        t.report_failure("EWrite failure");
        ask_keep_partial(t, f, file);
        return false;
      }
      t.put_ack();
    } else if (type == 'T' && kind == 'C') {
      show_message(t, "*** Transfer Complete ***");
      const int error = dos::close_file(f);
      f = nullptr;
      if (error != 0) {
        show_message(t, "Failure during close...aborting");
        t.report_failure("EError during close");
        ask_keep_partial(t, f, file);
        return false;
      }
      t.put_ack();
      return true;
    } else if (type == 'T' && kind == 'I') {
      t.put_ack();
      take_file_info(t);
    } else if (type == 'T') {
      show_message(t, "Invalid termination Packet...aborting");
      t.report_failure("NInvalid T Packet");
      ask_keep_partial(t, f, file);
      return false;
    } else if (type == 'F') {
      t.put_ack();
      show_message(t, "Failure Packet received...aborting");
      ask_keep_partial(t, f, file);
      return false;
    }
    // Any other packet is dropped unacknowledged: the host sends it again,
    // and the repeat is acknowledged as a duplicate.
  }
}

}  // namespace kvlink
