// One run of the transfer engine: the packet last received, the three send
// slots, the counters the status window shows, and every operation that
// works on packets. The port, the link state and the status window are the
// caller's; a run owns nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kvlink/bplus/link_state.h"
#include "kvlink/port/tick_timer.h"

namespace kvlink {

class ComPort;
class StatusWindow;

// A packet body: the type byte and up to 1024 data bytes, with room to spare.
constexpr std::uint16_t kPacketBytes = 1033;
constexpr int kSendSlots = 3;
// A body read, or a packet awaited, gives up after this many errors.
constexpr int kRetryLimit = 10;
// While a failure packet is delivered, an acknowledgement wait gives up sooner.
constexpr int kAbortingRetryLimit = 3;
// Answers that take a wait no further (an ENQ, a packet repeated or out of
// sequence, an acknowledgement of nothing outstanding, a packet in its place
// that cannot be taken) are passed over, but this many since the last error
// count as one: a host that repeats them more often than a byte's time limit
// would otherwise keep the wait going for ever.
constexpr int kPassedOverLimit = 3;
constexpr std::int32_t kByteSeconds = 30;
constexpr std::int32_t kAbortingByteSeconds = 10;
// How long a byte waits for room in the output ring before the line counts
// as stalled.
constexpr std::int32_t kTransmitWaitSeconds = 30;
constexpr std::int32_t kStopwatchSeconds = 65520;

struct SendSlot {
  std::int16_t seq = 0;
  std::uint16_t count = 0;  // body bytes after the type byte
  std::array<std::uint8_t, kPacketBytes> bytes{};
};

// The counts a transfer shows, each in its status field.
struct TransferCounters {
  std::int32_t chars_received = 0;   // 5
  std::int32_t chars_sent = 0;       // 6
  std::int32_t data_received = 0;    // 7
  std::int32_t data_sent = 0;        // 8
  std::int32_t file_received = 0;    // 9
  std::int32_t file_sent = 0;        // 10
  std::int32_t remaining_in = 0;     // 11
  std::int32_t remaining_out = 0;    // 12
  std::int32_t port_rate = 0;        // 13
  std::int32_t data_rate = 0;        // 14
  std::int32_t time_left = 0;        // 15
  std::int32_t elapsed = 0;          // 16
  std::int32_t packets_received = 0; // 17
  std::int32_t packets_sent = 0;     // 18
  std::int32_t receive_errors = 0;   // 19
  std::int32_t send_errors = 0;      // 20
};

class TransferContext {
 public:
  TransferContext(ComPort& port, LinkState& link, StatusWindow& status);
  TransferContext(const TransferContext&) = delete;
  TransferContext& operator=(const TransferContext&) = delete;

  // --- Bytes on the line.
  // Sends a byte as is. A line that takes nothing for kTransmitWaitSeconds
  // counts as stalled: its bytes are dropped, without waiting, until it
  // takes one again, so that the reads' own limits end the transfer.
  void put_wire_byte(std::uint8_t byte);
  // Sends a byte, as DLE and its letter when the escape table says so.
  void put_escaped_byte(std::uint8_t byte);
  // DLE and the digit of `seq`.
  void put_ack();
  void put_nak();
  // One byte into `last_byte`, within 30 seconds (10 while aborting); false
  // on time-out, or at once when the user insists on stopping while aborting.
  bool read_wire_byte();
  // As read_wire_byte, with DLE and a letter read as the byte it stands for.
  bool read_unescaped_byte();

  // --- The block check in the link's register.
  // Starts the check of a packet, the CRC when `crc` and else the checksum;
  // fold_check goes on with the kind started.
  void start_check(bool crc);
  void start_check() { start_check(link.crc_in_use()); }
  void fold_check(std::uint8_t byte);

  // --- Packets.
  // Receives one packet into `receive_buffer`; `dle_b_seen` when the caller
  // already took DLE 'B', `single_attempt` to read only the packet that
  // DLE 'B' began: it gives up at the first error, and after a packet it
  // does not accept (a repeat, one out of sequence) or an ENQ.
  // The packet accepted is not acknowledged: the caller does that.
  bool await_packet(bool dle_b_seen, bool single_attempt);
  // Transmits the packet in slots[i].
  void emit_slot(int i);

  // --- Sending through the window.
  // Numbers, sends and counts the packet built in slots[head] (the type byte
  // and `count` further bytes), first waiting while the window is full.
  bool queue_packet(std::uint16_t count);
  // Waits until nothing is outstanding.
  bool drain_window();
  // Waits until the oldest outstanding packet (or both) is acknowledged.
  bool await_ack();
  // Asks the host where it stands: -1 (no answer), 'B' (a packet starts;
  // DLE 'B' taken) or the digit it acknowledged twice.
  int enq_resync();
  // Sends a failure packet ('F' and `text`, whose first letter is the
  // reason) and waits for its acknowledgement; the outcome is not told.
  void report_failure(std::string_view text);

  // --- Transport parameters.
  // With the host's + packet in `receive_buffer`: sends ours and, once the
  // host has acknowledged it, applies the combination.
  void exchange_parameters();
  // Builds our + packet in slots[head] and sends it; true when acknowledged.
  bool offer_parameters();

  ComPort& port;
  LinkState& link;
  StatusWindow& status;

  std::array<std::uint8_t, kPacketBytes> receive_buffer{};
  std::uint16_t rx_length = 0;
  std::int16_t last_byte = 0;
  bool last_was_escaped = false;
  bool pending_packet = false;
  std::array<SendSlot, kSendSlots> slots{};
  std::uint16_t tail = 0;
  std::uint16_t head = 0;
  std::uint16_t outstanding = 0;
  std::uint16_t abort_presses = 0;
  bool give_up = false;
  std::uint16_t sent_since_refresh = 0;
  std::uint16_t received_since_refresh = 0;
  bool restart_stopwatch = false;
  bool continue_after_plus = false;
  // While our + packet awaits its acknowledgement: the host sends its next
  // packet only once it has taken ours, so one that comes in place of the
  // acknowledgement is under the check just agreed, the CRC when this is set.
  bool answer_crc = false;
  bool check_is_crc = false;  // the kind of check started last
  bool transmit_stalled = false;
  TransferCounters counters;
  TickTimer transfer_stopwatch;

 private:
  void show_message(std::string_view text);
  void show_number(int field, std::int32_t value);
  // Counts a character for a Port counter and tells whether it is time to show it.
  bool refresh_due(std::uint16_t& since_refresh) const;
  // The packet type of the body just received (0 for an empty body).
  std::uint8_t received_type() const { return rx_length > 0 ? receive_buffer[0] : 0; }
  void acknowledge_oldest();
  // Reads past a packet the host sends while a failure packet is delivered.
  bool skip_packet_body();
};

constexpr std::uint16_t slot_after(std::uint16_t i) {
  return static_cast<std::uint16_t>(i + 1 >= kSendSlots ? 0 : i + 1);
}

}  // namespace kvlink
