// bphost's command line: its help, its errors (exit 2) and what it finds
// wrong before it touches the line (exit 4).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/run_command.h"

namespace {

// A status of -1 means the program did not exit by itself, for instance because a signal ended it,
// so a crash can't pass for one of the exit codes expected below.
struct Ran {
  int status;
  std::string output;  // standard output and error together
};

// Builds one shell command line, so args may carry shell quotes and env must be a command prefix
// such as "env -u COM1" or nothing. The macro BPHOST_PATH has to be a string literal, as it is
// joined to its neighbours at compile time.
Ran run(const std::string& args, const std::string& env = "") {
  int status = -1;
  const std::string output = testing_support::run_command(env + " " BPHOST_PATH " " + args + " 2>&1", &status);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(BphostCommandLine, HelpTellsTheStepsAndTheExitStatus) {
  const Ran r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"--download FILE[=NAME]", "--upload NAME[=FILE]", "--fault KIND@STEP:N",
                           "--summary FILE", "Exit status:"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text;
}

// Each row gives one faulty command line and a part of the message it must cause. Steps count from
// 1, so with a single --download "fail@2:1" points past the end, and lose-ack and lose-packet are
// each tried on the direction they don't fit.
TEST(BphostCommandLine, BadOptionsAreNamedAndExitWith2) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"", "no steps"},
      {"--bogus", "unknown option '--bogus'"},
      {"--download", "--download needs a value"},
      {"--download ../x", "bad file name '../x'"},
      {"--upload 'A:\\'", "bad file name ''"},
      {"--window 3 --download f", "bad value '3' for --window (1..2)"},
      {"--block-size 200 --download f", "multiple of 128"},
      {"--check md5 --download f", "--check takes crc or checksum"},
      {"--escape 12 --download f", "--escape takes 16 hex digits"},
      {"--plus-byte 18=1 --download f", "bad value '18' for --plus-byte (0..17)"},
      {"--timeout 0 --download f", "--timeout must be at least 0.01"},
      {"--fault drop=0.1 --download f", "unknown fault kind 'drop'"},
      {"--fault nak=2 --download f", "bad probability '2' for nak"},
      {"--fault fail=0.1 --download f", "fail is injected at a chosen point only"},
      {"--fault fail@2:1 --download f", "there is no step 2"},
      {"--fault lose-ack@1:1 --download f", "step 1 is a download"},
      {"--fault lose-packet@1:1 --upload F", "step 1 is an upload"},
      {"--fault nak@1:0 --upload F", "bad packet '0'"},
      {"--enq twice --download f", "--enq takes each or once"},
      {"--no-resume=1 --download f", "--no-resume takes no value"},
  };
  for (const Case& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
    // The hint is tied to usage errors here; the exit-4 test below does not ask for it.
    EXPECT_NE(r.output.find("Try 'bphost --help'."), std::string::npos) << c.args;
  }
}

// These command lines are well formed but name a directory, file or line that can't be used. "env
// -u COM1" keeps a COM1 set in the tester's own environment from changing the result, and the COM3
// row shows that the message names only the path before the comma.
TEST(BphostCommandLine, WhatCannotBeUsedExitsWith4) {
  struct Case {
    const char* args;
    const char* env;
    const char* message;
  } cases[] = {
      {"--dir /nonexistent --download f", "", "/nonexistent is not a directory"},
      {"--dir / --download no-such-file", "", "cannot read /no-such-file"},
      {"--dir / --upload X", "env -u COM1", "COM1 is not set"},
      {"--dir / --line COM3 --upload X", "env COM3=/nonexistent,unpaced", "cannot open /nonexistent"},
      {"--dir / --line /dev/null --upload X", "", "/dev/null is not a serial device"},
  };
  for (const Case& c : cases) {
    const Ran r = run(c.args, c.env);
    EXPECT_EQ(r.status, 4) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
}

}  // namespace
