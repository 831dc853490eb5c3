/*
 * Runs the packet layer against a simulated line and compares exact bytes, results, console output
 * and elapsed time. Most tests open the line, put bytes on it with line.send() or send_packet(),
 * then look at what read_packet() returns or what wire() collects. Settings that condition the
 * line, such as speed, parity and XON/XOFF, must be in place before open() to affect it, while the
 * check type, padding and time-outs can be changed afterwards. The expected packets come from a
 * separate framing helper, so the sender is not compared with itself.
 */
#include "pctarpon/protocol/packets.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_fixture.h"

namespace pctarpon {
namespace {

// The pointer refers to the string's own storage. A temporary made from a literal lasts until the
// end of the full expression, which is enough for a direct call but not for keeping the pointer.
const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// A packet as the other side frames it, with its block check of `type`.
std::string packet(int seq, int packet_type, const std::string& data, int check_type) {
  std::string body;
  // LEN counts SEQ, TYPE, the data and the check, but not the mark or itself. With no data and
  // check type 1 it is 0 + 1 + 2 = 3, sent as '#'.
  body += static_cast<char>(data.size() + static_cast<size_t>(check_type) + 2 + 32);
  body += static_cast<char>(seq + 32);
  body += static_cast<char>(packet_type);
  body += data;
  // The sum runs from LEN to the end of the data and leaves out the mark. For "# Y" it is 35 + 32
  // + 89 = 156, which folds to 30 and is sent as '>'.
  unsigned sum = 0;
  for (const char c : body) sum += static_cast<unsigned char>(c);
  std::string check;
  if (check_type == 1) {
    check += static_cast<char>(fold_checksum(sum) + 32);
  } else if (check_type == 2) {
    // The low twelve bits go out in two halves of six. For "$ Y" the sum is 157, so the characters
    // are 2 + 32, '"', and 29 + 32, '='.
    check += static_cast<char>(((sum >> 6) & 0x3F) + 32);
    check += static_cast<char>((sum & 0x3F) + 32);
  } else {
    const std::uint16_t crc = crc_ccitt(bytes(body), body.size());
    // Sixteen bits split into 4, 6 and 6. For "% Y" the CRC is 0xD6F1, giving 13, 27 and 49, sent
    // as "-;Q".
    check += static_cast<char>(((crc >> 12) & 0x0F) + 32);
    check += static_cast<char>(((crc >> 6) & 0x3F) + 32);
    check += static_cast<char>((crc & 0x3F) + 32);
  }
  return "\x01" + body + check + "\r";
}

// The speed is set in the constructor because open() passes it on to the line. A test that needs
// another speed changes it before open().
struct PacketRun : LineRun {
  PacketRun() {
    t.transfer_settings.line_speed = 9600;
    t.transfer_settings.display_on = 1;
  }
  // Gives the packet as it lies in the buffer, parity bits included, where wire() gives what got
  // through the line. The explicit length matters because padding can be zero bytes.
  std::string outgoing() const {
    return std::string(reinterpret_cast<const char*>(t.packets.outgoing_packet),
                       static_cast<size_t>(t.packets.outgoing_length));
  }
};

TEST(BlockChecks, KnownValues) {
  // 0x2189 is the well-known check value of this CRC for the nine digits, with a starting value of
  // 0. The empty input below returns that starting value.
  EXPECT_EQ(crc_ccitt(bytes("123456789"), 9), 0x2189);
  EXPECT_EQ(crc_ccitt(bytes(""), 0), 0);
  EXPECT_EQ(fold_checksum(35 + 32 + 89), '>' - 32);
  EXPECT_EQ(fold_checksum(0xFFFF), ((0xFFFF + 3) & 0x3F));
  PacketRun r;
  const std::string high = "\xC1\x41";
  // Without parity all eight bits count, 193 + 65. Under parity the eighth bit is masked off
  // first, so the same bytes give 65 + 65.
  EXPECT_EQ(char_sum(r.t, bytes(high), 2), 0xC1u + 0x41u);
  r.t.transfer_settings.parity = 'e';
  EXPECT_EQ(char_sum(r.t, bytes(high), 2), 0x41u + 0x41u);
}

// 'A' and 'C' differ in whether their bit count is even, so 'e' and 'o' each set bit 8 on just one
// of them. The byte 0xC1 shows that a bit 8 already present is replaced under parity, as 'e' turns
// it into 0x41, but is kept when there is none.
TEST(BlockChecks, ParityBits) {
  struct Case {
    int parity;
    int a;  // 'A' has two bits set
    int c;  // 'C' has three
    int high;  // 0xC1
  };
  const Case cases[] = {
      {0, 0x41, 0x43, 0xC1},      {'m', 0xC1, 0xC3, 0xC1}, {'s', 0x41, 0x43, 0x41},
      {'e', 0x41, 0xC3, 0x41},    {'o', 0xC1, 0x43, 0xC1},
  };
  for (const Case& c : cases) {
    PacketRun r;
    r.t.transfer_settings.parity = c.parity;
    EXPECT_EQ(add_parity(r.t, 'A'), c.a) << c.parity;
    EXPECT_EQ(add_parity(r.t, 'C'), c.c) << c.parity;
    EXPECT_EQ(add_parity(r.t, 0xC1), c.high) << c.parity;
  }
}

// The three packets differ only in LEN and the check: LEN is 3, 4 or 5 as the check grows, and so
// starts as '#', '$' or '%'.
TEST(SendPacket, AcknowledgementsAreByteExactForEachCheckType) {
  struct Case {
    int check_type;
    std::string wire;
  };
  const Case cases[] = {
      {1, "\x01# Y>\r"},
      {2, "\x01$ Y\"=\r"},
      {3, "\x01% Y-;Q\r"},
  };
  for (const Case& c : cases) {
    PacketRun r;
    ASSERT_TRUE(r.open());
    r.t.transfer_settings.check_type = c.check_type;
    send_packet(r.t, 'Y', 0, 0, "");
    EXPECT_EQ(r.wire(), c.wire) << c.check_type;
    EXPECT_EQ(r.t.transfer_settings.last_sent_type, 'Y');
  }
}

TEST(SendPacket, ParityGoesOnEveryCharacterAndLeavesTheCheckAlone) {
  const std::string plain = "\x01% Y-;Q\r";
  for (const int parity : {'e', 'o', 'm', 's'}) {
    PacketRun r;
    // Parity has to be set before open(), so that the line is conditioned for seven data bits and
    // the final comparison sees the parity bits gone.
    r.t.transfer_settings.parity = parity;
    ASSERT_TRUE(r.open());
    r.t.transfer_settings.check_type = 3;
    send_packet(r.t, 'Y', 0, 0, "");
    const std::string sent = r.outgoing();
    ASSERT_EQ(sent.size(), plain.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      // The low seven bits equal the packet without parity, check included, so the check was
      // computed before the parity bits went on.
      EXPECT_EQ(sent[i] & 0x7F, plain[i]) << parity << " at " << i;
      EXPECT_EQ(static_cast<unsigned char>(sent[i]), add_parity(r.t, plain[i]));
    }
    EXPECT_EQ(r.wire(), plain) << "seven data bits on the line";
  }
}

TEST(SendPacket, PaddingFramesThePacketOutsideTheCheck) {
  PacketRun r;
  ASSERT_TRUE(r.open());
  r.t.transfer_settings.send_pad_count = 2;
  send_packet(r.t, 'Y', 0, 0, "");
  // The length of 10 is needed because the text holds zero bytes: two pads, five packet
  // characters, two pads and the end of line. The check is still '>', so the pads are not in the
  // sum.
  EXPECT_EQ(r.wire(), std::string("\0\0\x01# Y>\0\0\r", 10));

  r.t.transfer_settings.send_pad_char = '@';
  r.t.transfer_settings.send_eol = '\n';
  send_packet(r.t, 'N', 5, 0, "");
  // The first five characters are the mark, LEN, SEQ, TYPE and the check. Cutting there drops the
  // helper's carriage return, as pads and a line feed follow instead.
  EXPECT_EQ(r.wire(), "@@" + packet(5, 'N', "", 1).substr(0, 5) + "@@\n");
}

TEST(SendPacket, TheLargestPaddingFitsWithAFullDataField) {
  PacketRun r;
  ASSERT_TRUE(r.open());
  r.t.transfer_settings.send_pad_count = 94;
  r.t.transfer_settings.send_pad_char = '_';
  r.t.transfer_settings.check_type = 3;
  const std::string data(90, 'd');
  // The packet takes 94 + 97 + 94 + 1 = 286 bytes, with 97 for the mark, three header characters,
  // 90 of data and 3 of check.
  send_packet(r.t, 'D', 7, 90, data.c_str());
  const std::string pads(94, '_');
  const std::string framed = packet(7, 'D', data, 3);
  EXPECT_EQ(r.outgoing(), pads + framed.substr(0, framed.size() - 1) + pads + "\r");
  // At 9600 bits per second, 286 bytes take about 0.3 seconds, so this extra wait leaves ample
  // time for the whole packet.
  r.run_for(0.5);
  EXPECT_EQ(r.wire(), r.outgoing());
}

// A Send-Init goes out before a check type has been agreed, so it must use the one that both sides
// start with.
TEST(SendPacket, SendInitAlwaysGoesWithTheTypeOneCheck) {
  PacketRun r;
  ASSERT_TRUE(r.open());
  r.t.transfer_settings.check_type = 3;
  send_packet(r.t, 'S', 0, 5, "~* @-");
  EXPECT_EQ(r.wire(), packet(0, 'S', "~* @-", 1));
}

TEST(ReadPacket, FramingCases) {
  const std::string ack1 = "\x01# Y>\r";
  // The right check for this NAK starts with '"', from the sum 36 + 41 + 78 = 155. Index 4 is that
  // first check character, after the mark, LEN, SEQ and TYPE, and '!' makes it wrong.
  std::string bad_nak = packet(9, 'N', "", 2);
  bad_nak[4] = '!';
  struct Case {
    const char* what;
    int check_type;
    std::string input;
    int type;
    int seq;  // read from a damaged packet too; -1 when none was
    std::string data;
    std::string shown;  // on the console, without -d
  };
  // A mark starts the packet over anywhere except in the data, where it is kept as a character. In
  // "\x01#(\x01\r" the second mark also discards the SEQ of 8 already read, so seq stays -1. A NAK
  // is taken with whatever check length its LEN implies: in the five-character row LEN is 7, less
  // 2 for SEQ and TYPE. A NAK whose check has two characters still has to match it, while a
  // Send-Init is held to check type 1.
  const std::vector<Case> cases = {
      {"ack, check 1", 1, ack1, 'Y', 0, "", ""},
      {"ack, check 2", 2, "\x01$ Y\"=\r", 'Y', 0, "", ""},
      {"ack, check 3", 3, "\x01% Y-;Q\r", 'Y', 0, "", ""},
      {"data with a mark inside", 1, packet(3, 'D', "a\x01z", 1), 'D', 3, "a\x01z", ""},
      {"data, check 3", 3, packet(8, 'D', "hello", 3), 'D', 8, "hello", "."},
      {"noise before the mark", 1, "zz\x7f~" + ack1, 'Y', 0, "", ""},
      {"a mark in LEN", 1, "\x01" + ack1, 'Y', 0, "", ""},
      {"a mark in SEQ", 1, "\x01#" + ack1, 'Y', 0, "", ""},
      {"a mark in TYPE", 1, "\x01# " + ack1, 'Y', 0, "", ""},
      {"a mark in the check", 1, "\x01# Y" + ack1, 'Y', 0, "", ""},
      {"LEN runs into the end of line", 1, "\x01\r", 'Q', -1, "", ""},
      {"TYPE runs into the end of line", 1, "\x01# \r", 'Q', 0, "", ""},
      {"data runs into the end of line", 1, "\x01& Da\r", 'Q', 0, "", ""},
      {"the check runs into the end of line", 2, "\x01$ Y\"\r", 'Q', 0, "", ""},
      {"a bad check", 1, "\x01# Y?\r", 'Q', 0, "", "Q"},
      {"no mark", 1, "# Y>\r", 'Q', -1, "", ""},
      {"a mark after SEQ, then the end of line", 1, "\x01#(\x01\r", 'Q', -1, "", ""},
      {"LEN too short for its check", 1, "\x01! Y>\r", 'Q', 0, "", ""},
      {"a NAK with a 3-character check", 1, packet(5, 'N', "", 3), 'N', 5, "", "N"},
      {"a NAK with a 1-character check", 3, packet(6, 'N', "", 1), 'N', 6, "", "N"},
      {"a NAK with a bad 2-character check", 1, bad_nak, 'Q', 9, "", "Q"},
      {"a NAK with a 5-character check", 1, "\x01' Nabcde\r", 'N', 0, "", "N"},
      {"Send-Init with check 1 under check 3", 3, packet(0, 'S', "~* @-#Y3", 1), 'S', 0,
       "~* @-#Y3", "S"},
      {"Send-Init with check 3 is refused", 3, packet(0, 'S', "~* @-#Y3", 3), 'Q', 0, "", "Q"},
      {"a type with bit 8 set", 1, packet(1, 0xC4, "x", 1), 0xC4, 1, "x", "\xC4"},
  };
  for (const Case& c : cases) {
    PacketRun r;
    ASSERT_TRUE(r.open());
    r.t.transfer_settings.check_type = c.check_type;
    r.line.send(c.input);
    // Starting from -1 shows whether read_packet() got far enough to store a sequence number.
    int length = -1;
    int seq = -1;
    char* data = r.t.packets.data_field;
    EXPECT_EQ(read_packet(r.t, length, seq, data), c.type) << c.what;
    EXPECT_EQ(seq, c.seq) << c.what;
    // A damaged packet gives no usable length or data, so only its type, sequence number and
    // console output are compared.
    if (c.type != 'Q') {
      EXPECT_EQ(std::string(data, static_cast<size_t>(length)), c.data) << c.what;
      EXPECT_EQ(data[length], '\0') << c.what;
    }
    EXPECT_EQ(r.out, c.shown) << c.what;
  }
}

TEST(ReadPacket, ASilentLineIsATimeout) {
  PacketRun r;
  ASSERT_TRUE(r.open());
  r.t.transfer_settings.peer_timeout = 7;
  int length = 0;
  int seq = -1;
  const Micros start = r.clock.now();
  EXPECT_EQ(read_packet(r.t, length, seq, r.t.packets.data_field), 'T');
  // The wait may end up to a second short of peer_timeout, so only the upper bound is tight.
  EXPECT_GT(r.seconds_since(start), 6.0);
  EXPECT_LE(r.seconds_since(start), 7.1);
  EXPECT_EQ(r.out, "T");
}

TEST(ReadPacket, WhatFollowsAPacketIsDiscardedUnlessWindowing) {
  for (const int windowing : {0, 1}) {
    PacketRun r;
    ASSERT_TRUE(r.open());
    r.t.transfer_settings.windowing_active = windowing;
    r.line.send("\x01# Y>\rstale");
    // The eleven characters need about 11 ms at 9600 bits per second, so "stale" has arrived
    // before the read begins and is there to be discarded.
    r.run_for(0.1);
    int length = 0;
    int seq = -1;
    EXPECT_EQ(read_packet(r.t, length, seq, r.t.packets.data_field), 'Y');
    // A windowing sender may send packets back to back, so what follows one must be left for the
    // next read.
    EXPECT_EQ(line_input_ready(r.t), windowing) << windowing;
  }
}

// A packet the machine does not take (here a Send-Init again, after it was
// answered) is followed at once by the one it waits for: that one is kept
// and read next, as a stale one after it would not be.
TEST(ReadPacket, ThePacketWaitedForAfterOneNotTakenIsKept) {
  struct Case {
    std::string after;
    int next;  // what the next read gives
  };
  // This side waits for packet 1. The file header has that number and is kept, the repeated
  // Send-Init has number 0 and is not, and the error packet is kept although its number is 7.
  const Case cases[] = {
      {packet(1, 'F', "a.txt", 3), 'F'},
      {packet(0, 'S', "~* @-#Y3", 1), 'T'},  // the same again: stale
      {packet(7, 'E', "oops", 3), 'E'},
  };
  for (const Case& c : cases) {
    PacketRun r;
    ASSERT_TRUE(r.open());
    TransferSettings& s = r.t.transfer_settings;
    s.check_type = 3;
    s.packet_number = 1;  // the Send-Init was answered
    s.last_sent_type = 'Y';
    // Both packets are sent together and have fully arrived before the first read, so the second
    // is at risk of being discarded along with stale input.
    r.line.send(packet(0, 'S', "~* @-#Y3", 1) + c.after);
    r.run_for(0.1);
    int length = 0;
    int seq = -1;
    EXPECT_EQ(read_packet(r.t, length, seq, r.t.packets.data_field), 'S');
    const Micros start = r.clock.now();
    EXPECT_EQ(read_packet(r.t, length, seq, r.t.packets.data_field), c.next) << c.after;
    if (c.next != 'T') {
      // Ten milliseconds is far below the time-out, so the packet came from what was kept and not
      // from a fresh wait.
      EXPECT_LT(r.seconds_since(start), 0.01) << c.after;
    }
  }
}

TEST(ReadPacket, ShowPacketsShowsThePacketText) {
  PacketRun r;
  ASSERT_TRUE(r.open());
  r.t.transfer_settings.show_packets = 1;
  r.line.send(packet(2, 'F', "a.txt", 1));
  int length = 0;
  int seq = -1;
  EXPECT_EQ(read_packet(r.t, length, seq, r.t.packets.data_field), 'F');
  // '(' is LEN 8, for five data characters plus SEQ, TYPE and one check character, and '"' is
  // sequence number 2. The number appears again in decimal after the colon.
  EXPECT_EQ(r.out, "\n(\"Fa.txt: 2\r\n");
}

// When the end of line is lost, silence has to end the packet, and the limit grows as the line
// gets slower, from 3 seconds at 9600 to 101 at 300. The bytes read so far then count as a packet
// with result 0. Result 1 is for a wait in which nothing came.
TEST(ReadPacket, UnderParityAPacketEndsAfterTheQuietLimit) {
  struct Case {
    int speed;
    int quiet_seconds;
  };
  for (const Case& c : {Case{9600, 3}, Case{2400, 12}, Case{1200, 25}, Case{300, 101}}) {
    PacketRun r;
    r.t.transfer_settings.line_speed = c.speed;
    r.t.transfer_settings.parity = 'e';
    ASSERT_TRUE(r.open());
    r.line.send("\x01# Y");  // and no end of line
    r.run_for(0.1);
    const Micros start = r.clock.now();
    EXPECT_EQ(read_packet_bytes(r.t), 0) << c.speed;
    EXPECT_EQ(r.t.packets.incoming_count, 4);
    EXPECT_GT(r.seconds_since(start), c.quiet_seconds - 1) << c.speed;
    EXPECT_LE(r.seconds_since(start), c.quiet_seconds + 0.1) << c.speed;
  }
  PacketRun r;
  r.t.transfer_settings.parity = 'e';
  ASSERT_TRUE(r.open());
  EXPECT_EQ(read_packet_bytes(r.t), 1) << "no byte at all is a time-out";
}

TEST(ReadPacket, UnderParityTheEighthBitIsStrippedAndNulsDropped) {
  PacketRun r;
  ASSERT_TRUE(r.open());  // eight data bits, so the line keeps the eighth bit
  r.t.transfer_settings.parity = 'm';
  r.t.transfer_settings.check_type = 3;
  // With bit 8 removed this is the acknowledgement "\x01% Y-;Q\r" with two zero bytes mixed in.
  // Ten bytes arrive and eight are counted.
  r.line.send("\x81\x80\xA5\xA0\xD9\x80\xAD\xBB\xD1\x8D");
  int length = 0;
  int seq = -1;
  EXPECT_EQ(read_packet(r.t, length, seq, r.t.packets.data_field), 'Y');
  EXPECT_EQ(r.t.packets.incoming_count, 8);
}

TEST(ReadPacket, TheTurnaroundCharacterEndsAPacket) {
  PacketRun r;
  r.t.transfer_settings.xon_xoff = 0;  // XON must reach the engine
  ASSERT_TRUE(r.open());
  r.t.transfer_settings.turnaround = 1;
  r.line.send("\x01# Y>\r\x11");
  EXPECT_EQ(read_packet_bytes(r.t), 0);
  // All seven characters count, the carriage return and the XON included, so with turnaround on
  // the carriage return alone does not end the read.
  EXPECT_EQ(r.t.packets.incoming_count, 7);
}

TEST(ResendLastPacket, WaitsForAQuietLineThenSendsThePacketAgain) {
  struct Case {
    int peer_timeout;
    bool busy;  // the other side keeps sending, a character every 10 ms
    double at_least;
    double at_most;
  };
  // The wait has at most peer_timeout - 2 steps, each taking one to two seconds: 7 gives five
  // steps, so 5 to 10 seconds on a busy line. Silence ends it after the first step.
  const Case cases[] = {
      {7, false, 1.0, 2.1},  // one waiting step
      {7, true, 5.0, 10.1},  // peer_timeout - 2 steps
      {3, true, 0.0, 2.1},
      {2, true, 0, 0},  // no step at all
  };
  for (const Case& c : cases) {
    PacketRun r;
    ASSERT_TRUE(r.open());
    r.t.transfer_settings.peer_timeout = c.peer_timeout;
    r.t.transfer_settings.send_pad_count = 1;
    r.t.transfer_settings.packet_number = 4;
    send_packet(r.t, 'N', 4, 0, "");
    // Collecting the output here empties the line, so the later wire() holds only what was sent
    // again.
    const std::string first = r.wire();
    // The 1500 characters keep the line busy for 15 seconds, longer than the longest wait in the
    // table.
    if (c.busy)
      for (int i = 1; i <= 1500; ++i) r.send_in(0.01 * i, "b");
    r.out.clear();
    const Micros start = r.clock.now();
    resend_last_packet(r.t);
    const double waited = r.seconds_since(start);
    EXPECT_GE(waited, c.at_least) << c.peer_timeout << " " << c.busy;
    EXPECT_LE(waited, c.at_most) << c.peer_timeout << " " << c.busy;
    EXPECT_EQ(r.wire(), first);
    EXPECT_EQ(r.out, "%");
  }
}

// The other side has already sent what this side waits for: the ACK this
// side was about to send again is no longer wanted, and the packet is read
// next. Anything else that comes during the wait is thrown away.
TEST(ResendLastPacket, APacketWaitedForDuringTheWaitIsKeptAndNothingIsSent) {
  struct Case {
    const char* what;
    std::string arriving;  // as the wait begins
    int windowing;
    bool kept;
  };
  // This side waits for packet 5. The damaged row carries a two-character check while three are
  // expected, so its last data character is read as part of the check. With windowing on, even the
  // right packet is not kept and the resend goes ahead.
  const Case cases[] = {
      {"the packet waited for", packet(5, 'D', "data", 3), 0, true},
      {"an error packet", packet(9, 'E', "oops", 3), 0, true},
      {"the packet before again", packet(4, 'D', "data", 3), 0, false},
      {"a NAK", packet(5, 'N', "", 3), 0, false},
      {"a damaged one", packet(5, 'D', "data", 2), 0, false},
      {"the packet waited for, windowing", packet(5, 'D', "data", 3), 1, false},
  };
  for (const Case& c : cases) {
    PacketRun r;
    ASSERT_TRUE(r.open());
    TransferSettings& s = r.t.transfer_settings;
    s.peer_timeout = 7;
    s.check_type = 3;
    s.packet_number = 4;
    send_packet(r.t, 'Y', 4, 0, "");  // the ACK of packet 4
    // Moving on to 5 puts the engine in the state after the acknowledgement, where packet 5 is
    // wanted and 4 is a repeat.
    s.packet_number = 5;
    s.windowing_active = c.windowing;
    const std::string first = r.wire();
    r.line.send(c.arriving);
    r.out.clear();
    resend_last_packet(r.t);
    EXPECT_EQ(r.wire(), c.kept ? "" : first) << c.what;
    EXPECT_EQ(r.out, c.kept ? "" : "%") << c.what;
    // Windowing is turned off again so that the read below runs under the same conditions for
    // every row.
    s.windowing_active = 0;
    int length = 0;
    int seq = -1;
    const Micros start = r.clock.now();
    const int type = read_packet(r.t, length, seq, r.t.packets.data_field);
    if (c.kept) {
      // Index 3 is the TYPE character, after the mark, LEN and SEQ.
      EXPECT_EQ(type, c.arriving[3]) << c.what;
      EXPECT_LT(r.seconds_since(start), 0.01) << c.what;
    } else {
      // A time-out shows that the arriving packet was used up during the wait and left nothing for
      // this read.
      EXPECT_EQ(type, 'T') << c.what;
    }
  }
}

TEST(ResendLastPacket, NothingGoesOutBeforeTheFirstPacket) {
  PacketRun r;
  ASSERT_TRUE(r.open());
  // A peer_timeout of 2 gives no waiting step, so the call goes straight to the resend. The '%' is
  // shown even though there is no packet to send.
  r.t.transfer_settings.peer_timeout = 2;
  resend_last_packet(r.t);
  EXPECT_EQ(r.wire(), "");
  EXPECT_EQ(r.out, "%");
}

}  // namespace
}  // namespace pctarpon
