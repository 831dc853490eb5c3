// A remote of the tests' own for bphost, on the master side of a
// pseudo-terminal: it answers ESC I and ENQ, takes the host's + packet and
// offers its own, downloads (with a resume when it holds part of the file)
// and uploads, with its own framing, checks, time-outs and resends. It shares
// nothing with bphost; what it saw is kept for the tests to look at.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bphost_test {

struct RemoteConfig {
  std::string id_reply;  // empty: the proper reply to ESC I
  bool answer_enq = true;
  // Its + packet: window byte 2, block units (byte 3), CRC (byte 4), resume
  // (byte 15) and its own escape mask (bytes 7..14).
  int offer_window = 2;
  int block_units = 8;
  int offer_crc = 1;
  int offer_resume = 1;
  std::string mask = std::string("\x14\x00\xD4\x00\x00\x00\x00\x00", 8);
  std::map<std::string, std::string> files;    // what it can upload, by requested name
  std::map<std::string, std::string> partial;  // partial files it resumes, by name
  double byte_timeout = 1.0;  // its own wait for a byte
  int retries = 10;
  // Misbehaviour, for the host to catch.
  bool bare_controls = false;      // sends its data without escaping anything
  int oversize_by = 0;             // data packets this much over the block size
  bool ignore_window = false;      // sends three packets ahead
  bool drop_first_request = false; // takes the first transfer request and goes back to its terminal
  // Killed once this many bytes have come from the host: nothing more is
  // read or sent, so the host's writes fill the line and stay there.
  long dies_after_bytes = -1;
};

struct ReceivedPacket {
  int seq;
  std::string body;
  bool good;
};

struct RemoteLog {
  std::string raw;               // every byte the host sent
  std::string terminal;          // bytes shown as text in terminal mode
  std::vector<ReceivedPacket> packets;  // every packet seen whole
  std::map<std::string, std::string> downloaded;  // completed downloads
  std::vector<std::string> failures_received;      // texts of the host's failure packets
  std::string host_plus;         // the host's + packet body
  std::vector<std::string> file_info;  // TI bodies
  std::vector<std::string> resume_requests;
  int enqs = 0, naks_received = 0, naks_sent = 0, waits_received = 0, resyncs = 0;
  int transfers_started = 0;
  bool crc = false;  // the check of the last + exchange
  int block_size = 0;
};

class ScriptedRemote {
 public:
  ScriptedRemote(int master_fd, RemoteConfig config) : fd_(master_fd), config_(std::move(config)) {}
  // Runs until `stop` is set.
  void run(const std::atomic<bool>& stop);
  const RemoteLog& log() const { return log_; }

 private:
  struct Stop {};
  bool get(unsigned char& byte, double seconds);  // false on time-out
  void put(const std::string& bytes);
  void put_escaped(std::string& out, unsigned char byte) const;
  unsigned short fold(unsigned short check, unsigned char byte) const;
  std::string frame(int seq, const std::string& body) const;

  void terminal_byte(unsigned char byte);
  void transfer();
  // The host's next packet: 1 got one, 0 gave up; `lead_in_read` when DLE B is consumed.
  bool await_packet(bool lead_in_read, bool one_try);
  bool read_packet_body(int& seq, std::string& body, bool& good);
  void ack(int seq) { put(std::string("\x10") + static_cast<char>('0' + seq)); }
  bool send_packet(const std::string& body);
  bool drain();
  bool await_ack();
  int resync();
  void fail(const std::string& text);

  void exchange();
  void download(const std::string& name);
  void upload(const std::string& name);

  int fd_;
  RemoteConfig config_;
  RemoteLog log_;
  const std::atomic<bool>* stop_ = nullptr;

  // Link state.
  int seq_ = 0;
  bool plus_ = false, crc_ = false;
  int window_ = 1, block_ = 512;
  bool resume_ = false;
  bool escape_[256] = {};
  bool aborting_ = false;
  std::string rx_;          // body of the last packet taken
  bool pending_ = false;    // a packet came in place of an acknowledgement
  bool dropped_request_ = false;
  struct Slot {
    int seq;
    std::string body;
  };
  std::vector<Slot> out_;   // sent, not yet acknowledged
};

}  // namespace bphost_test
