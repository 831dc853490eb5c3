// Sending through the three-slot ring: acknowledgements, resynchronising
// with the host, sending again, and the failure packet.
#include <algorithm>

#include "kvlink/bplus/transfer_context.h"
#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"
#include "kvlink/status/status_window.h"

namespace kvlink {

namespace field = status_field;

namespace {
// Each resend of the outstanding packets adds this to the error score; at
// the limit the window stays 1 until the link is reset.
constexpr std::uint16_t kResendScore = 3;
// An acknowledgement takes 1 off again, so four resends with none between them reach the limit: 3,
// 6, 9, 12.
constexpr std::uint16_t kErrorScoreLimit = 12;
}  // namespace

// The caller fills slots[head] before the wait here. The window is at most 2 and the ring has
// three slots, so that slot is never one still outstanding, and a resend during the wait does not
// touch it.
bool TransferContext::queue_packet(std::uint16_t count) {
  while (outstanding >= link.window) {
    if (!await_ack()) return false;
  }
  // The number is taken after the wait, because a packet accepted there moves link.seq as well. It
  // must be set before emit_slot, which sends the slot's copy.
  link.seq = seq_after(link.seq);
  link.seq_crc = link.crc_in_use();
  SendSlot& slot = slots[head];
  slot.seq = link.seq;
  slot.count = count;
  emit_slot(head);
  head = slot_after(head);
  ++outstanding;
  ++counters.packets_sent;
  show_number(field::kPortSent, counters.chars_sent);
  show_number(field::kPacketsSent, counters.packets_sent);
  return true;
}

bool TransferContext::drain_window() {
  while (outstanding > 0) {
    if (!await_ack()) return false;
  }
  return true;
}

// Needs outstanding above 0, since the count is unsigned; the loops that call await_ack see to
// that.
void TransferContext::acknowledge_oldest() {
  tail = slot_after(tail);
  --outstanding;
}

bool TransferContext::skip_packet_body() {
  // Raw bytes are read here: an ETX within the data comes as DLE and a letter, so a bare one ends
  // the body. The check bytes after it may be escaped themselves and are read unescaped.
  do {
    if (!read_wire_byte()) return false;
  } while (last_byte != wire::kEtx);
  const int check_bytes = link.crc_in_use() ? 2 : 1;
  for (int i = 0; i < check_bytes; ++i) {
    if (!read_unescaped_byte()) return false;
  }
  return true;
}

bool TransferContext::await_ack() {
  enum class State { kWait, kAfterDle, kAck, kPacket, kSkipPacket, kTimeout, kStrayEtx, kNakOrError, kResend };
  // The flag is to tell only of a packet that arrives during this wait.
  pending_packet = false;
  int retries = 0;
  int passed_over = 0;
  bool after_resync = false;
  State state = State::kWait;
  const auto pass_over = [&] {
    return ++passed_over >= kPassedOverLimit ? State::kTimeout : State::kWait;
  };
  const auto packet_state = [&] { return link.aborting ? State::kSkipPacket : State::kPacket; };
  const auto count_send_error = [&] {
    ++retries;
    passed_over = 0;
    ++counters.send_errors;
    show_number(field::kErrorsSent, counters.send_errors);
  };
  for (;;) {
    switch (state) {
      case State::kWait:
        // report_failure sets link.aborting and then waits for its own acknowledgement through
        // this function; the test keeps that inner wait from starting another failure packet.
        if (!link.aborting && status.check_abort() > abort_request::kNone) {
          show_message("Aborting the upload per your request");
          last_byte = static_cast<std::int16_t>(enq_resync());
          report_failure("AAborted by user");
          return false;
        }
        if (!read_wire_byte()) state = State::kTimeout;
        else if (last_byte == wire::kDle) state = State::kAfterDle;
        else if (last_byte == wire::kNak) state = State::kNakOrError;
        else if (last_byte == wire::kEtx) state = State::kStrayEtx;
        else if (last_byte == wire::kEnq) state = pass_over();  // the host asks where we stand
        break;

      case State::kAfterDle:
        if (!read_wire_byte()) {
          state = State::kTimeout;
        } else if (wire::is_digit(last_byte)) {
          state = State::kAck;
        } else if (last_byte == wire::kPacket) {
          state = packet_state();
        } else if (last_byte == wire::kNak) {
          state = State::kNakOrError;
        } else if (last_byte == wire::kWaitSignal) {
          show_number(field::kPortRead, counters.chars_received);
          state = State::kWait;
        } else {
          state = State::kWait;
        }
        break;

      case State::kAck: {
        const auto d = static_cast<std::int16_t>(last_byte - wire::kFirstDigit);
        show_number(field::kPortSent, counters.chars_sent);
        show_number(field::kPortRead, counters.chars_received);
        // Only the first digit handled after a resync counts as its answer, so the mark is taken
        // and cleared together.
        const bool resynced = after_resync;
        after_resync = false;
        if (slots[tail].seq == d) {
          acknowledge_oldest();
          if (link.error_score > 0) --link.error_score;
          return true;
        }
        // A digit for the newer of two packets covers both: with 4 and 5 outstanding, DLE '5'
        // frees the two slots.
        if (outstanding == 2 && slots[slot_after(tail)].seq == d) {
          acknowledge_oldest();
          acknowledge_oldest();
          if (link.error_score > 0) --link.error_score;
          return true;
        }
        // With 4 the oldest outstanding, this is the digit 3; with 0 the oldest, it is 9. Unasked
        // for, it may be just a repeated acknowledgement, so nothing is sent again.
        if (slots[tail].seq == seq_after(d)) {
          // The host acknowledges the packet before the oldest outstanding
          // one: after a resync that means ours were lost.
          state = resynced ? State::kResend : pass_over();
        } else {
          state = link.aborting ? pass_over() : State::kTimeout;
        }
        break;
      }

      case State::kPacket:
        // The host's next packet in place of an acknowledgement means it has taken ours.
        // await_packet accepts it only when its number follows link.seq, the last one we sent, or
        // when it is a failure packet.
        if (!await_packet(true, true)) {
          state = pass_over();
          break;
        }
        // Makes the next await_packet return at once with the packet already in receive_buffer.
        pending_packet = true;
        if (received_type() == 'F') {
          put_ack();
          return false;
        }
        acknowledge_oldest();
        return true;

      case State::kSkipPacket:
        state = skip_packet_body() ? State::kWait : State::kTimeout;
        break;

      case State::kTimeout:
        state = State::kNakOrError;
        break;

      case State::kStrayEtx:
        count_send_error();
        if (retries > kRetryLimit || give_up) return false;
        put_nak();  // the host sends again the packet whose end we saw
        state = State::kWait;
        break;

      case State::kNakOrError: {
        count_send_error();
        // An ordinary wait ends at the eleventh error, one for a failure packet at the fourth.
        if (retries > kRetryLimit || (link.aborting && retries > kAbortingRetryLimit)) return false;
        const int r = enq_resync();
        // The kAck state decodes last_byte, so the digit the resync returned is put there as if
        // just read. With no answer, after_resync stays set and a digit that comes late still
        // counts as the reply.
        last_byte = static_cast<std::int16_t>(r);
        after_resync = true;
        if (r < 0) state = State::kWait;
        else if (r == wire::kPacket) state = packet_state();
        else state = State::kAck;
        break;
      }

      case State::kResend: {
        link.error_score = static_cast<std::uint16_t>(link.error_score + kResendScore);
        if (link.error_score >= kErrorScoreLimit) link.window = 1;
        std::uint16_t i = tail;
        // Oldest first, each under the number it already has, so the host sees the same sequence;
        // link.seq does not move.
        for (std::uint16_t n = 0; n < outstanding; ++n, i = slot_after(i)) emit_slot(i);
        after_resync = false;
        state = State::kWait;
        break;
      }
    }
  }
}

int TransferContext::enq_resync() {
  put_wire_byte(wire::kEnq);
  put_wire_byte(wire::kEnq);
  // The answer is awaited for one byte's time limit in all: what else comes
  // meanwhile (the ENQs of a host that is resetting the link, noise) does
  // not make the wait longer.
  TickTimer answer_limit;
  set_tick_timer(port.layer(), answer_limit, link.aborting ? kAbortingByteSeconds : kByteSeconds);
  // read_wire_byte has a limit of its own for each byte; the second test also refuses a byte that
  // came after the overall limit.
  const auto read = [&] { return read_wire_byte() && !tick_timer_expired(port.layer(), answer_limit); };
  const auto skip_to_dle = [&] {
    do {
      if (!read()) return false;
    } while (last_byte != wire::kDle);
    return true;
  };
  if (!skip_to_dle()) return -1;
  do {
    if (!read()) return -1;
  } while (!wire::is_digit(last_byte) && last_byte != wire::kPacket);
  if (last_byte == wire::kPacket) return wire::kPacket;
  // The digit is kept as a character, not a number, and must come twice running to be believed:
  // '3', '4', '4' gives '4'. A DLE followed by something else leaves the candidate as it is.
  std::int16_t digit = last_byte;
  for (;;) {
    if (!skip_to_dle()) return -1;
    if (!read()) return -1;
    if (last_byte == digit) return digit;
    if (wire::is_digit(last_byte)) digit = last_byte;
  }
}

void TransferContext::report_failure(std::string_view text) {
  // Drops whatever was unacknowledged. With nothing outstanding queue_packet sends without
  // waiting, and head 0 makes it send the slot filled below.
  tail = head = outstanding = 0;
  link.aborting = true;
  SendSlot& slot = slots[0];
  slot.bytes[0] = 'F';
  // The type byte takes one place, so the text is cut at 1032 bytes. The length leaves that byte
  // out, as queue_packet expects: "AAborted by user" gives 16 and 17 body bytes go out.
  const size_t length = std::min(text.size(), size_t{kPacketBytes - 1});
  std::copy_n(text.begin(), length, slot.bytes.begin() + 1);
  if (queue_packet(static_cast<std::uint16_t>(length))) drain_window();
}

}  // namespace kvlink
