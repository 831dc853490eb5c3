/*
 * Builds the link's default escape table and restores the reset state, which answering the host's
 * ENQ does before the fixed reply goes out.
 */
#include "kvlink/bplus/link_state.h"

#include "kvlink/bplus/wire.h"
#include "kvlink/port/com_port.h"

namespace kvlink {

EscapeTable LinkState::default_table() {
  EscapeTable table{};
  merge_escape_mask(table, default_escape_mask);
  return table;
}

void reset_link(LinkState& link) {
  link.seq = 0;
  link.seq_crc = false;
  link.block_size = 512;
  link.plus_mode = false;
  link.crc_mode = false;
  link.window = 1;
  link.error_score = 0;
  link.resume_allowed = false;
  link.escape_mask = default_escape_mask;
  // Without the clearing, letters merged from an earlier host mask would stay in the table.
  clear_escape_table(link.escape_table);
  merge_escape_mask(link.escape_table, link.escape_mask);
}

void answer_host_enq(ComPort& port, LinkState& link) {
  reset_link(link);
  link.aborting = false;
  static constexpr char kAnswer[] = {wire::kDle, '+', '+', wire::kDle, '0'};
  port.put_string({kAnswer, sizeof kAnswer});
}

}  // namespace kvlink
