// Receive flow control of the port layer between two processes over
// nullmodem's pseudo-terminals, at 115200 bit/s in real time.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/run_command.h"

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

// nullmodem with the probe in `role_a` on end A and in `role_b` on end B.
ProbeRun run_probes(const std::string& role_a, const std::string& role_b) {
  const std::string command = std::string(NULLMODEM_PATH) + " --timeout 60 -- " + FLOW_PROBE_PATH +
                              " " + role_a + " -- " + FLOW_PROBE_PATH + " " + role_b +
                              " </dev/null 2>&1";
  ProbeRun run;
  int status = -1;
  run.output = testing_support::run_command(command, &status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(FlowOverNullmodem, XonXoffBothWaysAtTheThresholds) {
  const ProbeRun run = run_probes("subject", "driver");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("A| subject ok"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("B| driver ok"), std::string::npos) << run.output;
}

}  // namespace
