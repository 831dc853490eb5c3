// The program's command line as a user meets it: every way it ends before
// a transfer starts, with its output, its error stream and its exit code.
// Each run waits in its way out, so all of them run at once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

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

std::string fatal(const std::string& message) { return "\r\r\nFatal: " + message + "\r\n"; }

struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// Starts the program in a session of its own, so it has no terminal to
// take over, with its output streams into pipes.
Child start(const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> argv{const_cast<char*>(PCTARPON_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PCTARPON_BINARY, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  return {pid, out_pipe[0], err_pipe[0]};
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

TEST(CommandLine, EveryEndBeforeATransfer) {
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

  std::vector<Child> runs;
  for (const Case& c : cases) runs.push_back(start(c.args));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string words;
    for (const std::string& a : c.args) words += " " + a;
    SCOPED_TRACE("pctarpon" + words);
    ASSERT_GT(runs[i].pid, 0);
    const std::string out = read_all(runs[i].out_fd);
    const std::string err = read_all(runs[i].err_fd);
    int status = 0;
    ASSERT_EQ(waitpid(runs[i].pid, &status, 0), runs[i].pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", stderr: " << err;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
