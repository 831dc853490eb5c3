// The host: the session's run context. It leads the remote through
// identification, the ENQ reset, the + exchange and each transfer, and keeps
// its own view of the link: the sequence number, the check, the window, the
// block size and the escape sets of both sides.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "tools/bphost/faults.h"
#include "tools/bphost/line.h"
#include "tools/bphost/options.h"
#include "tools/bphost/summary.h"
#include "tools/bphost/wire.h"

namespace bphost {

// The + packet's fields by position; bytes past its end count as 0.
struct PlusParams {
  std::size_t length = 0;
  std::uint8_t byte[18] = {};
  EscapeMask mask() const;
};
PlusParams read_plus(const Bytes& body);

// A resume request: "Tr", the size, a space, the CRC, a space.
struct ResumeRequest {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool exact = false;  // no leading zeros, one space after each number
};
std::optional<ResumeRequest> parse_resume_request(const Bytes& body);

// The identification reply, CR excluded: its text, and whether the number
// after the last ',' is the byte sum of everything before it.
struct IdReply {
  std::string text;
  bool well_formed = false;
  bool sum_ok = false;
};
IdReply parse_id_reply(const std::string& reply);

// The session ends where it is, as the host was told to (silent for good).
struct GoneSilent {};

// The remote answered an ENQ with DLE '+' '+' DLE '0' in the middle of a
// transfer: it had gone back to its terminal and has reset the link.
struct RemoteReset {};

class Host {
 public:
  Host(const Options& options, Line& line, Summary& summary);
  void run();

 private:
  struct Outgoing {
    int seq;
    Bytes body;
  };
  // How a wait for acknowledgements ended.
  struct Answer {
    enum class Kind { acked, packet, failed, gave_up } kind = Kind::acked;
    Packet packet;  // the remote's packet that answered (packet, failed)
  };
  // What became of a packet that arrived whole.
  enum class Taken { accepted, failure, bad, ignored };

  // session.cpp
  void run_step(StepRecord& record);
  void pause(double seconds);
  void send_text(const std::string& text);

  // handshake.cpp
  void identify();
  bool reset_link();  // ENQ, and DLE '+' '+' DLE '0' back
  void link_reset();  // the host's side of the reset
  void default_escapes();  // before a + exchange: the default set, and ours
  void run_transfer(StepRecord& record);
  bool exchange_parameters();
  Bytes plus_packet() const;

  // transfers.cpp
  void download(StepRecord& record);
  void upload(StepRecord& record);
  bool check_resume(const Packet& request, const Bytes& file);
  void resume_delay();
  void fail_step(const std::string& reason);
  void end_on_answer(const Answer& answer, const char* during);
  bool planned_end(int point);

  // link.cpp: sending
  void send_bytes(const Bytes& bytes, const char* what);
  void transmit(const Outgoing& packet, int point);
  void before_sending(int point);
  Answer queue_packet(Bytes body, int point);
  Answer await_room(std::size_t limit, int retries, int point);
  void resend_outstanding();
  void send_ack(int digit, int point);
  void send_nak();
  void send_enq();
  bool report_failure(const std::string& text);
  void go_silent();
  // link.cpp: receiving
  std::optional<Event> next_event();
  Taken take_packet(const Packet& packet, int point);
  void check_rules(const Packet& packet);
  Answer receive_packet(int point);
  // The host's time-out, longer after each one in a row that brought
  // nothing, so that a remote deaf to the host gets the quiet it needs to
  // time out and ask by itself.
  void restart_deadline(int quiet_timeouts = 0);
  // A time-out counted, and the packet begun before it forgotten.
  void count_timeout();
  // The bytes that have arrived, in the decoder's count.
  std::uint64_t bytes_arrived();
  void trace(const std::string& text) const;
  // Whether a fault strikes at this occasion: at its chosen point, or by
  // chance while a transfer's data moves.
  bool fault(FaultKind kind, int point);

  const Options& options_;
  Line& line_;
  Summary& summary_;
  Faults faults_;
  Decoder decoder_;
  Clock::time_point deadline_{};

  // The link as the host sees it; set back by reset_link.
  int seq_ = 0;            // the last packet sent or accepted
  int last_accepted_ = 0;  // the last packet accepted from the remote
  CheckKind check_ = CheckKind::checksum;
  int window_ = 1;         // the host's own packets outstanding
  int remote_window_ = 1;  // the remote's
  int block_size_ = 512;
  EscapeSet escapes_;         // what the host escapes
  EscapeSet remote_escapes_;  // what the remote must escape
  bool resume_agreed_ = false;
  bool link_ready_ = false;   // an ENQ has been answered
  std::deque<Outgoing> outstanding_;
  bool resync_pending_ = false;
  // Something came from the remote since the oldest outstanding packet
  // went: it has moved past it.
  bool remote_moved_on_ = false;
  // From the answer to the transfer request to the closing packet.
  bool data_phase_ = false;

  // The step running, for its counters and for faults at points.
  StepRecord* step_ = nullptr;
  // The remote's packets in the step: the acknowledgements the host has
  // sent, with how many bytes had come when each went, to tell whether the
  // remote kept within its window.
  struct AckSent {
    std::uint64_t received;
    int digit;
  };
  std::vector<AckSent> acks_sent_;
};

}  // namespace bphost
