// One side of a windowed transfer in process: the packets its window
// operations send (recorded, and carried to the other side unless lost), the
// data it writes, and what its line says about waiting input.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

struct LinkPacket {
  char type;  // 'D', 'Y', 'N'; 'T' for a time-out, 'Q' for a damaged packet
  int seq;
  std::string data;
};

struct Side : platform::SimulatedMachine {
  Side();
  ~Side();

  Tarpon t{pc};

  std::vector<std::string> log;  // "D5", "%5" (resent), "Y10", "N15", "w10" (written)
  std::string written;           // the data fields written, in order
  std::deque<LinkPacket> inbox;  // what the other side sent
  Side* other = nullptr;
  std::function<bool(const LinkPacket&)> lose;  // packets lost on the way out

  std::vector<std::string> chunks;     // what send_data sends, in turn
  size_t next_chunk = 0;
  std::set<int> input_after_sending;   // input waits right after these data packets, once

  void send(const LinkPacket& p);
};

// The calls the machine makes in the windowed states, reduced to the window
// operations, with the state they lead to.
enum class Outcome { go_on, drain, end_of_file, failed };

struct Sender {
  Side& side;
  bool draining = false;
  // Sends the first data packet and opens the window on it.
  void start(int packet_number, int window_size);
  Outcome take(const LinkPacket& p);
};

struct Receiver {
  Side& side;
  bool windowed = false;
  // With `first_packet_alone`, the first data packet is taken one at a time
  // and the window opens after it, as it does after attribute packets.
  void start(int packet_number, int window_size, bool first_packet_alone = false);
  Outcome take(const LinkPacket& p);
};

}  // namespace pctarpon
