#include "tests/support/tarpon_peer.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <iterator>

namespace tarpon_peer {

namespace {

constexpr char kMark = 1;
constexpr char kEndOfLine = 13;
constexpr char kControlPrefix = '#';

char printable(int n) { return static_cast<char>(n + 32); }
int value_of(char c) { return static_cast<unsigned char>(c) - 32; }

constexpr char kBinaryPrefix = '&';

// Control characters travel as the prefix and the character XOR 64; the
// prefix itself is prefixed. With 8th-bit prefixing a byte with bit 8 set
// goes as & and the byte without it (so & is prefixed too); without, as it is.
std::string encode_byte(unsigned char b, bool eighth_bit) {
  std::string group;
  if (eighth_bit && (b & 0x80)) {
    group += kBinaryPrefix;
    b &= 0x7F;
  }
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
      if ((low >= 64 && low <= 95) || low == 63) c ^= 64;
    }
    bytes.push_back(static_cast<char>(c | high));
  }
  return bytes;
}

// The parameter field of this side: MAXL, TIME 10, no padding, EOL CR,
// QCTL #, 8th-bit prefixing only with parity, the check type, no repeat
// prefix, the attribute capability when asked, no window.
std::string parameters(const Options& o) {
  return {printable(o.max_length), printable(10), printable(0), '@', printable(13), kControlPrefix,
          o.even_parity ? kBinaryPrefix : 'N',
          static_cast<char>('0' + o.check_type), ' ', printable(o.attributes ? 8 : 0), printable(0)};
}

}  // namespace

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

Peer::Peer(Options options) : options_(std::move(options)) {}

std::string Peer::take_output() {
  std::string out;
  out.swap(output_);
  return out;
}

void Peer::send(char type, int seq, const std::string& data) {
  // Until Send-Init is answered the check type is 1 (it changes after).
  const int check = type == 'S' ? 1 : check_type_;
  std::string covered{printable(static_cast<int>(data.size()) + check + 2), printable(seq), type};
  covered += data;
  std::string packet = std::string(1, kMark) + covered + block_check(check, covered) + kEndOfLine;
  if (options_.even_parity) {
    for (char& c : packet) {
      const auto low = static_cast<unsigned>(c & 0x7F);
      c = static_cast<char>(low | ((std::popcount(low) & 1) << 7));
    }
  }
  output_ += packet;
  if (type == 'Y' || type == 'N') last_ack_ = packet;
  else last_packet_ = packet;
  sent_at_ms_ = now_ms_;
}

void Peer::receive(std::string_view bytes, std::int64_t now_ms) {
  now_ms_ = now_ms;
  for (char c : bytes) input_.push_back(options_.even_parity ? static_cast<char>(c & 0x7F) : c);
  for (;;) {
    const std::size_t mark = input_.find(kMark);
    if (mark == std::string::npos) {
      input_.clear();
      return;
    }
    input_.erase(0, mark);
    if (input_.size() < 4) return;
    const int length = value_of(input_[1]);
    if (length < 3 || length > 94) {
      ++bad_packets_;
      input_.erase(0, 1);
      continue;
    }
    if (input_.size() < static_cast<std::size_t>(length) + 2) return;
    Packet p;
    p.length = length;
    p.seq = value_of(input_[2]);
    p.type = input_[3];
    const bool init_answer = options_.sending && step_ == Step::init && p.type == 'Y';
    const int check = p.type == 'S' || init_answer ? 1 : p.type == 'N' ? length - 2 : check_type_;
    const int data_length = length - 2 - check;
    const std::string covered = input_.substr(1, static_cast<std::size_t>(length) + 1 - check);
    const std::string check_text = input_.substr(covered.size() + 1, static_cast<std::size_t>(check));
    input_.erase(0, static_cast<std::size_t>(length) + 2);
    const bool checked = p.type == 'N' ? check >= 1 && check <= 3 : true;
    if (data_length < 0 || (checked && block_check(check, covered) != check_text)) {
      ++bad_packets_;
      if (!options_.sending && !done_) send('N', expected_, "");
      continue;
    }
    p.data = covered.substr(3);
    take_packet(p);
  }
}

void Peer::take_packet(const Packet& p) {
  packets_.push_back(p);
  longest_ = std::max(longest_, p.length);
  if (done_) return;
  if (p.type == 'E') {
    error_text_ = decode(p.data, options_.even_parity);
    done_ = true;
    file_.reset();
    return;
  }
  if (options_.sending) as_sender(p);
  else as_receiver(p);
}

void Peer::as_receiver(const Packet& p) {
  if (p.type == 'S' && (expected_ == 0 || p.seq == 0)) {
    if (expected_ != 0) {  // our answer was lost or came late: the same again
      output_ += last_init_answer_;
      return;
    }
    if (!p.data.empty()) their_max_length_ = value_of(p.data[0]);
    send('Y', 0, parameters(options_));
    last_init_answer_ = last_ack_;
    check_type_ = options_.check_type;
    expected_ = 1;
    return;
  }
  if (p.seq == (expected_ + 63) % 64) {
    output_ += last_ack_;  // a packet again: its ACK was lost
    return;
  }
  if (p.seq != expected_) {
    send('N', expected_, "");
    return;
  }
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
      file_.reset();
      if (p.data == "D") std::filesystem::remove(file_path_);
      break;
    case 'B':
      done_ = true;
      break;
    default:
      send('N', expected_, "");
      return;
  }
  send('Y', expected_, answer);
  expected_ = (expected_ + 1) % 64;
}

int Peer::data_limit() const { return their_max_length_ - check_type_ - 3; }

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
  send('F', seq_ = (seq_ + 1) % 64, name);
}

void Peer::send_next() {
  auto next_seq = [this] { return seq_ = (seq_ + 1) % 64; };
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
  if (p.type == 'Y' && p.seq == seq_) {
    if (step_ == Step::init) {
      if (p.data.size() >= 1) their_max_length_ = value_of(p.data[0]);
      check_type_ = p.data.size() >= 8 && p.data[7] >= '1' && p.data[7] <= '3' ? p.data[7] - '0' : 1;
    }
    send_next();
    return;
  }
  output_ += last_packet_;  // a NAK, or an answer to something else: the packet again
  sent_at_ms_ = now_ms_;
}

void Peer::tick(std::int64_t now_ms) {
  now_ms_ = now_ms;
  if (!options_.sending || done_ || step_ == Step::wait_nak) return;
  if (now_ms - sent_at_ms_ >= options_.resend_after_ms) {
    output_ += last_packet_;
    sent_at_ms_ = now_ms;
  }
}

std::int64_t Peer::next_deadline_ms() const {
  if (!options_.sending || done_ || step_ == Step::wait_nak) return -1;
  return sent_at_ms_ + options_.resend_after_ms;
}

std::string Peer::summary() const {
  std::string names;
  for (const std::string& n : names_) names += " " + n;
  return "check type " + std::to_string(check_type_) + ", " + std::to_string(packets_.size()) + " packets, " +
         std::to_string(bad_packets_) + " bad, longest LEN " + std::to_string(longest_) + ", names:" + names +
         (error_text_.empty() ? "" : ", error: " + error_text_);
}

}  // namespace tarpon_peer
