// Our host's decoder and the parsers of what the remote sends, on arbitrary
// bytes: every packet it decodes goes out again and decodes to the same
// body, a packet's body never passes the bound, and the resume request, the
// identification reply and the + packet are read without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/bphost/host.h"
#include "tools/bphost/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace bphost;
  if (size == 0) return 0;
  // The first byte picks the check; the rest comes from the remote.
  const CheckKind kind = (data[0] & 1) ? CheckKind::crc : CheckKind::checksum;
  Decoder decoder;
  decoder.set_check(kind);
  const EscapeSet all(kAllControls);
  for (std::size_t i = 1; i < size; ++i) {
    const auto event = decoder.feed(data[i]);
    if (!event || event->kind != Event::Kind::packet) continue;
    const Packet& p = event->packet;
    require(p.body.size() <= kMaxBody + 1, "a body within the bound");
    require(p.start < decoder.received(), "a packet begins before its end");
    if (p.overlong || p.seq < 0 || p.seq > 9) continue;
    Decoder again;
    again.set_check(kind);
    std::optional<Event> back;
    for (std::uint8_t b : frame_packet(p.seq, p.body, kind, all))
      if (auto e = again.feed(b)) back = std::move(e);
    require(back && back->kind == Event::Kind::packet, "a packet framed again decodes");
    require(back->packet.check_ok && back->packet.body == p.body && back->packet.seq == p.seq,
            "a packet framed again is the same packet");
    require(back->packet.unescaped_controls.empty(), "every control escaped");

    if (const auto r = parse_resume_request(p.body)) require(r->crc <= 65535, "a CRC of 16 bits");
    const PlusParams plus = read_plus(p.body);
    require(plus.length == p.body.size(), "the + packet's length");
  }
  const IdReply id = parse_id_reply(std::string(reinterpret_cast<const char*>(data), size));
  require(!id.sum_ok || id.well_formed, "a sum only in a well-formed reply");
  return 0;
}
