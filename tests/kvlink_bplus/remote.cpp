/*
 * Takes bytes from the port one at a time and plays the remote's part in whole transfers, with
 * files held in memory. serve looks at each byte outside a run; a DLE hands the line to
 * run_transfer, which keeps it until the run is over. There the + exchange may come first, then
 * each T request is carried out by download or upload on the run's own TransferContext. The link
 * state outlives the runs, so each run clears the agreed modes before it starts.
 */
#include "remote.h"

#include <algorithm>

#include "kvlink/bplus/parameters.h"
#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/tick_timer.h"
#include "kvlink/terminal/terminal.h"

namespace kvlink::testing {

namespace {
constexpr std::uint8_t kEsc = 0x1B;
// How long the run waits, after a + exchange, for the host's next packet.
constexpr std::int32_t kAfterPlusSeconds = 5;
}  // namespace

bool Remote::serve(double seconds) {
  TickTimer limit;
  // The limit is cut to whole seconds: 2.7 waits as 2.
  set_tick_timer(port_.layer(), limit, static_cast<std::int32_t>(seconds));
  while (!port_.char_ready()) {
    if (tick_timer_expired(port_.layer(), limit)) return false;
  }
  const std::uint8_t byte = port_.get_char();
  // The flag still speaks of the byte before this one, so it must be tested before the next line
  // updates it. Any byte between ESC and 'I' cancels the request.
  if (after_esc_ && byte == 'I') send_identification(port_);
  after_esc_ = byte == kEsc;
  if (byte == wire::kEnq) answer_host_enq(port_, link_);
  if (byte == wire::kDle) run_transfer();
  return true;
}

void Remote::serve_transfers(size_t count, double quiet, double limit) {
  // The wait is chosen afresh before each byte, so a run that ends with too few transfers goes
  // back to waiting for `limit`.
  while (serve(transfers.size() >= count ? quiet : limit)) {
  }
}

void Remote::run_transfer() {
  ++runs;
  link_.plus_mode = false;
  link_.crc_mode = false;
  if (link_.aborting) return;
  TransferContext t(port_, link_, status_);
  set_line_speed_defaults(link_, port_.record().line_speed);
  // The host's next packet came in place of the acknowledgement of our +
  // packet: it is in already, and the run goes on with it.
  bool packet_in = false;
  for (;;) {
    // The DLE has been taken by now, by serve or after the + exchange below, so the byte read here
    // must be the packet letter.
    if (!packet_in && (!t.read_wire_byte() || t.last_byte != wire::kPacket)) return;
    packet_in = false;
    if (t.await_packet(true, false)) {
      const std::uint8_t type = t.rx_length > 0 ? t.receive_buffer[0] : 0;
      if (type == '+') {
        t.exchange_parameters();
        if (t.pending_packet) {
          // A failure packet in its place was acknowledged and ends the run.
          if (t.rx_length > 0 && t.receive_buffer[0] == 'F') return;
          packet_in = true;
          t.continue_after_plus = true;
          continue;
        }
        TickTimer limit;
        set_tick_timer(port_.layer(), limit, kAfterPlusSeconds);
        while (!port_.char_ready() && !tick_timer_expired(port_.layer(), limit)) {
        }
        // Only a DLE is taken here, as the top of the loop expects. Any other byte stays in the
        // port for serve.
        if (port_.char_ready() && port_.peek_char(1) == wire::kDle) {
          port_.get_char();
          t.continue_after_plus = true;
        }
      } else if (type == 'T' && t.rx_length >= 3) {
        Transfer transfer;
        transfer.direction = static_cast<char>(t.receive_buffer[1]);
        const auto* name = reinterpret_cast<const char*>(t.receive_buffer.data() + 3);
        transfer.name.assign(name, std::find(name, name + (t.rx_length - 3), '\0'));
        if (transfer.direction == 'D') download(t, transfer);
        else if (transfer.direction == 'U') upload(t, transfer);
        else t.report_failure("NUnimplemented Transfer Function");
        // Failed transfers are recorded too, with `completed` false, so serve_transfers counts
        // them as ended.
        transfers.push_back(transfer);
      } else {
        t.report_failure("NUnknown Packet Type");
      }
    }
    if (!t.continue_after_plus) return;
  }
}

void Remote::download(TransferContext& t, Transfer& transfer) {
  t.put_ack();
  for (;;) {
    if (!t.await_packet(false, false)) return;
    const auto* body = reinterpret_cast<const char*>(t.receive_buffer.data());
    const char type = t.rx_length > 0 ? body[0] : 0;
    const char kind = t.rx_length > 1 ? body[1] : 0;
    if (type == 'N') {
      transfer.data.append(body + 1, t.rx_length - 1u);
      t.put_ack();
    } else if (type == 'T' && kind == 'C') {
      t.put_ack();
      transfer.completed = true;
      return;
    } else if (type == 'T' && kind == 'I') {
      t.put_ack();
    } else if (type == 'T') {
      t.report_failure("NInvalid T Packet");
      return;
    } else if (type == 'F') {
      t.put_ack();
      return;
    }
  }
}

void Remote::upload(TransferContext& t, Transfer& transfer) {
  const auto file = files.find(transfer.name);
  if (file == files.end()) {
    t.report_failure("MFile not found");
    return;
  }
  const std::string& data = file->second;
  // With 512-byte blocks, 1000 bytes go as 512 and then 488. An empty file sends no N packet and
  // goes straight to the closing TC.
  for (size_t at = 0; at < data.size(); at += link_.block_size) {
    const size_t n = std::min<size_t>(link_.block_size, data.size() - at);
    SendSlot& slot = t.slots[t.head];
    slot.bytes[0] = 'N';
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, slot.bytes.begin() + 1);
    // The length leaves out the type byte: n here for n + 1 bytes in the slot, and 1 for the two
    // bytes of TC.
    if (!t.queue_packet(static_cast<std::uint16_t>(n))) return;
  }
  SendSlot& slot = t.slots[t.head];
  slot.bytes[0] = 'T';
  slot.bytes[1] = 'C';
  if (!t.queue_packet(1)) return;
  // Queued packets may still await their acknowledgement, so the upload counts as completed only
  // if the window drains.
  transfer.completed = t.drain_window();
}

}  // namespace kvlink::testing
