// The upload: the file read in blocks of the agreed size, each sent as a
// data packet through the window, then the closing packet.
#include <cstdio>

#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/transfers.h"
#include "kvlink/status/status_window.h"
#include "platform/dos_files.h"

namespace kvlink {

namespace dos = platform::dos;
namespace field = status_field;

bool run_upload(TransferContext& t, const LocalFile& file) {
  TransferCounters& c = t.counters;
  StatusWindow& status = t.status;
  // Opened for reading and writing, as the file of a download is: one that
  // cannot be (a read-only file) counts as not found.
  int error = 0;
  std::FILE* f = dos::open_for_read_write(file.path, error);
  if (!f) {
    status.status_show_text(field::kMessage, "Cannot find that file");
    t.report_failure("MFile not found");
    return false;
  }
  const std::int64_t size = dos::open_file_size(f);
  c.remaining_out = static_cast<std::int32_t>(size);
  status.status_show_number(field::kRemainingSent, c.remaining_out);

  for (;;) {
    SendSlot& slot = t.slots[t.head];
    slot.bytes[0] = 'N';
    const std::size_t got = dos::read_block(f, slot.bytes.data() + 1, t.link.block_size);
    const std::int32_t n = got == 0 && std::ferror(f) ? -1 : static_cast<std::int32_t>(got);
    if (n > 0) {
      if (!t.queue_packet(static_cast<std::uint16_t>(n))) {
        dos::close_file(f);
        return false;
      }
      c.data_sent += n;
      c.file_sent += n;
      c.remaining_out -= n;
      status.status_show_number(field::kFileSent, c.file_sent);
      status.status_show_number(field::kDataSent, c.data_sent);
      status.status_show_number(field::kRemainingSent, c.remaining_out);
    }
    if (show_rates(t, c.chars_sent, c.data_sent)) show_time_left(t, c.remaining_out);
    if (n <= 0) break;
  }
  if (std::ferror(f)) {
    t.report_failure("EFile read failure");
    status.status_show_text(field::kMessage, "Read failure...aborting");
    dos::close_file(f);
    return false;
  }
  SendSlot& slot = t.slots[t.head];
  slot.bytes[0] = 'T';
  slot.bytes[1] = 'C';
  if (!t.queue_packet(1)) {
    dos::close_file(f);
    return false;
  }
  dos::close_file(f);
  return t.drain_window();
}

}  // namespace kvlink
