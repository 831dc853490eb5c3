// The remote around the packet layer, for end-to-end runs against a host:
// what terminal mode and the transfer dispatcher do with the engine, cut
// down to moving whole files kept in memory. The host's ENQ is answered, a
// DLE starts a run (the + exchange, then the transfer requests), and ESC I
// gets the identification reply.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kvlink/bplus/link_state.h"

namespace kvlink {
class ComPort;
class StatusWindow;
class TransferContext;
}  // namespace kvlink

namespace kvlink::testing {

class Remote {
 public:
  Remote(ComPort& port, LinkState& link, StatusWindow& status) : port_(port), link_(link), status_(status) {}

  struct Transfer {
    char direction = 0;  // 'D' download, 'U' upload
    std::string name;
    bool completed = false;
    std::string data;  // what arrived (downloads)
  };

  // Takes a byte from the line as terminal mode does and acts on it; false
  // when none came within `seconds`.
  bool serve(double seconds);
  // Serves until `count` transfers have ended and the line has been quiet
  // for `quiet` seconds, or until it has been quiet for `limit` seconds.
  void serve_transfers(size_t count, double quiet, double limit);

  // Files offered for uploads, by the name the host asks for.
  std::map<std::string, std::string> files;
  std::vector<Transfer> transfers;
  int runs = 0;

 private:
  void run_transfer();
  void download(TransferContext& t, Transfer& transfer);
  void upload(TransferContext& t, Transfer& transfer);

  ComPort& port_;
  LinkState& link_;
  StatusWindow& status_;
  bool after_esc_ = false;
};

}  // namespace kvlink::testing
