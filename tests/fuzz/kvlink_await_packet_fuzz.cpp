// KVLINK's packet receiver on arbitrary line bytes: escapes anywhere, checks
// right and wrong, bodies longer than the receive buffer, ENQs, wait signals
// and acknowledgements where a packet should be. Whatever arrives, the call
// ends within its retry bound on the simulated clock, a packet it accepts
// fits the buffer and was sent with a good check (as a reader written apart
// finds it on the line), and the engine answers only with acknowledgements
// and NAKs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kvlink/bplus/wire.h"
#include "tests/fuzz/kvlink_engine_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size < 2) return 0;
  fuzz::EngineOnLine e;
  kvlink::LinkState& link = e.link;
  // The first byte: B+ in force, the CRC, a failure packet already sent,
  // DLE 'B' already taken, one attempt only; the second: the last sequence
  // number accepted and the block size.
  link.plus_mode = data[0] & 0x01;
  link.crc_mode = data[0] & 0x02;
  link.aborting = data[0] & 0x04;
  const bool dle_b_seen = data[0] & 0x08;
  const bool single_attempt = data[0] & 0x10;
  link.seq = static_cast<std::int16_t>(data[1] % 10);
  link.block_size = static_cast<std::uint16_t>(128 * (1 + (data[1] >> 5)));
  const std::int16_t seq_before = link.seq;

  const std::string_view line(reinterpret_cast<const char*>(data + 2), size - 2);
  e.host_sends(line);
  const double start = e.seconds();
  const bool accepted = e.t->await_packet(dle_b_seen, single_attempt);
  const double took = e.seconds() - start;

  // The bytes come in their own time (the model's UART hands them over a
  // few milliseconds apart: 10 ms a byte is ample); then each read waits its
  // limit (to the tick, and a tick more), and more than ten errors end the call.
  const double byte_limit = (link.aborting ? kvlink::kAbortingByteSeconds : kvlink::kByteSeconds) + 2 / 18.2;
  const double line_time = static_cast<double>(line.size()) * 0.010;
  require(took <= line_time + (kvlink::kRetryLimit + 1) * byte_limit + 0.5, "the call ends within its retry bound");

  if (accepted) {
    const kvlink::TransferContext& t = *e.t;
    require(t.rx_length <= kvlink::kPacketBytes, "the body fits the receive buffer");
    const std::string body(reinterpret_cast<const char*>(t.receive_buffer.data()), t.rx_length);
    const bool failure = !body.empty() && body[0] == 'F';
    const std::string wire = (dle_b_seen ? std::string("\x10" "B") : std::string()) + std::string(line);
    bool sent = false;
    for (const auto& [digit, packet] : fuzz::good_packets(wire, link.crc_in_use()))
      if (packet == body && (failure || digit == '0' + ((seq_before + 1) % 10))) sent = true;
    require(sent, "an accepted packet was on the line with a good check, in sequence or a failure packet");
    if (!failure) require(link.aborting ? link.seq == seq_before : link.seq == (seq_before + 1) % 10,
                          "the sequence moves by one, and not at all while aborting");
    for (std::size_t i = t.rx_length; i < t.receive_buffer.size(); ++i)
      require(t.receive_buffer[i] == 0, "the buffer is clear past the body");
  } else {
    require(link.seq == seq_before, "a call that accepts nothing leaves the sequence");
  }

  // What the engine said: DLE and a digit, or NAK; nothing at all while aborting.
  const std::string said = e.engine_sent();
  for (std::size_t i = 0; i < said.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(said[i]);
    if (b == kvlink::wire::kNak) continue;
    require(b == kvlink::wire::kDle && i + 1 < said.size(), "only acknowledgements and NAKs");
    require(!link.aborting, "no acknowledgement while aborting");
    ++i;
  }
  return 0;
}
