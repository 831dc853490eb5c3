// The engine's state that outlives a transfer: sequence numbers, the block
// check, what the B+ exchange agreed and whether a failure packet went out.
// The host's ENQ in terminal mode puts it back into its reset state.
#pragma once

#include <cstdint>

#include "kvlink/bplus/escape.h"

namespace kvlink {

class ComPort;

struct LinkState {
  std::int16_t seq = 0;      // last packet sent or accepted, 0..9, both directions
  // The packet numbered `seq` went under the CRC. The host's repeat of it
  // comes under the same check, even in a later run that has not agreed the
  // CRC again (a copy of a transfer's last packet that crossed our
  // acknowledgement).
  bool seq_crc = false;
  std::uint16_t check = 0;   // running block check of the packet on the line
  bool plus_mode = false;    // the B+ parameters are in force
  bool crc_mode = false;     // the block check is the CRC (with plus_mode only)
  std::uint16_t block_size = 512;
  std::uint16_t window = 1;  // 2 when negotiated
  std::uint16_t error_score = 0;
  bool resume_allowed = false;
  EscapeMask escape_mask = default_escape_mask;
  EscapeTable escape_table = default_table();
  bool aborting = false;     // a failure packet went out; only the host's ENQ ends this
  std::uint8_t block_units = 8;       // our block size offer, in 128-byte units
  std::uint8_t status_interval = 240; // characters between Port counter refreshes
  std::uint16_t abort_press_limit = 4;

  // The CRC is the check only once the B+ parameters are in force.
  bool crc_in_use() const { return plus_mode && crc_mode; }

 private:
  static EscapeTable default_table();
};

// The reset state: sequence 0, 512-byte blocks, checksum, window 1, no B+,
// the default escape set. `aborting` is left as it is.
void reset_link(LinkState& link);

// Terminal mode's answer to the host's ENQ: the link reset, `aborting`
// cleared, and DLE '+' '+' DLE '0' sent.
void answer_host_enq(ComPort& port, LinkState& link);

// The sequence number after n (9 wraps to 0; a number outside 0..9, left by a
// failure packet with a stray digit, comes back as 0).
constexpr std::int16_t seq_after(std::int16_t n) {
  return static_cast<std::int16_t>(n >= 0 && n < 9 ? n + 1 : 0);
}

}  // namespace kvlink
