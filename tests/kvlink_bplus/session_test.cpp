// Whole sessions between the real dispatcher and a host on the simulated
// clock: plain B and B+ at each block size, with the checksum and the CRC,
// windows 1 and 2, downloads and uploads, each with at most one fault the
// host injects. Every file arrives once, whole and in order, and the session
// goes on; a failure packet or a silent host ends the transfer cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace kvlink::testing {
namespace {

using test_host::Fault;

struct Session {
  bool plus;
  int window;
  int block_units;
  bool crc;
  bool download;
  Fault fault;
  std::string name() const {
    std::string n = plus ? "Bplus_" + std::to_string(block_units * 128) + (crc ? "_crc" : "_checksum") +
                               "_window" + std::to_string(window)
                         : std::string("plainB");
    return n + (download ? "_download_" : "_upload_") + test_host::fault_name(fault);
  }
};

std::vector<Session> sessions() {
  const Fault download_faults[] = {Fault::kNone,         Fault::kDamagePacket, Fault::kLosePacket,
                                   Fault::kRepeatPacket, Fault::kEnq,          Fault::kWait,
                                   Fault::kFail,         Fault::kSilent,       Fault::kResendCrossing};
  const Fault upload_faults[] = {Fault::kNone, Fault::kDamageAck, Fault::kLoseAck, Fault::kRepeatAck, Fault::kNak,
                                 Fault::kEnq,  Fault::kWait,      Fault::kFail,    Fault::kSilent};
  struct Link {
    bool plus;
    int window, units;
    bool crc;
  };
  std::vector<Link> links = {{false, 0, 0, false}};
  for (int units : {1, 4, 8})
    for (bool crc : {false, true})
      for (int window : {1, 2}) links.push_back({true, window, units, crc});
  std::vector<Session> out;
  for (const Link& l : links) {
    for (Fault f : download_faults) out.push_back({l.plus, l.window, l.units, l.crc, true, f});
    for (Fault f : upload_faults) out.push_back({l.plus, l.window, l.units, l.crc, false, f});
    if (!l.plus) continue;
    for (bool download : {true, false}) out.push_back({l.plus, l.window, l.units, l.crc, download, Fault::kLosePlusAck});
  }
  return out;
}

// Every byte value, so that each escape is used.
std::string file_of(size_t size, int salt) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + static_cast<size_t>(salt)) & 0xFF);
  return data;
}

class Sessions : public TransferTest, public ::testing::WithParamInterface<Session> {};

TEST_P(Sessions, EveryFileArrivesOnceInOrderAndTheSessionGoesOn) {
  const Session& c = GetParam();
  SessionOptions options;
  options.plus = c.plus;
  options.window = c.window;
  options.block_units = c.block_units;
  options.crc = c.crc;
  options.fault = c.fault;
  const size_t block = c.plus ? 128u * static_cast<unsigned>(c.block_units) : 512u;
  // Three data packets, the last a part one; then a second transfer of one.
  const std::vector<SessionStep> steps = {{c.download, "FIRST.DAT", file_of(block * 5 / 2, 1)},
                                          {c.download, "SECOND.DAT", file_of(block / 3, 2)}};
  if (!c.download)
    for (const SessionStep& s : steps) write(s.name, s.data);
  sim = std::make_unique<SimHost>(host, options, steps);

  const platform::Micros start = m.clock.now();
  sim->start();
  platform::Micros finished_at = 0;
  platform::Micros back_at = 0;  // the remote's last return to terminal mode
  try {
    while (serve(60)) {
      if (sim->finished() && finished_at == 0) finished_at = m.clock.now();
      back_at = m.clock.now();
    }
  } catch (const test_host::RunTooLong&) {
    FAIL() << "the session does not end";
  }

  EXPECT_EQ(sim->complaints, std::vector<std::string>{});
  EXPECT_EQ(sim->faults_injected, c.fault == Fault::kNone ? 0 : 1);
  const bool first_fails = c.fault == Fault::kFail || c.fault == Fault::kSilent;
  const bool second_runs = c.fault != Fault::kSilent;
  ASSERT_EQ(sim->outcomes.size(), second_runs ? 2u : 1u);
  ASSERT_EQ(transfers.size(), sim->outcomes.size());
  for (size_t i = 0; i < sim->outcomes.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    const bool completes = i > 0 || !first_fails;
    EXPECT_EQ(sim->outcomes[i].completed, completes);
    EXPECT_EQ(transfers[i].completed, completes);
    EXPECT_EQ(sim->outcomes[i].failed, i == 0 && c.fault == Fault::kFail);
    EXPECT_EQ(transfers[i].name, steps[i].name);
    if (completes) {
      const std::string arrived = c.download ? read(steps[i].name) : sim->outcomes[i].data;
      EXPECT_TRUE(arrived == steps[i].data) << "file of " << steps[i].data.size() << " bytes arrived as "
                                            << arrived.size() << " bytes";
    }
  }
  EXPECT_EQ(link.block_size, c.plus ? block : 512u);
  EXPECT_EQ(link.crc_mode, c.plus && c.crc);
  EXPECT_EQ(link.window, c.plus && c.window >= 1 ? 2 : 1);
  if (c.fault != Fault::kSilent) {
    // Back in terminal mode by the time the host is done: no run begun by
    // the host's last bytes is left waiting.
    EXPECT_LT(back_at - finished_at, platform::kMicrosPerSecond);
  }
  if (c.fault == Fault::kResendCrossing) {
    // The copies are answered at once, and the next transfer's ENQ finds
    // terminal mode: neither side waits for a time-out.
    EXPECT_LT(finished_at - start, 15 * platform::kMicrosPerSecond);
  }
  if (c.fault == Fault::kSilent) {
    // The engine gives up within its own retry limits.
    EXPECT_LT(seconds_since(start), 20 * 60.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Sessions, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<Session>& param) { return param.param.name(); });

}  // namespace
}  // namespace kvlink::testing
