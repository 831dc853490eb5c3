// The + exchange: our parameters offered, the host's combined with them.
#include "kvlink/bplus/parameters.h"

#include <algorithm>

#include "kvlink/bplus/transfer_context.h"

namespace kvlink {

namespace {

// Where the fields sit in a + packet.
namespace plus_byte {
constexpr int kWindow = 2;
constexpr int kBlockUnits = 3;
constexpr int kCrc = 4;
constexpr int kMask = 7;
constexpr int kResume = 15;
}  // namespace plus_byte

// A host packet long enough to carry an escape mask, type byte included.
constexpr std::uint16_t kPacketWithMask = 14;
constexpr std::uint16_t kBlockUnitBytes = 128;

}  // namespace

// Bytes 1, 2, 5, 6, 16 and 17 go as they always have; the host's byte 2
// decides our window, its others are not used.
PlusPacket our_plus_packet(const LinkState& link) {
  PlusPacket p{'+', 1, 2, link.block_units, 1, 1, 0};
  p[plus_byte::kCrc] = 1;  // CRC-16 offered
  std::copy(link.escape_mask.begin(), link.escape_mask.end(), p.begin() + plus_byte::kMask);
  p[plus_byte::kResume] = 1;  // download resume supported
  p[16] = 0;
  p[17] = 1;
  return p;
}

void set_line_speed_defaults(LinkState& link, std::int32_t line_speed) {
  if (line_speed <= 300) {
    link.block_units = 1;
    link.status_interval = 30;
  } else if (line_speed <= 1200) {
    link.block_units = 4;
    link.status_interval = 45;
  } else {
    link.block_units = 8;
    link.status_interval = static_cast<std::uint8_t>(line_speed / 40);
  }
}

bool TransferContext::offer_parameters() {
  const PlusPacket ours = our_plus_packet(link);
  std::copy(ours.begin(), ours.end(), slots[head].bytes.begin());
  return queue_packet(kPlusPacketBytes - 1) && drain_window();
}

void TransferContext::exchange_parameters() {
  link.escape_mask = default_escape_mask;
  // The host's packet by position; bytes past its end read as 0.
  const auto host = [this](int i) -> std::uint8_t {
    return i < rx_length ? receive_buffer[static_cast<size_t>(i)] : 0;
  };
  const std::uint8_t window = host(plus_byte::kWindow);
  const std::uint8_t block_units = host(plus_byte::kBlockUnits);
  const std::uint8_t crc = host(plus_byte::kCrc);
  const std::uint8_t resume = host(plus_byte::kResume);
  EscapeMask host_mask{};
  for (int j = 0; j < 8; ++j) host_mask[static_cast<size_t>(j)] = host(plus_byte::kMask + j);
  const bool host_has_mask = rx_length >= kPacketWithMask;

  // While our + packet travels every control character goes escaped.
  merge_escape_mask(link.escape_table, all_controls_mask);
  answer_crc = crc >= 1;
  const bool acknowledged = offer_parameters();
  answer_crc = false;
  if (!acknowledged) return;

  if (window >= 1) link.window = 2;
  const std::uint16_t units = std::min(block_units, link.block_units);
  link.block_size = units == 0 ? 512 : static_cast<std::uint16_t>(kBlockUnitBytes * units);
  link.crc_mode = crc >= 1;
  link.resume_allowed = resume >= 1;
  link.plus_mode = true;
  clear_escape_table(link.escape_table);
  merge_escape_mask(link.escape_table, link.escape_mask);
  if (host_has_mask) merge_escape_mask(link.escape_table, host_mask);
}

}  // namespace kvlink
