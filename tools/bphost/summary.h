// What a session did: a record for each step, what the remote did wrong,
// what the line got wrong, the faults injected; written at the end for
// people (one line a step) and for programs (the --summary file).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/bphost/faults.h"
#include "tools/bphost/options.h"

namespace bphost {

struct StepRecord {
  int number = 0;
  Step step;
  // done, planned (ended by a fault the host was told to inject), failed,
  // not-run (the session ended before it), skipped (after a planned end).
  std::string result = "not-run";
  std::string reason;
  std::uint64_t size = 0;     // the whole file
  std::uint64_t offset = 0;   // where the data began (a resume)
  std::uint64_t moved = 0;    // data bytes carried in this step
  std::uint16_t crc16 = 0xFFFF;  // of the whole file, as the host has it
  std::string resume = "none";   // none, matched, refused
  std::string check;             // checksum or crc
  int window = 0;
  int block = 0;
  int remote_window = 0;
  std::uint64_t packets = 0;       // data and closing packets, sent or received
  std::uint64_t resent = 0;        // packets the host sent again
  std::uint64_t naks_received = 0;
  std::uint64_t naks_sent = 0;
  std::uint64_t timeouts = 0;
  std::string remote_failure;      // the text of the remote's failure packet
};

// Things that a noisy line could cause as well as the remote.
struct LineErrors {
  std::uint64_t bad_checks = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t stray_bytes = 0;
  std::uint64_t unexpected_acks = 0;
  std::uint64_t out_of_sequence = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t bad_answers = 0;  // to ESC I or ENQ
};

struct Summary {
  std::string identify = "skipped";  // skipped, ok, bad, none
  std::string id_text;
  std::uint64_t enq_resets = 0;      // ENQs the remote answered as it should
  std::uint64_t remote_enqs = 0;     // ENQs from the remote, answered
  std::uint64_t remote_waits = 0;    // wait signals from the remote
  std::vector<StepRecord> steps;
  // What the remote did wrong, each once, with the step and how often.
  std::map<std::pair<int, std::string>, std::uint64_t> rule_breaks;
  LineErrors line;
  std::vector<std::pair<std::string, std::uint64_t>> faults;  // kind, injected
  std::uint64_t bytes_sent = 0, bytes_received = 0;
  int stopped_by = 0;     // the signal that stopped the session
  std::string setup_error;

  void rule_break(int step, const std::string& what) { ++rule_breaks[{step, what}]; }
  void take_fault_counts(const Faults& faults);
  // clean, failed or broke-rules, and the exit status that goes with it.
  std::string verdict() const;
  int exit_status() const;

  void write_human(std::ostream& out) const;
  void write_machine(std::ostream& out) const;
};

}  // namespace bphost
