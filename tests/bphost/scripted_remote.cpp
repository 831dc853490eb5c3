/*
 * Plays the far end of the line byte by byte: run reads in terminal mode, and a DLE hands control
 * to transfer, which passes the host's packet to exchange, download or upload. Both directions
 * share one sequence number, seq_, which is advanced by packets sent and set by packets taken,
 * while out_ holds what was sent and still awaits an acknowledgement. await_packet leaves a new
 * packet unacknowledged, so its caller answers with ack or with a packet of its own. ENQ puts the
 * negotiated settings back to their defaults. Both get and put can throw Stop, which unwinds any
 * depth of calls back to run.
 */
#include "tests/bphost/scripted_remote.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace bphost_test {
namespace {

constexpr unsigned char kETX = 0x03, kENQ = 0x05, kDLE = 0x10, kNAK = 0x15, kESC = 0x1B;

// Bit by bit, on purpose unlike a table.
unsigned short crc_step(unsigned short crc, unsigned char byte) {
  unsigned value = crc ^ (static_cast<unsigned>(byte) << 8);
  // The top bit is tested before the shift, so bytes go in most significant bit first with
  // polynomial 0x1021. Bits above 16 pile up in value and are cut off at the return.
  for (int i = 0; i < 8; ++i) value = (value & 0x8000) ? ((value << 1) ^ 0x1021) : (value << 1);
  return static_cast<unsigned short>(value & 0xFFFF);
}

unsigned short crc_of(const std::string& bytes) {
  unsigned short crc = 0xFFFF;
  for (unsigned char c : bytes) crc = crc_step(crc, c);
  return crc;
}

// Sets a table entry for each mask bit, highest bit first: mask bytes 0..3 cover 0x00..0x1F and
// bytes 4..7 cover 0x80..0x9F. For example 0x14 in byte 0 has bits k=3 and k=5, which marks 0x03
// and 0x05. Entries are only ever set, so two masks can be added one after the other to get their
// union.
void add_mask(bool table[256], const std::string& mask) {
  for (int j = 0; j < 8 && j < static_cast<int>(mask.size()); ++j)
    for (int k = 0; k < 8; ++k)
      if (static_cast<unsigned char>(mask[static_cast<size_t>(j)]) & (0x80 >> k))
        table[j < 4 ? 8 * j + k : 0x80 + 8 * (j - 4) + k] = true;
}

}  // namespace

// Waits in slices of at most 50 ms, so that a stop is noticed soon even during a long time-out.
// Every byte read goes into log_.raw, whose size is also what dies_after_bytes is measured
// against.
bool ScriptedRemote::get(unsigned char& byte, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (stop_->load()) throw Stop{};
    if (config_.dies_after_bytes >= 0 && static_cast<long>(log_.raw.size()) >= config_.dies_after_bytes) {
      // Dead: the line is left as it is until the test ends.
      while (!stop_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      throw Stop{};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(fd_, &byte, 1);
      if (n == 1) {
        log_.raw += static_cast<char>(byte);
        return true;
      }
    }
  }
}

void ScriptedRemote::put(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      // A write may take only part of the bytes; the rest follows on the next turn. When nothing
      // was taken, the loop waits up to 50 ms for room and tries again until stop is set.
      done += static_cast<size_t>(n);
    } else {
      if (stop_->load()) throw Stop{};
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }
}

// Adds one unescaped byte to the running check. The simple checksum doubles the old value and adds
// the byte, bringing the carry out of bit 7 back in at the bottom both times: 0x81 with byte 0x10
// goes 0x102, 0x03, 0x13.
unsigned short ScriptedRemote::fold(unsigned short check, unsigned char byte) const {
  if (plus_ && crc_) return crc_step(check, byte);
  unsigned value = check * 2u;
  if (value > 255) value = (value & 0xFF) + 1;
  value += byte;
  if (value > 255) value = (value & 0xFF) + 1;
  return static_cast<unsigned short>(value);
}

void ScriptedRemote::put_escaped(std::string& out, unsigned char byte) const {
  const bool escape = config_.bare_controls ? (byte == kDLE || byte == kETX) : escape_[byte];
  if (escape) {
    out += static_cast<char>(kDLE);
    // Moves the control into the printable range: 0x10 becomes DLE 0x50 and 0x94 becomes DLE 0x74.
    // read_packet_body undoes this by looking at whether the second byte is below 0x60.
    out += static_cast<char>(byte < 0x20 ? byte + 0x40 : byte - 0x20);
  } else {
    out += static_cast<char>(byte);
  }
}

// Lays out DLE B, the digit, the escaped body, a bare ETX and the check. The check runs over the
// digit, the unescaped body and the ETX, and its own bytes are escaped too, since they may happen
// to equal a control.
std::string ScriptedRemote::frame(int seq, const std::string& body) const {
  unsigned short check = (plus_ && crc_) ? 0xFFFF : 0;
  std::string out = "\x10" "B";
  out += static_cast<char>('0' + seq);
  check = fold(check, static_cast<unsigned char>('0' + seq));
  for (unsigned char c : body) {
    put_escaped(out, c);
    check = fold(check, c);
  }
  out += static_cast<char>(kETX);
  check = fold(check, kETX);
  if (plus_ && crc_) {
    put_escaped(out, static_cast<unsigned char>(check >> 8));
    put_escaped(out, static_cast<unsigned char>(check & 0xFF));
  } else {
    put_escaped(out, static_cast<unsigned char>(check));
  }
  return out;
}

void ScriptedRemote::run(const std::atomic<bool>& stop) {
  stop_ = &stop;
  try {
    for (;;) {
      unsigned char b;
      // The short time-out only brings the loop round again; silence in terminal mode is no error.
      if (get(b, 0.05)) terminal_byte(b);
    }
  } catch (const Stop&) {
  }
}

void ScriptedRemote::terminal_byte(unsigned char byte) {
  if (byte == kESC) {
    unsigned char next;
    if (!get(next, 1.0)) return;
    if (next != 'I') {
      log_.terminal += static_cast<char>(kESC);
      log_.terminal += static_cast<char>(next);
      return;
    }
    std::string reply = config_.id_reply;
    if (reply.empty()) {
      const std::string text = "#KV1,CC,AC,CA,PB,DT";
      unsigned sum = 0;
      for (unsigned char c : text) sum += c;
      // The sum in the reply covers the comma in front of the number as well as the text.
      sum += ',';
      reply = text + "," + std::to_string(sum & 0xFFFF) + "\r";
    }
    put(reply);
  } else if (byte == kENQ) {
    ++log_.enqs;
    if (!config_.answer_enq) return;
    seq_ = 0;
    // aborting_ is cleared nowhere else, so after fail no transfer starts until the host sends
    // another ENQ.
    plus_ = crc_ = resume_ = aborting_ = false;
    window_ = 1;
    block_ = 512;
    std::fill(std::begin(escape_), std::end(escape_), false);
    add_mask(escape_, std::string("\x14\x00\xD4\x00\x00\x00\x00\x00", 8));
    put(std::string("\x10++\x10" "0"));
  } else if (byte == kDLE) {
    transfer();
  } else {
    log_.terminal += static_cast<char>(byte);
  }
}

void ScriptedRemote::transfer() {
  // Each transfer begins with the simple checksum, and only a + exchange can change that.
  plus_ = crc_ = false;
  if (aborting_) return;
  ++log_.transfers_started;
  bool more = false;
  for (;;) {
    unsigned char b;
    if (!get(b, config_.byte_timeout * 5) || b != 'B') return;
    if (await_packet(true, false)) {
      const std::string body = rx_;
      if (body[0] == '+') {
        exchange();
        unsigned char next;
        if (get(next, 5.0)) {
          // This DLE is the lead-in of the packet after the + exchange; the loop goes on with its
          // B.
          if (next == kDLE) more = true;
          else terminal_byte(next);
        }
      } else if (body[0] == 'T' && body.size() >= 3 && config_.drop_first_request && !dropped_request_) {
        // Leaves without an acknowledgement, and only the first time, so a repeated request is
        // served.
        dropped_request_ = true;
        return;
      } else if (body[0] == 'T' && body.size() >= 3) {
        // The name starts at the fourth byte and ends at a NUL, or at the end of the body if there
        // is none.
        const std::string name = body.substr(3, body.find('\0', 3) - 3);
        if (body[1] == 'D') download(name);
        else if (body[1] == 'U') upload(name);
        else return fail("NUnimplemented Transfer Function");
      } else {
        fail("NUnknown Packet Type");
      }
    }
    if (!more) return;
  }
}

// Returns false only when bytes stop coming; a packet that arrived but failed its check returns
// true with good false, so that the caller can still log it.
bool ScriptedRemote::read_packet_body(int& seq, std::string& body, bool& good) {
  unsigned char b;
  if (!get(b, config_.byte_timeout)) return false;
  seq = b - '0';
  unsigned short check = (plus_ && crc_) ? 0xFFFF : 0;
  check = fold(check, b);
  body.clear();
  const auto unescaped = [&](unsigned char& out, bool& escaped) {
    escaped = false;
    if (!get(out, config_.byte_timeout)) return false;
    if (out != kDLE) return true;
    if (!get(out, config_.byte_timeout)) return false;
    out = out < 0x60 ? (out & 0x1F) : ((out & 0x1F) | 0x80);
    escaped = true;
    return true;
  };
  for (;;) {
    bool escaped;
    if (!unescaped(b, escaped)) return false;
    // Only a bare ETX ends the body; an escaped one is data.
    if (b == kETX && !escaped) break;
    body += static_cast<char>(b);
    check = fold(check, b);
    if (body.size() > 4096) {
      good = false;
      return true;
    }
  }
  check = fold(check, kETX);
  bool escaped;
  if (plus_ && crc_) {
    unsigned char hi, lo;
    if (!unescaped(hi, escaped)) return false;
    good = unescaped(lo, escaped) && ((hi << 8) | lo) == check;
  } else {
    if (!unescaped(b, escaped)) return false;
    good = b == check;
  }
  // An empty body counts as bad, because callers choose what to do by its first byte.
  if (body.empty()) good = false;
  return true;
}

bool ScriptedRemote::await_packet(bool lead_in_read, bool one_try) {
  // await_ack has already read this packet into rx_ and moved seq_, so it is handed over without
  // touching the line.
  if (pending_) {
    pending_ = false;
    return true;
  }
  int retries = 0;
  bool nak_sent = false;
  const int expected = (seq_ + 1) % 10;
  bool lead_in = lead_in_read;
  for (;;) {
    bool error = false;
    if (!lead_in) {
      unsigned char b;
      if (!get(b, config_.byte_timeout)) {
        error = true;
      } else if (b == kENQ) {
        // The host's two ENQs thus get the same DLE digit twice, the pair that resync looks for in
        // the other direction.
        if (!aborting_) ack(seq_);
        continue;
      } else if (b == kDLE) {
        if (!get(b, config_.byte_timeout)) error = true;
        else if (b == 'B') lead_in = true;
        else if (b == ';') ++log_.waits_received;
        if (!error && !lead_in) continue;
      } else {
        continue;
      }
    }
    if (!error) {
      lead_in = false;
      int seq = 0;
      std::string body;
      bool good = false;
      if (!read_packet_body(seq, body, good)) {
        error = true;
      } else {
        log_.packets.push_back({seq, body, good});
        if (!good) {
          // Tested before the sequence number, so a failure packet is taken whatever its number.
          error = true;
        } else if (body[0] == 'F') {
          rx_ = body;
          log_.failures_received.push_back(body.substr(1));
          if (!aborting_) seq_ = seq;
          // The packet just taken came again, so its acknowledgement was probably lost; it is
          // acknowledged once more and not delivered twice.
          return true;
        } else if (seq == seq_) {
          if (!aborting_) ack(seq_);
          continue;
        } else if (seq != expected) {
          continue;
        } else {
          rx_ = body;
          if (!aborting_) seq_ = seq;
          return true;
        }
      }
    }
    if (++retries > config_.retries || one_try) return false;
    // After a + exchange one NAK per call is enough and later errors only use up retries; without
    // it each error sends one.
    if (nak_sent && plus_) continue;
    nak_sent = true;
    ++log_.naks_sent;
    put(std::string(1, static_cast<char>(kNAK)));
  }
}

// Asks where the host stands and believes a digit only when two in a row agree: 3, 4, 4 gives 4.
// Returns that digit, 'B' if a packet begins instead, or -1 on a time-out.
int ScriptedRemote::resync() {
  ++log_.resyncs;
  put(std::string(2, static_cast<char>(kENQ)));
  unsigned char b;
  const auto to_dle = [&] {
    do {
      if (!get(b, config_.byte_timeout)) return false;
    } while (b != kDLE);
    return true;
  };
  if (!to_dle()) return -1;
  int digit = -1;
  while (digit < 0) {
    if (!get(b, config_.byte_timeout)) return -1;
    if (b == 'B') return 'B';
    if (b >= '0' && b <= '9') digit = b - '0';
  }
  for (;;) {
    if (!to_dle() || !get(b, config_.byte_timeout)) return -1;
    if (b == '0' + digit) return digit;
    if (b >= '0' && b <= '9') digit = b - '0';
  }
}

// Settles at least one slot of out_ when it returns true. out_ must not be empty, which
// send_packet and drain see to before they call.
bool ScriptedRemote::await_ack() {
  pending_ = false;
  int retries = 0;
  bool after_resync = false;
  for (;;) {
    int digit = -1;
    bool packet = false;
    bool error = false;
    unsigned char b;
    if (!get(b, config_.byte_timeout)) {
      error = true;
    } else if (b == kDLE) {
      if (!get(b, config_.byte_timeout)) error = true;
      else if (b >= '0' && b <= '9') digit = b - '0';
      else if (b == 'B') packet = true;
      else if (b == kNAK) error = true, ++log_.naks_received;
      else if (b == ';') ++log_.waits_received;
    } else if (b == kNAK) {
      ++log_.naks_received;
      error = true;
    }
    if (error) {
      if (++retries > config_.retries) return false;
      const int r = resync();
      if (r == -1) continue;
      if (r == 'B') packet = true;
      else digit = r, after_resync = true;
    }
    if (packet) {
      if (!await_packet(true, true)) continue;
      pending_ = true;
      if (rx_[0] == 'F') {
        pending_ = false;
        ack(seq_);
        out_.clear();
        return false;
      }
      // A packet from the host stands for the acknowledgement of the oldest slot; pending_ keeps
      // it for the next await_packet.
      out_.erase(out_.begin());
      return true;
    }
    if (digit < 0) continue;
    const bool was_resync = after_resync;
    after_resync = false;
    if (out_[0].seq == digit) {
      out_.erase(out_.begin());
      return true;
    }
    // Acknowledging the second slot covers the first: with 4 and 5 out, a 5 clears both.
    if (out_.size() >= 2 && out_[1].seq == digit) {
      out_.erase(out_.begin(), out_.begin() + 2);
      return true;
    }
    // The host has nothing of what is out, as when 4 and 5 are out and it says 3. Only an answer
    // to resync makes both go again; otherwise it is a stale acknowledgement and is passed over.
    if ((digit + 1) % 10 == out_[0].seq) {
      if (was_resync)
        for (const Slot& s : out_) put(frame(s.seq, s.body));
      continue;
    }
    if (++retries > config_.retries) return false;
  }
}

// Waits for room in the window before sending, so true means sent and not yet acknowledged; drain
// waits for the rest.
bool ScriptedRemote::send_packet(const std::string& body) {
  const size_t limit = config_.ignore_window ? 3 : static_cast<size_t>(window_);
  while (out_.size() >= limit)
    if (!await_ack()) return false;
  seq_ = (seq_ + 1) % 10;
  out_.push_back({seq_, body});
  put(frame(seq_, body));
  return true;
}

bool ScriptedRemote::drain() {
  while (!out_.empty())
    if (!await_ack()) return false;
  return true;
}

void ScriptedRemote::fail(const std::string& text) {
  out_.clear();
  // Set before sending, so that packets still arriving from the host are neither acknowledged nor
  // allowed to move seq_.
  aborting_ = true;
  if (send_packet("F" + text)) drain();
}

void ScriptedRemote::exchange() {
  const std::string theirs = rx_;
  log_.host_plus = theirs;
  const auto at = [&](size_t i) { return i < theirs.size() ? static_cast<unsigned char>(theirs[i]) : 0; };
  std::fill(std::begin(escape_), std::end(escape_), true);  // every control while ours travels
  for (int c = 0x20; c < 0x80; ++c) escape_[c] = false;
  for (int c = 0xA0; c < 0x100; ++c) escape_[c] = false;
  std::string mine = "+";
  mine += static_cast<char>(1);
  mine += static_cast<char>(config_.offer_window);
  mine += static_cast<char>(config_.block_units);
  mine += static_cast<char>(config_.offer_crc);
  mine += static_cast<char>(1);
  mine += static_cast<char>(0);
  mine += config_.mask;
  mine += static_cast<char>(config_.offer_resume);
  mine += static_cast<char>(0);
  mine += static_cast<char>(1);
  // Our packet goes out under the old check and must be acknowledged before any new setting
  // applies, or the two ends would disagree about how to read it.
  if (!send_packet(mine) || !drain()) return;
  if (at(2) >= 1) window_ = 2;
  // The smaller offer wins, in units of 128 bytes: 4 against 8 gives 512. Zero also means 512.
  const int units = std::min<int>(at(3), config_.block_units);
  block_ = units == 0 ? 512 : 128 * units;
  crc_ = at(4) >= 1;
  resume_ = at(15) >= 1;
  std::fill(std::begin(escape_), std::end(escape_), false);
  add_mask(escape_, config_.mask);
  if (theirs.size() >= 14) {
    std::string mask;
    for (size_t i = 7; i < 15; ++i) mask += static_cast<char>(at(i));
    add_mask(escape_, mask);
  }
  plus_ = true;
  log_.crc = crc_;
  log_.block_size = block_;
}

void ScriptedRemote::download(const std::string& name) {
  std::string data;
  const auto part = config_.partial.find(name);
  if (part != config_.partial.end() && resume_) {
    data = part->second;
    // The request carries the length and CRC of the part held and takes the place of an
    // acknowledgement. The CRC is used here even when packets carry the simple checksum.
    const std::string request =
        "Tr" + std::to_string(data.size()) + " " + std::to_string(crc_of(data)) + " ";
    log_.resume_requests.push_back(request);
    if (!send_packet(request) || !drain()) return;
  } else {
    ack(seq_);
  }
  for (;;) {
    if (!await_packet(false, false)) return;
    if (rx_[0] == 'N') {
      data += rx_.substr(1);
      ack(seq_);
    } else if (rx_[0] == 'T' && rx_.size() >= 2 && rx_[1] == 'C') {
      ack(seq_);
      // Recorded only at TC, so a download that breaks off leaves no entry.
      log_.downloaded[name] = data;
      return;
    } else if (rx_[0] == 'T' && rx_.size() >= 2 && rx_[1] == 'I') {
      ack(seq_);
      log_.file_info.push_back(rx_);
    } else if (rx_[0] == 'F') {
      ack(seq_);
      return;
    } else if (rx_[0] == 'T') {
      return fail("NInvalid T Packet");
    }
  }
}

void ScriptedRemote::upload(const std::string& name) {
  const auto file = config_.files.find(name);
  if (file == config_.files.end()) return fail("MFile not found");
  const std::string& data = file->second;
  const size_t block = static_cast<size_t>(block_ + config_.oversize_by);
  size_t at = 0;
  if (config_.ignore_window) {
    // Three packets in one write, so that all are on the line before any
    // acknowledgement can be read.
    std::string burst;
    for (int i = 0; i < 3 && at < data.size(); ++i, at += block) {
      seq_ = (seq_ + 1) % 10;
      out_.push_back({seq_, "N" + data.substr(at, block)});
      burst += frame(seq_, out_.back().body);
    }
    put(burst);
  }
  // substr shortens the last block by itself: 2500 bytes in blocks of 1024 go as 1024, 1024 and
  // 452. An empty file sends no N packet, only TC.
  for (; at < data.size(); at += block)
    if (!send_packet("N" + data.substr(at, block))) return;
  // Without the drain, late acknowledgements would reach terminal mode, where their DLE looks like
  // the start of a transfer.
  if (send_packet("TC")) drain();
}

}  // namespace bphost_test
