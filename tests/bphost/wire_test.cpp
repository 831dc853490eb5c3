// The host's framing on its own: checks, escaping both ways, and the decoder
// against byte sequences written out by hand.
#include "tools/bphost/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bphost {
namespace {

// The decoder is the caller's and keeps its state between calls, so a packet could be split over
// two of them. Most bytes only advance that state and yield no event, and a packet still
// unfinished when the bytes run out leaves nothing in the result.
std::vector<Event> decode(Decoder& decoder, const Bytes& bytes) {
  std::vector<Event> events;
  for (std::uint8_t b : bytes)
    if (auto e = decoder.feed(b)) events.push_back(std::move(*e));
  return events;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(BphostWire, TheExamplePacketByteForByte) {
  const Bytes body = {0x41};
  // The check covers the digit, the body and the ETX, but not the DLE 'B' before them.
  EXPECT_EQ(frame_packet(1, body, CheckKind::checksum, EscapeSet(kDefaultMask)),
            (Bytes{kDle, 'B', '1', 0x41, kEtx, 0x4A}));
  // The CRC here is 0x3097 and goes out high byte first. 0x97 is itself a control, but the default
  // mask does not ask for it, so it stays bare.
  EXPECT_EQ(frame_packet(1, body, CheckKind::crc, EscapeSet(kDefaultMask)),
            (Bytes{kDle, 'B', '1', 0x41, kEtx, 0x30, 0x97}));
}

TEST(BphostWire, CrcOfTheNineDigits) {
  // This is the well-known check value of the CRC with polynomial 0x1021 and a start of 0xFFFF;
  // with no input, that start value comes back unchanged.
  EXPECT_EQ(crc16(bytes_of("123456789")), 0x29B1);
  EXPECT_EQ(crc16({}), 0xFFFF);
}

TEST(BphostWire, ChecksumRotatesAndCarriesAround) {
  BlockCheck check(CheckKind::checksum);
  // From zero, 0x31 gives 0x31; rotated left to 0x62, plus 0x41, it is 0xA3; rotated to 0x47, plus
  // 0x03, it is 0x4A.
  for (std::uint8_t b : Bytes{0x31, 0x41, 0x03}) check.fold(b);
  EXPECT_EQ(check.value(), 0x4A);
  // 0xFF rotated stays 0xFF; adding 0xFF carries around to 0xFF again.
  BlockCheck full(CheckKind::checksum);
  full.fold(0xFF);
  full.fold(0xFF);
  EXPECT_EQ(full.value(), 0xFF);
}

TEST(BphostWire, EscapeLettersBothWays) {
  struct Case {
    // The cases sit at the edges of both ranges: 0x00 to 0x1F move up by 0x40, 0x80 to 0x9F move
    // down by 0x20, so the letters never overlap and the way back is unambiguous.
    std::uint8_t control, letter;
  } cases[] = {{0x00, 0x40}, {0x03, 'C'}, {0x10, 'P'}, {0x1F, 0x5F},
               {0x80, 0x60}, {0x91, 0x71}, {0x9F, 0x7F}};
  for (const Case& c : cases) {
    EXPECT_EQ(escape_letter(c.control), c.letter) << int(c.control);
    EXPECT_EQ(unescape_letter(c.letter), c.control) << int(c.letter);
  }
}

TEST(BphostWire, DefaultMaskCoversTheFramingCharacters) {
  const EscapeSet set(kDefaultMask);
  std::vector<int> escaped;
  for (int b = 0; b < 256; ++b)
    if (set.has(static_cast<std::uint8_t>(b))) escaped.push_back(b);
  EXPECT_EQ(escaped, (std::vector<int>{0x03, 0x05, 0x10, 0x11, 0x13, 0x15}));
  EXPECT_EQ(set.mask(), kDefaultMask);

  EscapeSet high;
  // Bytes 0 to 3 of a mask stand for 0x00 to 0x1F and bytes 4 to 7 for 0x80 to 0x9F, highest bit
  // first: 0x80 in byte 4 is control 0x80, and 0x01 in byte 7 is 0x9F.
  high.merge({0, 0, 0, 0, 0x80, 0, 0, 0x01});
  EXPECT_TRUE(high.has(0x80));
  EXPECT_TRUE(high.has(0x9F));
  EXPECT_FALSE(high.has(0x81));
}

TEST(BphostWire, EscapedBytesInBodyAndCheckRoundTrip) {
  // Every byte value in the body, all controls escaped: only the lead-in,
  // the digit and the ETX are controls on the wire.
  Bytes body = {'N'};
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) body.push_back(static_cast<std::uint8_t>(b));
  const EscapeSet all(kAllControls);
  for (CheckKind kind : {CheckKind::checksum, CheckKind::crc}) {
    const Bytes wire = frame_packet(7, body, kind, all);
    int raw_controls = 0;
    // Counting starts after DLE, 'B' and the digit and takes in the check bytes. DLE and ETX are
    // let through because the framing needs them bare; the decoding below shows that those in the
    // body were escaped.
    for (std::size_t i = 3; i < wire.size(); ++i)
      if (is_control(wire[i]) && wire[i] != kDle && wire[i] != kEtx) ++raw_controls;
    EXPECT_EQ(raw_controls, 0);

    Decoder decoder;
    decoder.set_check(kind);
    const auto events = decode(decoder, wire);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, Event::Kind::packet);
    EXPECT_TRUE(events[0].packet.check_ok);
    EXPECT_EQ(events[0].packet.seq, 7);
    EXPECT_EQ(events[0].packet.body, body);
    EXPECT_TRUE(events[0].packet.unescaped_controls.empty());
  }
}

TEST(BphostWire, AnEscapedEtxIsDataAndOnlyABareEtxEndsTheBody) {
  // DLE 'C' is 0x03 in the body; the checksum is written out by hand.
  BlockCheck check(CheckKind::checksum);
  // The check folds the byte an escape stands for, 0x03, not the DLE and 'C' on the wire. The sum
  // comes to 0x95, which the decoder, on the checksum unless told otherwise, accepts bare.
  for (std::uint8_t b : Bytes{'2', 'N', 0x03, 'x', kEtx}) check.fold(b);
  const Bytes wire = {kDle, 'B', '2', 'N', kDle, 'C', 'x', kEtx,
                      static_cast<std::uint8_t>(check.value())};
  Decoder decoder;
  const auto events = decode(decoder, wire);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].packet.check_ok);
  EXPECT_EQ(events[0].packet.body, (Bytes{'N', 0x03, 'x'}));
}

TEST(BphostWire, ControlsSentBareAreReported) {
  // 0x11 and 0x81 bare in the body; the escaped 0x13 is not reported.
  BlockCheck check(CheckKind::checksum);
  for (std::uint8_t b : Bytes{'1', 'N', 0x11, 0x13, 0x81, kEtx}) check.fold(b);
  const Bytes wire = {kDle, 'B', '1', 'N', 0x11, kDle, 'S', 0x81, kEtx,
                      static_cast<std::uint8_t>(check.value())};
  Decoder decoder;
  const auto events = decode(decoder, wire);
  ASSERT_EQ(events.size(), 1u);
  // A bare control is still data and counts in the check, so the packet stands; the list only
  // records the breach, in order of arrival.
  EXPECT_TRUE(events[0].packet.check_ok);
  EXPECT_EQ(events[0].packet.unescaped_controls, (Bytes{0x11, 0x81}));
}

TEST(BphostWire, DecoderTellsAcksWaitsAndControls) {
  Decoder decoder;
  // DLE '+' '+' DLE '0' is one reset, and its DLE '0' must not count as an acknowledgement as the
  // first one does. A DLE sequence that leads nowhere yields just its last byte as a stray: 'Q',
  // and the 'x' after DLE '+'.
  const Bytes wire = {kDle, '0', kDle, kWait, kEnq, kNak, 'x', kDle, '9', kDle, 'Q',
                      kDle, '+', '+', kDle, '0', kDle, '+', 'x'};
  const auto events = decode(decoder, wire);
  std::vector<std::pair<Event::Kind, int>> got;
  for (const Event& e : events) got.emplace_back(e.kind, e.byte);
  const std::vector<std::pair<Event::Kind, int>> want = {
      {Event::Kind::ack, '0'}, {Event::Kind::wait, kWait}, {Event::Kind::enq, kEnq}, {Event::Kind::nak, kNak},
      {Event::Kind::stray, 'x'}, {Event::Kind::ack, '9'},   {Event::Kind::stray, 'Q'},
      {Event::Kind::reset, '0'}, {Event::Kind::stray, 'x'}};
  EXPECT_EQ(got, want);
}

TEST(BphostWire, DamagedPacketFailsItsCheckAndTheNextOneDecodes) {
  const Bytes body = bytes_of("Nhello");
  Bytes wire = frame_packet(3, body, CheckKind::crc, EscapeSet(kDefaultMask));
  // Index 5 is the 'e' of "hello", which becomes 'd'. An ordinary letter leaves the framing whole,
  // so the check alone has to catch the damage.
  wire[5] ^= 0x01;
  const Bytes good = frame_packet(4, body, CheckKind::crc, EscapeSet(kDefaultMask));
  wire.insert(wire.end(), good.begin(), good.end());
  Decoder decoder;
  decoder.set_check(CheckKind::crc);
  const auto events = decode(decoder, wire);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].packet.check_ok);
  EXPECT_TRUE(events[1].packet.check_ok);
  EXPECT_EQ(events[1].packet.seq, 4);
  // The start is an offset into everything this decoder has been fed, here that of the second
  // packet's DLE.
  EXPECT_EQ(events[1].packet.start, wire.size() - good.size());
}

TEST(BphostWire, ACheckOfTheWrongKindFails) {
  const Bytes body = bytes_of("+abc");
  Decoder decoder;
  decoder.set_check(CheckKind::checksum);
  auto events = decode(decoder, frame_packet(1, body, CheckKind::crc, EscapeSet(kDefaultMask)));
  // The decoder takes one check byte where the CRC sent two, so what is left over may give further
  // events; just the first is certain.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, Event::Kind::packet);
  EXPECT_FALSE(events[0].packet.check_ok);
}

TEST(BphostWire, ABodyWithoutEndIsGivenUp) {
  Decoder decoder;
  Bytes wire = {kDle, 'B', '1'};
  // No ETX ever comes, so the bound on the body has to end the packet. Bytes after that point may
  // come out as events of their own, hence at least one.
  wire.insert(wire.end(), kMaxBody + 10, 'z');
  const auto events = decode(decoder, wire);
  ASSERT_GE(events.size(), 1u);
  EXPECT_TRUE(events[0].packet.overlong);
  EXPECT_FALSE(events[0].packet.check_ok);
}

}  // namespace
}  // namespace bphost
