// The program's command line as a user meets it: every way it ends before
// a transfer starts, with its output, its error stream and its exit code.
// Each run waits in its way out, so all of them run at once.
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// Compared with standard output as a whole, so the empty first line and the blanks before some
// line ends count too. A change to the program's help needs the same change here, or the seven
// usage cases fail.
const std::string kUsage =
    "\n"
    "  Tarpon Receive and Send protocol module for MS-DOS operating system.\n"
    "  Rebuilt for Linux by the PCTARPON project, December 2026.\n"
    "  PCTARPON version 1.18, 22 December 2026 \n"
    "  Usage: PCTARPON [-x arg [-x arg]...[-yyy]..]]\n"
    "  x is an option that requires an argument, y an option with no argument:\n"
    "     -s file(s)   send \n"
    "     -r           receive\n"
    "     -a name      alternate name, used with -s, -r\n"
    "     -h           help - print this message\n"
    "  settings --                                                        default\n"
    "     -l line      communication line device ( COM1, COM2 )            [COM1]\n"
    "     -b baud      line speed, e.g. 1200                               [1200]\n"
    "     -p x         parity, x is one of e,o,m,s,n                        [N]  \n"
    "     -m size      maximum window size to use ( <= 31 )                 [31] \n"
    "     -n           non binary file transfer, affect CR/LF  \n"
    "     -t           line turnaround handshake = xon, half duplex\n"
    "     -w           write over preexisting files\n"
    "     -q           be quiet during file transfer\n"
    "     -c           carrier detect signal required to be present\n";

// An error starts with two carriage returns and a line feed and ends with one of each:
// fatal("missing baud") gives "\r\r\nFatal: missing baud\r\n".
std::string fatal(const std::string& message) { return "\r\r\nFatal: " + message + "\r\n"; }

struct Case {
  std::vector<std::string> args;
  int code;
  // In this field and the next an empty string demands silence on that stream: option errors must
  // leave standard output empty, usage cases the error stream.
  std::string out;
  std::string err;
};

// The program in a session of its own, so it has no terminal to take over,
// with its output streams into pipes.
testing_support::ChildProcess start(const std::vector<std::string>& args) {
  // The program's path goes first as argv[0], so empty args run it with no arguments at all.
  std::vector<std::string> argv = {PCTARPON_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::ChildProcess(argv);
}

// Option order counts in these rows: "-m 5 -t" ends with code 0, while "-t -m 5" is a bundling
// error.
TEST(CommandLine, EveryEndBeforeATransfer) {
  // One character over the 49 the error message allows, so the case stands right at the limit; "-m
  // 32" does the same for a window of at most 31.
  const std::string name50(50, 'c');
  const std::vector<Case> cases = {
      // The usage text, and what it ends with.
      {{}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"-q", "-h", "-x"}, 0, kUsage, ""},  // nothing after -h is looked at
      {{"-s", "a.txt", "-H"}, 0, kUsage, ""},
      {{"-qh"}, 0, kUsage, ""},
      {{"file.txt"}, 1, kUsage, ""},
      {{"-q", "-b", "9600", "stray"}, 1, kUsage, ""},
      // Settings only: no transfer, nothing shown.
      {{"-b", "9600"}, 0, "", ""},
      {{"-b", "fast", "-p", "E", "-nwqcd"}, 0, "", ""},
      {{"-m", "5", "-t"}, 0, "", ""},
      {{"-"}, 0, "", ""},
      // Option errors.
      {{"-x"}, 1, "", fatal("invalid argument, type 'tarpon -h' for help")},
      {{"-qz"}, 1, "", fatal("invalid argument, type 'tarpon -h' for help")},
      {{"-s"}, 1, "", fatal("missing filename for -s")},
      {{"-s", "-q"}, 1, "", fatal("missing filename for -s")},
      {{"-sq", "a.txt"}, 1, "", fatal("invalid argument bundling after -s")},
      {{"-s", "a.txt", "-r"}, 1, "", fatal("conflicting actions")},
      {{"-r", "-f"}, 1, "", fatal("conflicting actions")},
      {{"-rr"}, 1, "", fatal("conflicting actions")},
      {{"-f", "-s", "a"}, 1, "", fatal("conflicting actions")},
      {{"-a"}, 1, "", fatal("missing name in -a")},
      {{"-aq", "name"}, 1, "", fatal("invalid argument bundling after -a")},
      {{"-a", "name"}, 1, "", fatal("-a without -s, -r, or -g")},
      {{"-a", "name", "-f"}, 1, "", fatal("-a without -s, -r, or -g")},
      {{"-l"}, 1, "", fatal("communication line device name missing")},
      {{"-lq", "com1"}, 1, "", fatal("invalid argument bundling after -l")},
      {{"-l", name50}, 1, "", fatal("communication line device name too long (at most 49 characters)")},
      {{"-b"}, 1, "", fatal("missing baud")},
      {{"-bq", "1200"}, 1, "", fatal("invalid argument bundling")},
      {{"-b", "200"}, 1, "", fatal("unsupported baud rate")},
      {{"-b", "99999999999999999999"}, 1, "", fatal("unsupported baud rate")},
      {{"-p"}, 1, "", fatal("missing parity")},
      {{"-pn", "e"}, 1, "", fatal("invalid argument bundling")},
      {{"-p", "x"}, 1, "", fatal("invalid parity")},
      {{"-m"}, 1, "", fatal("missing window size")},
      {{"-m", "-5"}, 1, "", fatal("missing window size")},
      {{"-m", "32"}, 1, "", fatal("invalid window size")},
      {{"-t", "-m", "5"}, 1, "", fatal("invalid argument bundling")},
      {{"-mq", "5"}, 1, "", fatal("invalid argument bundling")},
  };

  std::vector<testing_support::ChildProcess> runs;
  // Starting all of them before the first wait lets them overlap; a wait inside this loop would
  // add up the time of every run. The push order keeps runs[i] paired with cases[i].
  for (const Case& c : cases) runs.push_back(start(c.args));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string words;
    for (const std::string& a : c.args) words += " " + a;
    SCOPED_TRACE("pctarpon" + words);
    ASSERT_GT(runs[i].pid, 0);
    runs[i].wait();
    // This is the raw wait status: on Linux exit code 1 arrives as 256, so it goes through the
    // macros below instead of being compared directly.
    const int status = runs[i].status;
    // WEXITSTATUS has a meaning only for a process that exited normally; one killed by a signal
    // stops the whole test here, with its error stream in the message.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", stderr: " << runs[i].err;
    // EXPECT goes on after a mismatch, so one run reports its code and both streams, and the later
    // rows are still checked.
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_EQ(runs[i].out, c.out);
    EXPECT_EQ(runs[i].err, c.err);
  }
}

}  // namespace
