// One end of the cable: a pseudo-terminal pair. The program opens the slave
// by its path; the cable reads and writes the master.
#pragma once

#include <cstdint>
#include <string>

#include "tools/nullmodem/fd.h"

namespace nullmodem {

class PtyEnd {
 public:
  // A new pair whose slave is raw, 8 data bits, no parity, 1 stop bit, at
  // `bps` bit/s.
  explicit PtyEnd(std::uint32_t bps);

  int master() const { return master_.get(); }
  const std::string& path() const { return path_; }
  // The output rate the program has set on its end; 0 when it set none (B0).
  std::uint32_t bits_per_second() const;

 private:
  Fd master_;
  // Held open for the cable's whole life: with no slave open, reading the
  // master fails with EIO and polls as hung up, so a program that closes and
  // reopens its end would otherwise break the cable.
  Fd slave_;
  std::string path_;
};

}  // namespace nullmodem
