// A host that breaks the rules when told to, on the scripted host's end of
// the line: a script of turns, one taken each time the remote has said
// something (a packet, an acknowledgement, a NAK), the remote's good packets
// acknowledged as they come unless a turn says not to. A turn sends a packet
// with the next sequence number or any other, a packet damaged or sent
// again, raw bytes, a flood, or nothing at all (the host gone silent until
// the remote speaks again); the same acknowledgement twice in a row brings
// no second turn. A packet of the remote left unacknowledged is one the host
// did not take. Once the turns are used up the host is dead (it neither
// answers nor acknowledges), or sends one failure packet and then only
// acknowledges and answers ENQs.
// Like the scripted host, it shares nothing with kvlink/.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scripted_host.h"

namespace test_host {

class TurnHost {
 public:
  struct Turn {
    std::function<void(TurnHost&)> act;
    bool acknowledge = true;  // the remote's packet that brings this turn is acknowledged
  };

  explicit TurnHost(ScriptedHost& end);

  void add(Turn turn) { turns_.push_back(std::move(turn)); }
  // Takes the first turn now.
  void start() { take_turn(); }

  // Once the turns are used up: a failure packet, then acknowledgements only.
  bool fail_at_end = false;
  // The remote's ENQ (its question where the host stands) answered at once
  // with the number of the last packet the host sent or took, without
  // taking a turn.
  bool answer_enq = true;

  // What a turn does.
  void next(const std::string& body);  // a packet with the next sequence number
  void again();                        // the host's last packet again
  // A packet in place of the host's last one, with its number (after the
  // remote refused that one).
  void instead(const std::string& body);
  // A packet whose sequence byte is `byte`, whatever it is; the sequence
  // does not move.
  void with_sequence_byte(int byte, const std::string& body);
  // The next packet with bit `bit` of its byte `at` (of the framed bytes) flipped.
  void damaged(const std::string& body, std::size_t at, int bit);
  void raw(const std::string& bytes);
  // `bytes` every `period` seconds for `seconds`, then `then` (if any).
  void flood(const std::string& bytes, double period, double seconds, std::function<void(TurnHost&)> then = {});

  // The packets of the remote with a good check, new ones in order (one
  // with either of the last two sequence numbers is a packet sent again).
  std::vector<std::string> remote_packets;
  std::vector<std::string> bodies_sent;  // every packet the host framed
  std::size_t bytes_sent = 0;
  bool crc() const { return crc_; }
  std::size_t turns_left() const { return turns_.size() - turn_; }

 private:
  void on_event(const Event& e);
  void take_turn();
  void send(const std::string& bytes);
  std::string frame_packet(int sequence_byte, const std::string& body);
  void flood_step(std::string bytes, double period, Micros until, std::function<void(TurnHost&)> then);
  static int after(int seq) { return seq >= 0 && seq < 9 ? seq + 1 : 0; }

  ScriptedHost& end_;
  std::vector<Turn> turns_;
  std::size_t turn_ = 0;
  int seq_ = 0;            // the last packet sent or accepted, as the host counts
  int last_ack_ = -1;      // the remote's last acknowledgement
  int recent_[2] = {-1, -1};
  bool offered_plus_ = false;
  bool offered_crc_ = false;
  bool crc_ = false;
  bool ended_ = false;
  std::string last_;
};

}  // namespace test_host
