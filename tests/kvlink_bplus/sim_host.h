// A whole host session on the far end of the in-memory line, on the
// simulated clock: the ENQ reset, the + exchange (or plain B), then
// downloads and uploads, with at most one fault injected at a chosen data
// packet. It keeps its own view of the link (sequence, check, window) and
// answers as a host written from the same rules may: at once, sending ahead
// within its window, sending again on NAK and on its own time-out, and
// answering ENQ with its last acknowledgement. It notes what the remote did
// wrong.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "scripted_host.h"

namespace test_host {

enum class Fault {
  kNone,
  kDamagePacket,  // one bit of a data packet flipped (downloads)
  kLosePacket,    // a data packet not sent the first time (downloads)
  kRepeatPacket,  // a data packet sent twice (downloads)
  kDamageAck,     // one bit of an acknowledgement flipped (uploads)
  kLoseAck,       // an acknowledgement not sent (uploads)
  kRepeatAck,     // an acknowledgement sent twice (uploads)
  kNak,           // a good packet of the remote refused with NAK (uploads)
  kEnq,           // an ENQ before a packet or an acknowledgement
  kWait,          // a wait signal before a packet or an acknowledgement
  kFail,          // a failure packet in place of a packet or an acknowledgement
  kSilent,        // nothing more from the host
  kLosePlusAck,   // the acknowledgement of the remote's + packet not sent; the request stands in for it
  kResendCrossing,  // the last two packets of a download sent again once the remote acknowledged them
                    // (a resend on a NAK that crossed its acknowledgements)
};
const char* fault_name(Fault fault);

struct SessionOptions {
  bool plus = true;       // false: plain B, no + packet
  int window = 2;         // the host's + byte 2, and how far it sends ahead
  int block_units = 8;    // the host's + byte 3
  bool crc = true;        // the host's + byte 4
  Fault fault = Fault::kNone;
  int fault_at = 2;       // the data packet of the first step it strikes, from 1
  double timeout = 10;    // the host's own wait for an answer
  bool resume = true;     // the host's + byte 15: download resume offered
  double ack_delay = 0;   // seconds it takes to acknowledge a data packet (uploads)
  double menu_delay = 0;  // seconds before its menu text, once the steps are done
};

struct SessionStep {
  bool download = true;
  std::string name;
  std::string data;  // what the host sends (download), or serves the remote (upload)
  // The request's direction and file type bytes (0: 'D' or 'U' by `download`).
  char direction = 0;
  char file_type = 'B';
  // Downloads: a file information packet announcing this size before the
  // data (-1: none), a data packet without data first, and the packet that
  // closes the file.
  long file_info = -1;
  bool empty_packet = false;
  std::string closing = "TC";
};

class SimHost {
 public:
  SimHost(ScriptedHost& end, SessionOptions options, std::vector<SessionStep> steps);
  // Sends the ENQ that starts the session.
  void start();
  bool finished() const { return phase_ == Phase::kDone; }

  struct Outcome {
    bool completed = false;
    bool failed = false;   // a failure packet ended it, either way
    std::string data;      // what arrived (uploads)
    std::string resume_request;  // the remote's, as it came (downloads)
  };
  std::vector<Outcome> outcomes;
  int faults_injected = 0;
  int block_size() const { return block_size_; }
  bool crc_agreed() const { return crc_; }
  int remote_window() const { return remote_window_; }
  // What the remote did against the rules.
  std::vector<std::string> complaints;

 private:
  enum class Phase { kReset, kPlus, kRequest, kSending, kReceiving, kFailing, kDone, kSilent };
  struct Outgoing {
    int seq;
    std::string body;
    int data_packet;  // its number among the step's data packets, 0 for others
  };

  void on_event(const Event& e);
  void on_packet(const Event& e);
  void on_ack(int digit);
  void next_step();
  void send_more();
  void queue(std::string body, int data_packet = 0);
  void transmit(const Outgoing& packet, bool first_time);
  void resend_outstanding();
  void acknowledge(int digit, bool data_packet);
  void end_step(bool completed, bool failed);
  // The remote's request to resume a download at the size of its partial
  // file: granted when its CRC is that of as many bytes of the file.
  void on_resume_request(const Event& e);
  void arm_timeout();
  bool strikes(Fault fault, int data_packet);
  void check_escapes(const Event& e, const std::set<std::uint8_t>& must_escape);
  static int after(int seq) { return seq == 9 ? 0 : seq + 1; }

  ScriptedHost& end_;
  SessionOptions options_;
  std::vector<SessionStep> steps_;
  size_t step_ = 0;
  Phase phase_ = Phase::kReset;

  int seq_ = 0;  // the last packet sent or accepted
  bool crc_ = false;
  int block_size_ = 512;
  int window_ = 1;         // how many of its own packets may be outstanding
  int remote_window_ = 1;  // what the remote was offered
  std::set<std::uint8_t> remote_escapes_ = default_escapes();
  std::deque<Outgoing> outstanding_;
  std::deque<Outgoing> last_two_;  // the last two packets queued
  size_t sent_ = 0;        // bytes of the step's data queued so far
  int data_packets_ = 0;   // of the step, queued or received
  bool end_queued_ = false;
  bool info_sent_ = false;
  bool fault_done_ = false;
};

}  // namespace test_host
