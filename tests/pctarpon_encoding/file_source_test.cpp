// The encoder reading the file being sent and the decoder writing the file
// being received, packet after packet, and the Send-Init answer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/negotiation.h"
#include "tests/pctarpon/encoding_fixture.h"
#include "tests/pctarpon_encoding/memory_file.h"

namespace pctarpon {
namespace {

using fixture::memory_files;
using fixture::Prefixing;
using fixture::RunContext;
using fixture::use_prefixing;

// Sends in-memory files through the encoder and back through the decoder: send_file turns bytes
// into data fields, receive_file writes them out again, and the result must equal the input. Fixed
// cases pin the exact fields, while a wide sweep checks only the round trip. The last tests run
// the Send-Init exchange, first the answer alone, then two sides against each other. All of them
// share the global memory_files, so each test resets it, and a new RunContext per case keeps
// settings apart.
constexpr Prefixing kRepeat{.repeat = true};
constexpr Prefixing kBoth{.repeat = true, .binary = true};

// send_file takes its field limit from the offered type and checks LEN with check_type, so all of
// them get one value, as after a finished negotiation.
void use_link(TransferSettings& s, int max_length, int check_type) {
  s.send_max_length = max_length;
  s.check_type_offered = check_type;
  s.check_type_agreed = check_type;
  s.check_type = check_type;
}

// The data fields of a file, as the data packets carry them. Each must be
// a packet the other side accepts: LEN (data, check and 2) within its MAXL.
std::vector<std::string> send_file(RunContext& run, const std::string& bytes) {
  TransferSettings& s = run.s;
  memory_files.reset(bytes);
  // The encoder carries look-ahead from one field to the next; this value tells it that none is
  // held and a new source begins.
  run.t.encoder.lookahead = Encoder::kNewSource;
  s.file_chars = 0;
  std::vector<std::string> fields;
  for (;;) {
    const int length = fill_data_field(run.t, s.send_max_length - s.check_type_offered - 3);
    // The two agree only if the field ends in a NUL and holds none inside, so a zero byte in the
    // file has to travel encoded.
    EXPECT_EQ(length, static_cast<int>(std::strlen(run.t.packets.data_field)));
    // Zero means the end of the file. The count stops an encoder that never gets there: a file
    // byte needs at most two groups (CR and LF in text mode), hence at most two fields.
    if (length == 0 || fields.size() > 2 * bytes.size()) break;
    // The limit leaves one character spare for a group larger than the field. At MAXL 10 and check
    // type 3 the limit is 4, yet the 5 characters of ~#&#M still give LEN 5 + 3 + 2 = 10.
    EXPECT_LE(length + s.check_type + 2, s.send_max_length) << run.t.packets.data_field;
    fields.emplace_back(run.t.packets.data_field);
  }
  // File bytes are counted, not characters sent: in text mode a, LF, b count as 3 although a CR
  // goes out too.
  EXPECT_EQ(s.file_chars, static_cast<std::int64_t>(bytes.size()));
  return fields;
}

// What the receiving side writes for those fields.
std::string receive_file(RunContext& run, const std::vector<std::string>& fields) {
  memory_files.output.clear();
  run.s.file_chars = 0;
  for (const std::string& field : fields) {
    std::strcpy(run.t.packets.data_field, field.c_str());
    EXPECT_EQ(decode_data(run.t, run.t.packets.data_field, write_to_file), 0);
  }
  EXPECT_EQ(run.s.file_chars, static_cast<std::int64_t>(memory_files.output.size()));
  return memory_files.output;
}

struct FieldsCase {
  const char* label;
  int max_length;
  int check_type;
  Prefixing prefixing;
  std::string bytes;
  std::vector<std::string> fields;
  // Last, so that only text-mode cases need to give it. With 0 a line feed is sent as CR LF and
  // the CR is dropped again on receipt.
  int binary_mode = 1;
};

TEST(FillDataField, GroupsThatDoNotFitMoveOnWhole) {
  // A run's count is sent plus 32, so ~%Z is five Z. After abcdefgh it would make 8 + 3 = 11
  // characters, over the limit of 10, so the whole group opens the next field. A pair is one group
  // too: after ab the first #M would fit into 4 characters, but both move on. Two 0x81 bytes go as
  // a counted run because that takes 5 characters instead of 6.
  const FieldsCase cases[] = {
      // MAXL 14 with check type 1 leaves 10 characters a field.
      {"run past the limit", 14, 1, kRepeat, "abcdefghZZZZZ", {"abcdefgh", "~%Z"}},
      {"pair past the limit", 14, 1, kRepeat, "abcdefghi\r\r", {"abcdefghi", "#M#M"}},
      {"field filled exactly", 14, 1, kRepeat, "abcdefghij\r", {"abcdefghij", "#M"}},
      {"text mode line end", 90, 1, {}, "a\nb", {"a#M#Jb"}, 0},
      {"text mode line ends make no run", 90, 1, kRepeat, "\n\n\n", {"#M#J#M#J#M#J"}, 0},
      // MAXL 10 with check type 3 leaves 4 characters, less than some groups.
      {"line end across fields", 10, 3, {}, "abc\nd", {"abc", "#M#J", "d"}, 0},
      {"group larger than the field", 10, 3, kBoth, "\x81\x81x", {"~\"&#A", "x"}},
      {"run larger than the field", 10, 3, kBoth, "\x8d\x8d\x8d\x8d\x8dy", {"~%&#M", "y"}},
      {"carried group fills the field", 10, 3, kBoth, "ab\r\rxxx", {"ab", "#M#M", "~#x"}},
      {"carried group overfills the field", 10, 3, kBoth, "abc\x8d\x8d\x8dxxx",
       {"abc", "~#&#M", "~#x"}},
      {"empty file", 90, 1, kBoth, "", {}},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    use_link(run.s, c.max_length, c.check_type);
    use_prefixing(run.s, c.prefixing);
    run.s.binary_mode = c.binary_mode;
    const std::vector<std::string> fields = send_file(run, c.bytes);
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(receive_file(run, fields), c.bytes);
  }
}

// Whole files through every packet size, check type and prefixing: nothing
// is lost or changed, and no field ends the file early.
TEST(FillDataField, FilesComeBackAsTheyWere) {
  // The fixed seed makes a failing file come up again on the next run.
  std::mt19937 random(3);
  std::vector<std::string> files;
  std::string noise;
  for (int i = 0; i < 1500; ++i) noise += static_cast<char>(random());
  files.push_back(noise);
  std::string runs;
  // A plain letter, control bytes, the prefix characters themselves, and bytes with the 8th bit
  // set, among them 0xa3, which is # with that bit.
  const char run_bytes[] = {'A', '\0', '\r', '\n', '#', '~', '&', '\x81', '\x8d', '\xa3', '\xff'};
  while (runs.size() < 3000) {
    // About one run in four may reach 200 bytes, more than one group holds: the count is a single
    // printable character, at most ~ for 94.
    runs.append(1 + random() % (random() % 4 == 0 ? 200 : 4), run_bytes[random() % sizeof run_bytes]);
  }
  files.push_back(runs);
  std::string every_byte;
  // Single, double and triple, because a pair may be written out twice where three become a
  // counted run.
  for (int n = 1; n <= 3; ++n) {
    for (int b = 0; b < 256; ++b) every_byte.append(static_cast<size_t>(n), static_cast<char>(b));
  }
  files.push_back(every_byte);

  for (const int max_length : {10, 11, 12, 13, 20, 47, 90}) {
    for (const int check_type : {1, 2, 3}) {
      for (const Prefixing prefixing : {Prefixing{}, kRepeat, Prefixing{.binary = true}, kBoth}) {
        for (const int binary_mode : {1, 0}) {
          // A copy, since the text-mode pass removes bytes that later passes over the same files
          // still need.
          for (std::string bytes : files) {
            // A text-mode file reads without carriage returns.
            if (!binary_mode) std::erase(bytes, '\r');
            SCOPED_TRACE(::testing::Message() << "MAXL " << max_length << " check " << check_type
                                              << " repeat " << prefixing.repeat << " 8th bit "
                                              << prefixing.binary << " binary " << binary_mode);
            RunContext run;
            use_link(run.s, max_length, check_type);
            use_prefixing(run.s, prefixing);
            run.s.binary_mode = binary_mode;
            // There are 7 * 3 * 4 * 2 * 3 = 504 rounds; a fatal assertion ends the test at the
            // first mismatch instead of piling up dumps.
            ASSERT_EQ(receive_file(run, send_file(run, bytes)), bytes);
          }
        }
      }
    }
  }
}

TEST(WriteToFile, AFailedWriteCancelsTheBatchAndStopsTheField) {
  struct Case {
    const char* field;
    const char* written;
  } cases[] = {{"abcdef", "abc"}, {"~*x", "xxx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    RunContext run;
    use_prefixing(run.s, kRepeat);
    memory_files.reset();
    // Set after reset, which restores the unlimited -1. In the second case * is a count of 10, so
    // the fourth write fails in the middle of a run and the rest of the run must be dropped too.
    memory_files.writes_allowed = 3;
    EXPECT_EQ(decode_data(run.t, c.field, write_to_file), -1);
    EXPECT_EQ(memory_files.output, c.written);
    EXPECT_EQ(run.s.cancel_batch, 1);
  }
}

struct AnswerCase {
  const char* label;
  const char* sender_field;
  const char* ack;
  int parity = 0;
  int binary_prefixing = 0;
};

TEST(AnswerSendInit, TheAckCarriesThisSidesField) {
  // The seventh character of a field is about 8th-bit prefixing, the eighth is the check type.
  // Parity on this side turns a Y into & in the answer and prefixing on; after an N the answer
  // still carries & but prefixing stays off.
  const AnswerCase cases[] = {
      {"default sender", "z* @-#Y3~,?", "z* @-#Y3~,?"},
      {"sender asks for check type 1", "z* @-#Y1~,?", "z* @-#Y1~,?"},
      {"bare Send-Init", "", "z* @-#Y1~,?"},
      {"sender asks for 8th-bit prefixing", "z* @-#&3~,?", "z* @-#&3~,?", 0, 1},
      {"sender agrees, parity here", "z* @-#Y3~,?", "z* @-#&3~,?", 'e', 1},
      {"sender refuses, parity here", "z* @-#N3~,?", "z* @-#&3~,?", 'e', 0},
      {"sender's own prefix echoed", "z* @-#!3~,?", "z* @-#!3~,?", 0, 1},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunContext run;
    run.s.parity = c.parity;
    memory_files.reset();
    std::strcpy(run.t.packets.data_field, c.sender_field);
    answer_send_init(run.t, run.t.packets.data_field);
    EXPECT_EQ(memory_files.acks, std::vector<std::string>{c.ack});
    EXPECT_EQ(run.s.binary_prefixing, c.binary_prefixing);
  }
}

// A sender and a receiver of this kind, each with its own settings, end the
// exchange with the same prefixes, block check and window.
TEST(AnswerSendInit, BothSidesAgree) {
  struct Side {
    int parity;
    int max_window;
  };
  struct Case {
    Side sender, receiver;
    // The smaller max_window wins (31 and 4 give 4), and parity on either side is enough for
    // 8th-bit prefixing.
    int binary_prefixing, window_size;
  } cases[] = {
      {{0, 31}, {0, 31}, 0, 31},
      {{'e', 31}, {0, 31}, 1, 31},
      {{0, 31}, {'o', 4}, 1, 4},
      {{'m', 5}, {'s', 31}, 1, 5},
      {{0, 0}, {0, 31}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sender.parity << "/" << c.receiver.parity);
    RunContext sender, receiver;
    sender.s.parity = c.sender.parity;
    sender.s.max_window = c.sender.max_window;
    receiver.s.parity = c.receiver.parity;
    receiver.s.max_window = c.receiver.max_window;
    memory_files.reset();
    build_init_params(sender.t, sender.t.packets.data_field);
    answer_send_init(receiver.t, sender.t.packets.data_field);
    // Fatal, because acks[0] is read next.
    ASSERT_EQ(memory_files.acks.size(), 1u);
    // The receiver settles its values while answering, the sender only here from the ACK, so the
    // three calls must keep this order.
    take_peer_params(sender.t, memory_files.acks[0].c_str());
    for (const TransferSettings* s : {&sender.s, &receiver.s}) {
      EXPECT_EQ(s->binary_prefixing, c.binary_prefixing);
      if (s->binary_prefixing) {
        EXPECT_EQ(s->binary_prefix, '&');
      }
      EXPECT_EQ(s->repeat_prefixing, 1);
      EXPECT_EQ(s->repeat_prefix, '~');
      EXPECT_EQ(s->check_type_agreed, 3);
      EXPECT_EQ(s->window_size, c.window_size);
      EXPECT_EQ(s->windowing_agreed, c.window_size > 0 ? 1 : 0);
      EXPECT_EQ(s->attributes_agreed, 1);
    }
  }
}

}  // namespace
}  // namespace pctarpon
