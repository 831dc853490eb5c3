// The + exchange on arbitrary host + packets, of any length: whatever the
// host offers, the link ends with a window of 1 or 2, a block size the
// buffers hold, the escape set covering at least the characters framing
// needs, and every entry of it a letter that stands for its character; our
// + packet goes out with every control character escaped; and a data packet
// sent under the result reads back as sent under the same result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kvlink/bplus/escape.h"
#include "kvlink/bplus/parameters.h"
#include "kvlink/bplus/wire.h"
#include "tests/fuzz/kvlink_engine_line.h"

namespace {

bool is_control(int c) { return c < 0x20 || (c >= 0x80 && c < 0xA0); }

// The packet's bytes after DLE 'B' and its digit never show a character of
// `escaped` as itself; true when that holds.
bool all_escaped(const std::string& wire, const kvlink::EscapeTable& table, bool every_control) {
  for (std::size_t i = 3; i < wire.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(wire[i]);
    if (b == kvlink::wire::kDle) {
      ++i;  // the letter
    } else if (b == kvlink::wire::kEtx) {
      every_control = false;  // only the check bytes follow; they use the table
    } else if (table[b] != 0 || (every_control && is_control(b))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size < 1) return 0;
  fuzz::EngineOnLine e;
  kvlink::LinkState& link = e.link;
  kvlink::TransferContext& t = *e.t;
  // The first byte: the last sequence number, the line speed's block offer,
  // and how the host answers our + packet (at once, after a NAK, or not).
  link.seq = static_cast<std::int16_t>(data[0] % 10);
  static constexpr std::int32_t kSpeeds[] = {300, 1200, 9600, 115200};
  kvlink::set_line_speed_defaults(link, kSpeeds[(data[0] >> 4) & 3]);
  const int answer = (data[0] >> 6) % 3;
  const std::uint8_t offered_units = link.block_units;

  // The host's + packet: the type byte, then the fuzzer's bytes.
  t.receive_buffer[0] = '+';
  const std::size_t extra = std::min<std::size_t>(size - 1, kvlink::kPacketBytes - 1);
  std::copy(data + 1, data + 1 + extra, t.receive_buffer.begin() + 1);
  t.rx_length = static_cast<std::uint16_t>(1 + extra);
  const auto host = [&](std::size_t i) -> int { return i < t.rx_length ? t.receive_buffer[i] : 0; };

  const char ours = static_cast<char>('0' + kvlink::seq_after(link.seq));
  const char before = static_cast<char>('0' + link.seq);
  if (answer == 0) e.host_sends(std::string("\x10") + ours);
  if (answer == 1) e.host_sends(std::string("\x15\x10") + before + "\x10" + before + "\x10" + ours);
  t.exchange_parameters();

  const std::string wire = e.engine_sent();
  const auto sent = fuzz::good_packets(wire, false);
  const kvlink::PlusPacket expected = kvlink::our_plus_packet(link);
  require(sent.count({ours, std::string(expected.begin(), expected.end())}) == 1,
          "our + packet went out with the checksum and its digit");
  require(all_escaped(wire.substr(0, wire.find('\x03', 3) + 1), kvlink::EscapeTable{}, true),
          "every control character of our + packet escaped");

  if (answer == 2) {
    require(!link.plus_mode, "unacknowledged: no B+");
    for (int c = 0; c < 256; ++c)
      if (is_control(c)) require(link.escape_table[static_cast<std::size_t>(c)] != 0, "still every control escaped");
    return 0;
  }
  require(link.plus_mode, "acknowledged: B+ in force");
  require(link.window == (host(2) >= 1 ? 2 : 1), "a window of 2 exactly when the host's byte 2 offers one");
  require(link.block_size % 128 == 0 && link.block_size >= 128 && link.block_size <= 1024,
          "a block size that the buffers hold");
  require(host(3) == 0 ? link.block_size == 512 : link.block_size <= 128 * offered_units,
          "no more than we offered unless the host names none");
  require(link.crc_mode == (host(4) >= 1) && link.resume_allowed == (host(15) >= 1), "the CRC and resume as offered");
  for (const std::size_t c : {0x03u, 0x05u, 0x10u, 0x11u, 0x13u, 0x15u})
    require(link.escape_table[c] != 0, "the framing characters and flow control always escaped");
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t letter = link.escape_table[static_cast<std::size_t>(c)];
    if (letter == 0) continue;
    require(is_control(c) && kvlink::unescape_letter(letter) == c, "an escape letter stands for its character");
  }

  // A full data packet under the result: all 256 byte values, then the
  // fuzzer's bytes, read back exactly.
  std::string content;
  for (int c = 0; c < 256; ++c) content.push_back(static_cast<char>(c));
  content.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string body = "N" + content.substr(0, link.block_size);
  kvlink::SendSlot& slot = t.slots[t.head];
  std::copy(body.begin(), body.end(), slot.bytes.begin());
  slot.count = static_cast<std::uint16_t>(body.size() - 1);
  slot.seq = kvlink::seq_after(link.seq);
  t.emit_slot(t.head);
  const std::string data_wire = e.engine_sent();
  require(all_escaped(data_wire, link.escape_table, false), "the data packet escapes what the set names");
  e.host_sends(data_wire);
  require(t.await_packet(false, true), "the data packet reads back");
  require(std::string(reinterpret_cast<const char*>(t.receive_buffer.data()), t.rx_length) == body,
          "exactly as sent");
  return 0;
}
