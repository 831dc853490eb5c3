#include "tools/nullmodem/command.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstring>

extern char** environ;

namespace nullmodem {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("cannot make a pipe");
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  ::fcntl(p.read.get(), F_SETFL, O_NONBLOCK);
  return p;
}

// The environment of the command: ours, with COM1 naming its end by its
// bare path, which any program can open, and COM1_OPTIONS with what our own
// programs' ports need beyond it.
std::vector<std::string> command_environment(const std::string& port, const std::string& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "COM1=", 5) != 0 && std::strncmp(*e, "COM1_OPTIONS=", 13) != 0)
      env.emplace_back(*e);
  env.push_back("COM1=" + port);
  if (!options.empty()) env.push_back("COM1_OPTIONS=" + options);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

Command::Command(const std::vector<std::string>& argv, const std::string& port,
                 const std::string& options, char side, const sigset_t& child_mask)
    : Command(start(argv, port, options, child_mask), std::string(1, side) + "| ") {}

Command::Command(Started started, const std::string& mark)
    : pid_(started.pid),
      output_(std::move(started.output), STDOUT_FILENO, mark),
      errors_(std::move(started.errors), STDERR_FILENO, mark) {}

Command::Started Command::start(const std::vector<std::string>& argv, const std::string& port,
                                const std::string& options, const sigset_t& child_mask) {
  // Everything the child needs is made before fork, so that the child only
  // makes system calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = command_environment(port, options);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  const std::string failure = "nullmodem: cannot start '" + argv[0] + "': ";
  Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null) throw_errno("cannot open /dev/null");
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw_errno("cannot start a command");
  if (pid == 0) {
    // A command outlives nothing: if nullmodem dies, so does it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::setsid();
    ::dup2(null.get(), STDIN_FILENO);
    ::dup2(out.write.get(), STDOUT_FILENO);
    ::dup2(err.write.get(), STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &child_mask, nullptr);
    ::execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    const char* reason = std::strerror(errno);
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, failure.data(), failure.size());
    ignored = ::write(STDERR_FILENO, reason, std::strlen(reason));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    ::_exit(127);
  }
  return {pid, std::move(out.read), std::move(err.read)};
}

bool Command::reap() {
  if (!running_) return false;
  int wstatus = 0;
  if (::waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
  running_ = false;
  status_ = WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
  return true;
}

void Command::signal(int signal) const {
  if (!running_) return;
  // The command leads its own process group (what it started is there too),
  // unless it has not reached its setsid yet or has left the group since.
  ::kill(-pid_, signal);
  ::kill(pid_, signal);
}

}  // namespace nullmodem
