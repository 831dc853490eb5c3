// The other side of a transaction, scripted: the packets it sends, and a
// record of every packet this side sends and every call the machine makes
// into the packet, file, window and line layers.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace pctarpon {

struct Tarpon;

struct ScriptedPacket {
  int type;  // a type letter, 'T' for a time-out, 'Q' for a damaged packet
  int sequence;
  std::string data;
};

struct ScriptedPeer {
  std::deque<ScriptedPacket> incoming;  // read in turn; then every read times out
  std::vector<std::string> log;         // "N0", "Y3:X", "resend", "close_send quiet", ...
  int reads = 0;
  int read_limit = 200;  // a machine that never ends fails the test

  // What the stand-ins answer.
  std::deque<int> next_file_results;        // then 0
  std::deque<int> expand_results;           // then 0
  std::deque<int> send_attributes_results;  // then 0
  int data_packets = 0;                     // send_data sends this many
  int file_header_result = 1;
  int attributes_result = 1;
  int window_open_result = 0;
  int window_result = 1;  // every window operation but window_open
  int first_open_slot = 0;
  bool peer_does_attributes = false;
  std::function<void(Tarpon&)> on_key_poll;

  void reset() { *this = ScriptedPeer{}; }
};

extern ScriptedPeer peer;

}  // namespace pctarpon
