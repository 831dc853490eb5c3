/*
 * Plays one side of a packet file transfer, as sender or receiver. `receive` cuts the incoming
 * bytes into lines, `take_line` checks each one's framing, and `take_packet` records the packet
 * and hands it to `as_sender` or `as_receiver`; their answers gather in `output_` until
 * `take_output` collects them. `send` builds new packets and applies the scripted faults, while
 * `send_again` repeats stored ones. `start` must come first: until then packets are recorded but
 * not answered. Both roles share `check_type_`, which stays 1 through the Send-Init exchange, and
 * `last_activity_ms_`, from which the time-out runs.
 */
#include "tests/support/tarpon_peer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <iterator>

namespace tarpon_peer {

namespace {

constexpr char kMark = 1;
constexpr char kEndOfLine = 13;
constexpr char kControlPrefix = '#';
constexpr char kBinaryPrefix = '&';
constexpr int kMyTimeSeconds = 10;
constexpr int kAttributesCapability = 8;
constexpr int kWindowsCapability = 4;

char printable(int n) { return static_cast<char>(n + 32); }
int value_of(char c) { return static_cast<unsigned char>(c) - 32; }

// Control characters travel as the prefix and the character XOR 64; the
// prefix itself is prefixed. With 8th-bit prefixing a byte with bit 8 set
// goes as & and the byte without it (so & is prefixed too); without, as it is.
std::string encode_byte(unsigned char b, bool eighth_bit) {
  std::string group;
  if (eighth_bit && (b & 0x80)) {
    group += kBinaryPrefix;
    b &= 0x7F;
  }
  // Only the low seven bits decide the prefixing, so 0x8D counts as a control character either
  // way: it goes as "&#M" with 8th-bit prefixing, and as # followed by 0xCD without.
  const int low = b & 0x7F;
  if (low < 32 || low == 127) return group + std::string{kControlPrefix, static_cast<char>(b ^ 64)};
  if (low == kControlPrefix || (eighth_bit && low == kBinaryPrefix)) group += kControlPrefix;
  return group + static_cast<char>(b);
}

std::string decode(std::string_view field, bool eighth_bit) {
  std::string bytes;
  for (std::size_t i = 0; i < field.size(); ++i) {
    unsigned char high = 0;
    if (eighth_bit && field[i] == kBinaryPrefix && i + 1 < field.size()) {
      high = 0x80;
      ++i;
    }
    auto c = static_cast<unsigned char>(field[i]);
    if (c == kControlPrefix && i + 1 < field.size()) {
      c = static_cast<unsigned char>(field[++i]);
      const int low = c & 0x7F;
      // Only @ to _ and ? stand for control characters, so "#M" gives 13 and "#?" gives 127, while
      // "##" and "#&" give the prefix character itself.
      if ((low >= 64 && low <= 95) || low == 63) c ^= 64;
    }
    bytes.push_back(static_cast<char>(c | high));
  }
  return bytes;
}

// The parameter field of this side: MAXL, TIME 10, no padding, EOL CR,
// QCTL #, 8th-bit prefixing only with parity, the check type, no repeat
// prefix, the attribute and window capabilities when asked, the window.
std::string parameters(const Options& o) {
  // `take_parameters` and `as_sender` read the other side's field by these same positions: MAXL at
  // 0, TIME at 1, check type at 7, capabilities at 9 and window at 10.
  const int capabilities = (o.attributes ? kAttributesCapability : 0) | (o.window > 0 ? kWindowsCapability : 0);
  return {printable(o.max_length), printable(kMyTimeSeconds), printable(0), '@', printable(13), kControlPrefix,
          o.even_parity ? kBinaryPrefix : 'N', static_cast<char>('0' + o.check_type), ' ',
          printable(capabilities), printable(std::max(o.window, 0))};
}

int next_number(int n) { return (n + 1) % 64; }

// A packet's type and number, read back from its bytes (parity removed).
char type_of(const std::string& packet) { return packet.size() > 3 ? static_cast<char>(packet[3] & 0x7F) : '?'; }
int seq_of(const std::string& packet) { return packet.size() > 2 ? value_of(static_cast<char>(packet[2] & 0x7F)) : -1; }

}  // namespace

// For a NAK of packet 0 the covered text is "# N", whose bytes add up to 145; type 1 adds bits 6
// and 7 of the sum (2) to give 147, keeps the low six bits (19) and returns '3'. Type 2 returns
// twelve bits of the plain sum, and any other type a CRC split into 4, 6 and 6 bits.
std::string block_check(int type, std::string_view covered) {
  unsigned sum = 0;
  for (char c : covered) sum += static_cast<unsigned char>(c);
  if (type == 1) return {printable(static_cast<int>((sum + ((sum & 0xC0) >> 6)) & 0x3F))};
  if (type == 2) return {printable(static_cast<int>((sum >> 6) & 0x3F)), printable(static_cast<int>(sum & 0x3F))};
  // CRC-16 with the CCITT polynomial, least significant bit first, a bit at a time.
  unsigned crc = 0;
  for (char c : covered) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return {printable(static_cast<int>((crc >> 12) & 0x0F)), printable(static_cast<int>((crc >> 6) & 0x3F)),
          printable(static_cast<int>(crc & 0x3F))};
}

Peer::Peer(Options options) : options_(std::move(options)), timeout_ms_(options_.timeout_ms) {}

std::string Peer::take_output() {
  std::string out;
  out.swap(output_);
  return out;
}

void Peer::start(std::int64_t now_ms) {
  started_ = true;
  now_ms_ = start_ms_ = last_activity_ms_ = now_ms;
  if (!options_.sending) {
    send('N', 0, "");  // the sender is invited
  } else if (options_.send_at_start) {
    step_ = Step::init;
    send('S', 0, parameters(options_));
  }
}

void Peer::send(char type, int seq, const std::string& data) {
  const std::string name = type + std::to_string(seq);
  // Packet numbers repeat after 64 but these counts are never cleared, so a fault set for "D5"
  // hits only the first D5 of the whole transfer.
  const bool first = ++sendings_[name] == 1;
  bool damaged = first && options_.damage_first.count(name) > 0;
  // This looks at the last entry of `packets_`, so the packet being answered must be recorded
  // before `send` is called. With 3, every third data ACK built here is damaged; repeats by
  // `send_again` are not counted.
  if (type == 'Y' && !options_.sending && options_.damage_every_nth_ack > 0 && data.empty() && packets_.size() > 0 &&
      packets_.back().type == 'D' && packets_.back().seq == seq) {
    damaged |= ++data_acks_ % options_.damage_every_nth_ack == 0;
  }
  const bool lost = first && options_.lose_first.count(name) > 0;

  // Until Send-Init is answered the check type is 1 (it changes after).
  const int check = type == 'S' ? 1 : check_type_;
  // LEN counts what follows it: number, type, data and check. A packet without data under check
  // type 1 has LEN 3.
  std::string covered{printable(static_cast<int>(data.size()) + check + 2), printable(seq), type};
  covered += data;
  // The packet on the line, with its parity: as it should be, and damaged.
  const auto framed = [&](const std::string& check_text) {
    std::string packet = std::string(1, kMark) + covered + check_text + kEndOfLine;
    if (options_.even_parity) {
      for (char& c : packet) {
        const auto low = static_cast<unsigned>(c & 0x7F);
        c = static_cast<char>(low | ((std::popcount(low) & 1) << 7));
      }
    }
    return packet;
  };
  std::string check_text = block_check(check, covered);
  const std::string packet = framed(check_text);
  // What is sent again is the packet as it should be.
  if (type == 'Y') acks_[seq] = packet;
  else if (type != 'N') last_packet_ = packet;
  events_.push_back({now_ms_, true, type, seq, lost ? "lost" : damaged ? "damaged" : ""});
  last_activity_ms_ = now_ms_;
  if (lost) return;
  if (!damaged) {
    output_ += packet;
    return;
  }
  // The replacement always differs from the right character, and the parity is worked out
  // afterwards, so only the block check is wrong.
  check_text[0] = check_text[0] == '!' ? '"' : '!';
  output_ += framed(check_text);
}

// The bytes go out as stored, with check and parity already in place, and pass by the fault
// options, so a repeat is neither lost nor damaged here.
void Peer::send_again(const std::string& packet) {
  if (packet.empty()) return;
  output_ += packet;
  events_.push_back({now_ms_, true, type_of(packet), seq_of(packet), ""});
  last_activity_ms_ = now_ms_;
}

void Peer::receive(std::string_view bytes, std::int64_t now_ms) {
  now_ms_ = now_ms;
  for (char c : bytes) input_.push_back(options_.even_parity ? static_cast<char>(c & 0x7F) : c);
  for (;;) {
    const std::size_t end = input_.find(kEndOfLine);
    if (end == std::string::npos) return;
    const std::string line = input_.substr(0, end);
    input_.erase(0, end + 1);
    // Noise before a packet, or a packet cut short by another, ends at its
    // last mark; a line without one (padding, a lone end of line) is nothing.
    const std::size_t mark = line.rfind(kMark);
    if (mark != std::string::npos) take_line(std::string_view(line).substr(mark + 1));
  }
}

void Peer::take_line(std::string_view line) {
  last_activity_ms_ = now_ms_;
  // A receiver asks at once for the packet it waits for, not for the number in the damaged one,
  // which may itself be wrong; a sender sends nothing.
  auto damaged = [&] {
    ++bad_packets_;
    events_.push_back({now_ms_, false, 'Q', line.size() > 1 ? value_of(line[1]) : -1, ""});
    if (!options_.sending && started_ && !done_) send('N', expected_, "");
  };
  if (line.size() < 3) return damaged();
  Packet p;
  p.length = value_of(line[0]);
  if (p.length < 2 || line.size() < static_cast<std::size_t>(p.length) + 1) return damaged();
  p.seq = value_of(line[1]);
  p.type = line[2];
  const bool init_answer = options_.sending && step_ == Step::init && p.type == 'Y';
  // Send-Init and its answer use type 1 because no type has been agreed yet. A NAK carries no
  // data, so its check type is told from its length: LEN 3 means type 1, LEN 5 type 3.
  const int check = p.type == 'S' || init_answer ? 1 : p.type == 'N' ? p.length - 2 : check_type_;
  const int data_length = p.length - 2 - check;
  // Past this test `covered` holds at least LEN, number and type, which the `substr(3)` below
  // relies on.
  if (data_length < 0) return damaged();
  const std::string_view covered = line.substr(0, static_cast<std::size_t>(p.length) + 1 - static_cast<std::size_t>(check));
  const std::string_view check_text = line.substr(covered.size(), static_cast<std::size_t>(check));
  const bool checked = p.type == 'N' ? check >= 1 && check <= 3 : true;
  if (checked && block_check(check, covered) != check_text) return damaged();
  p.data = std::string(covered.substr(3));
  take_packet(p);
}

void Peer::take_packet(const Packet& p) {
  packets_.push_back(p);
  events_.push_back({now_ms_, false, p.type, p.seq, ""});
  longest_ = std::max(longest_, p.length);
  if (done_ || !started_) return;
  if (p.type == 'E') {
    error_text_ = decode(p.data, options_.even_parity);
    done_ = true;
    file_.reset();
    return;
  }
  if (options_.sending) as_sender(p);
  else as_receiver(p);
}

void Peer::take_parameters(const std::string& field) {
  if (field.size() >= 1) {
    const int maxl = value_of(field[0]);
    // The lower bound matters to `next_data_field`: MAXL 10 with check type 3 still leaves 4
    // characters of data, room for the longest group, such as "&#M".
    their_max_length_ = maxl >= 10 && maxl <= 94 ? maxl : 90;
  }
  if (field.size() >= 2 && value_of(field[1]) > 0) timeout_ms_ = value_of(field[1]) * 1000;
  // The window is the smaller of the two offers, and stays 0 unless the other side sets its window
  // capability and its field reaches as far as the size.
  if (!options_.sending && options_.window > 0 && field.size() >= 11 &&
      (value_of(field[9]) & kWindowsCapability) != 0) {
    window_ = std::min(options_.window, value_of(field[10]));
    if (window_ < 0) window_ = 0;
  }
}

void Peer::as_receiver(const Packet& p) {
  if (p.type == 'S' && (init_answer_.empty() || p.seq == 0)) {
    if (!init_answer_.empty()) {  // our answer was lost or came late: the same again
      send_again(init_answer_);
      return;
    }
    take_parameters(p.data);
    send('Y', 0, parameters(options_));
    // Kept apart from `acks_`, because the 65th packet reuses number 0 and its ACK replaces that
    // entry.
    init_answer_ = acks_[0];
    // Changed only after the answer has been built, as that must still carry check type 1.
    check_type_ = options_.check_type;
    expected_ = 1;
    return;
  }
  if (init_answer_.empty()) {
    send('N', 0, "");
    return;
  }
  // The distance is taken modulo 64: with 62 expected, packet 1 is 3 ahead; with 5 expected,
  // packet 4 is 63 ahead, which is 1 behind.
  const int ahead = (p.seq - expected_ + 64) % 64;
  if (window_ > 0 && p.type == 'D' && ahead < window_) return take_windowed(p);
  if (ahead == 0) return take_in_order(p);
  const int behind = 64 - ahead;
  if (behind <= std::max(window_, 1) && !acks_[p.seq].empty()) {
    send_again(acks_[p.seq]);  // a packet again: its ACK was lost
    return;
  }
  send('N', expected_, "");
}

void Peer::take_windowed(const Packet& p) {
  send('Y', p.seq, "");
  held_[p.seq] = decode(p.data, options_.even_parity);
  // Writes the run that has become complete: with 6 and 7 held, the arrival of 5 writes all three
  // and moves `expected_` to 8.
  for (auto next = held_.find(expected_); next != held_.end(); next = held_.find(expected_)) {
    if (file_) *file_ << next->second;
    held_.erase(next);
    expected_ = next_number(expected_);
  }
}

void Peer::take_in_order(const Packet& p) {
  std::string answer;
  switch (p.type) {
    case 'F': {
      const std::string name = decode(p.data, options_.even_parity);
      names_.push_back(name);
      std::string stored = name;
      for (char& c : stored)
        if (c == '/' || c == '\\') c = '_';
      file_path_ = options_.directory + "/" + stored;
      file_ = std::make_unique<std::ofstream>(file_path_, std::ios::binary | std::ios::trunc);
      break;
    }
    case 'A':
      answer = options_.attributes_answer;
      break;
    case 'D':
      if (file_) *file_ << decode(p.data, options_.even_parity);
      break;
    case 'Z':
      // The stream is closed before the file may be removed; "D" in the Z packet asks for that
      // removal.
      file_.reset();
      if (p.data == "D") std::filesystem::remove(file_path_);
      held_.clear();
      break;
    case 'B':
      done_ = true;
      break;
    default:
      send('N', expected_, "");
      return;
  }
  send('Y', expected_, answer);
  expected_ = next_number(expected_);
}

// For MAXL 90 and check type 1 this is 86, which makes the longest data packet LEN 89.
int Peer::data_limit() const { return their_max_length_ - check_type_ - 3; }

// A group is never split: one that does not fit is left for the next packet, and `file_position_`
// passes only those taken. Every group fits an empty field, so an empty result means the end of
// the file.
std::string Peer::next_data_field() {
  std::string field;
  while (file_position_ < file_bytes_.size()) {
    const std::string group =
        encode_byte(static_cast<unsigned char>(file_bytes_[file_position_]), options_.even_parity);
    if (field.size() + group.size() > static_cast<std::size_t>(data_limit())) break;
    field += group;
    ++file_position_;
  }
  return field;
}

void Peer::start_file() {
  const std::string& path = options_.files[file_index_];
  std::ifstream in(path, std::ios::binary);
  file_bytes_.assign(std::istreambuf_iterator<char>(in), {});
  file_position_ = 0;
  std::string name;
  for (unsigned char c : std::filesystem::path(path).filename().string()) name += encode_byte(c, options_.even_parity);
  step_ = Step::header;
  send('F', seq_ = next_number(seq_), name);
}

// `step_` names the packet last sent, and this runs once its ACK has come. An empty file goes from
// F, or A, straight to Z; the file index moves on only when Z is acknowledged.
void Peer::send_next() {
  auto next_seq = [this] { return seq_ = next_number(seq_); };
  switch (step_) {
    case Step::init:
    case Step::eof:
      if (step_ == Step::eof) ++file_index_;
      if (file_index_ < options_.files.size()) {
        start_file();
      } else {
        step_ = Step::batch_end;
        send('B', next_seq(), "");
      }
      return;
    case Step::header:
      if (options_.attributes && !options_.attributes_field.empty()) {
        step_ = Step::attributes;
        send('A', next_seq(), options_.attributes_field);
        return;
      }
      [[fallthrough]];
    case Step::attributes:
    case Step::data: {
      const std::string field = next_data_field();
      if (!field.empty()) {
        step_ = Step::data;
        send('D', next_seq(), field);
      } else {
        step_ = Step::eof;
        send('Z', next_seq(), "");
      }
      return;
    }
    case Step::batch_end:
      step_ = Step::finished;
      done_ = true;
      return;
    default:
      return;
  }
}

void Peer::as_sender(const Packet& p) {
  if (step_ == Step::wait_nak) {
    if (p.type == 'N') {
      step_ = Step::init;
      send('S', 0, parameters(options_));
    }
    return;
  }
  if (p.seq != seq_) return;  // a stale ACK, or a NAK for another packet: ignored
  if (p.type == 'Y') {
    if (step_ == Step::init) {
      take_parameters(p.data);
      // The answer's choice is taken before `send_next` builds the first F packet, which already
      // uses it; a short field or an unknown character means type 1.
      check_type_ = p.data.size() >= 8 && p.data[7] >= '1' && p.data[7] <= '3' ? p.data[7] - '0' : 1;
    }
    send_next();
  } else if (p.type == 'N') {
    send_again(last_packet_);
  }
}

void Peer::time_out() {
  ++time_outs_;
  events_.push_back({now_ms_, false, 'T', -1, ""});
  if (!options_.sending) send('N', expected_, "");
  else send_again(last_packet_);
}

void Peer::tick(std::int64_t now_ms) {
  now_ms_ = now_ms;
  const std::int64_t deadline = next_deadline_ms();
  if (deadline >= 0 && now_ms >= deadline) time_out();
}

std::int64_t Peer::next_deadline_ms() const {
  // A sender still waiting for the first NAK has nothing to repeat, so it has no deadline.
  if (!started_ || done_ || (options_.sending && step_ == Step::wait_nak)) return -1;
  return last_activity_ms_ + timeout_ms_;
}

std::string Peer::summary() const {
  std::string names;
  for (const std::string& n : names_) names += " " + n;
  return "check type " + std::to_string(check_type_) + ", " + std::to_string(packets_.size()) + " packets, " +
         std::to_string(bad_packets_) + " bad, longest LEN " + std::to_string(longest_) + ", names:" + names +
         (error_text_.empty() ? "" : ", error: " + error_text_);
}

std::string Peer::wire(std::int64_t origin_ms) const {
  if (origin_ms < 0) origin_ms = start_ms_;
  std::string text;
  for (const Event& e : events_) {
    char line[96];
    const double at = static_cast<double>(e.at_ms - origin_ms) / 1000;
    if (e.type == 'T') {
      std::snprintf(line, sizeof line, "%7.2f    time-out\n", at);
    } else {
      std::snprintf(line, sizeof line, "%7.2f %s %c%d%s%s\n", at, e.sent ? "->" : "<-", e.type, e.seq,
                    *e.fault ? " " : "", e.fault);
    }
    text += line;
  }
  return text;
}

}  // namespace tarpon_peer
