// In-memory stand-ins for what the encoder and the negotiation use outside
// their own part: the file being sent (file 2), the file being received
// (file 3) and the ACK that carries this side's parameters.
#pragma once

#include <string>
#include <vector>

namespace pctarpon::fixture {

struct MemoryFiles {
  std::string input;      // what file 2 gives, byte by byte
  size_t read_position = 0;
  std::string output;     // what was written to file 3
  long writes_allowed = -1;  // writes that succeed before every later one fails; -1: all
  std::vector<std::string> acks;  // texts given to send_ack_data

  void reset(std::string bytes = {}) { *this = MemoryFiles{}; input = std::move(bytes); }
};

extern MemoryFiles memory_files;

}  // namespace pctarpon::fixture
