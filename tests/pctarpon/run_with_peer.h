// A run of the program with COM1 on an in-memory line whose far end is the
// tests' peer: 9600 bit/s, the display on, a gigabyte free on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "line_fixture.h"
#include "tests/support/peer_on_line.h"
#include "tests/support/tarpon_peer.h"

namespace pctarpon {

struct RunWithPeer : RunOnLine {
  testing_support::PeerOnLine far_end;
  TransferSettings& s = t.transfer_settings;

  // The peer comes on the line `peer_start` seconds after the run begins;
  // every byte takes `latency` seconds each way.
  explicit RunWithPeer(tarpon_peer::Options options, double peer_start = 0, double latency = 0)
      : far_end(clock, std::move(options), peer_start, latency) {
    line.set_peer(&far_end);
    s.line_name = "COM1";
    s.line_speed = 9600;
    s.display_on = 1;
    t.file_store.free_space = [](const std::string&) -> std::int64_t { return std::int64_t{1} << 30; };
  }

  const tarpon_peer::Peer& peer() const { return far_end.peer; }
};

}  // namespace pctarpon
