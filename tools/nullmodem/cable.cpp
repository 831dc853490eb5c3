/*
 * Carries bytes both ways between two pseudo-terminals and, when commands are given, runs one on
 * each end and watches over them until both have ended. The constructor blocks the signals before
 * it starts the commands; run() then loops, sending what is due, reading what fits, and sleeping
 * in ppoll until a descriptor is ready or the nearest deadline passes. Bytes go from take()
 * through the direction's Line to deliver(). Signals and the timeout meet in end_commands(), whose
 * stopping_, kill_at_ and exit_status_ steer the loop to its end.
 */
#include "tools/nullmodem/cable.h"

#include <poll.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

namespace nullmodem {
namespace {

constexpr std::uint32_t kDefaultBitsPerSecond = 9600;
constexpr Nanos kGracePeriod = 2'000 * kNanosPerMilli;  // from SIGTERM to SIGKILL
constexpr int kTimedOut = 124;

Nanos now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A speed of 0 leaves the line unpaced, but the terminal still gets a rate, so 0 and no speed at
// all both give 9600.
std::uint32_t initial_rate(const Options& options) {
  return options.speed.value_or(0) != 0 ? *options.speed : kDefaultBitsPerSecond;
}

// Latency goes from milliseconds to nanoseconds: 1.5 becomes 1,500,000. With seed 3 the two
// directions draw from seeds 6 and 7, and no other seed shares either.
Line make_line(const Options& options, std::uint64_t direction) {
  const auto latency = static_cast<Nanos>(options.latency_ms * 1e6);
  // Each direction draws from its own sequence, so one direction's traffic
  // never changes the other's faults.
  Line line(latency, {options.error_rate, options.drop_rate}, options.seed * 2 + direction);
  // With no speed set, take() copies the sending terminal's rate before each read instead.
  if (options.speed) line.set_bits_per_second(*options.speed);
  return line;
}

}  // namespace

Cable::Cable(const Options& options)
    : options_(options),
      ends_{PtyEnd(initial_rate(options)), PtyEnd(initial_rate(options))},
      directions_{Direction{make_line(options, 0), ends_[0], ends_[1], "A->B"},
                  Direction{make_line(options, 1), ends_[1], ends_[0], "B->A"}} {
  // Blocked before any command starts, so that a command ending at once leaves its SIGCHLD pending
  // for the signalfd. The earlier mask is kept in child_mask_, which each child restores before
  // exec.
  sigset_t handled;
  sigemptyset(&handled);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&handled, s);
  ::sigprocmask(SIG_BLOCK, &handled, &child_mask_);
  signals_ = Fd(::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_) throw_errno("cannot watch for signals");
  ::signal(SIGPIPE, SIG_IGN);
  // Inherited as ignored, SIGCHLD would let the kernel reap the commands
  // before we learn how they ended.
  ::signal(SIGCHLD, SIG_DFL);

  if (options.timeout_s) timeout_at_ = now() + static_cast<Nanos>(*options.timeout_s * 1e9);
  for (int i = 0; i < 2; ++i)
    if (!options.links[i].empty())
      links_[i] = std::make_unique<EndLink>(options.links[i], ends_[i].path());
  if (!options.has_commands()) {
    if (!options.has_links()) {
      std::printf("%s\n%s\n", ends_[0].path().c_str(), ends_[1].path().c_str());
    } else {
      for (int i = 0; i < 2; ++i) {
        const std::string name = links_[i] ? links_[i]->path() + " -> " : std::string();
        std::printf("%c: %s%s\n", "AB"[i], name.c_str(), ends_[i].path().c_str());
      }
    }
    // Stdout to a pipe is fully buffered, and run() may last indefinitely; a script waiting for
    // these names would not see them without the flush.
    std::fflush(stdout);
    return;
  }
  const std::string options_for_ours = options.unthrottled() ? "unpaced" : "";
  commands_[0] = std::make_unique<Command>(options.command_a, ends_[0].path(), options_for_ours,
                                           'A', child_mask_);
  try {
    commands_[1] = std::make_unique<Command>(options.command_b, ends_[1].path(), options_for_ours,
                                             'B', child_mask_);
  } catch (...) {
    // The exception leaves no Cable whose run() could stop the first command, so it is killed
    // here.
    commands_[0]->signal(SIGKILL);
    throw;
  }
}

void Cable::take(Direction& d, Nanos t) {
  if (!options_.speed) {
    // B0 (hang up) has no rate: the line keeps the one it had.
    if (const std::uint32_t bps = d.from.bits_per_second(); bps != 0) d.line.set_bits_per_second(bps);
  }
  std::uint8_t buffer[16384];
  // Reading no more than the line has room for leaves the surplus waiting in the terminal.
  const size_t want = std::min(d.line.room(t), sizeof buffer);
  if (want == 0) return;
  const ssize_t n = ::read(d.from.master(), buffer, want);
  d.maybe_more = n == static_cast<ssize_t>(want);
  // On Linux a master read fails with EIO while nobody has the other side open; that is an
  // ordinary state here, not an error.
  if (n > 0) {
    d.line.accept(t, std::span(buffer, static_cast<size_t>(n)));
  } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
    throw_errno("cannot read " + d.from.path());
  }
}

void Cable::deliver(Direction& d, Nanos t) {
  std::uint8_t buffer[16384];
  while (!d.blocked) {
    // due() copies without removing; delivered() removes what the write took. If 100 bytes are due
    // and 60 are taken, 40 stay queued and the direction waits for POLLOUT.
    const size_t count = d.line.due(t, buffer);
    if (count == 0) return;
    const ssize_t n = ::write(d.to.master(), buffer, count);
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw_errno("cannot write " + d.to.path());
    if (n > 0) d.line.delivered(t, static_cast<size_t>(n));
    if (n < static_cast<ssize_t>(count)) d.blocked = true;
  }
}

// The first call fixes the exit status and allows two seconds after SIGTERM. A second call only
// moves the deadline to now, so run() sends SIGKILL in the same pass.
void Cable::end_commands(Nanos t, int exit_status) {
  if (stopping_) {
    // Asked twice: no more grace.
    kill_at_ = t;
    return;
  }
  stopping_ = true;
  exit_status_ = exit_status;
  for (auto& c : commands_)
    if (c) c->signal(SIGTERM);
  kill_at_ = t + kGracePeriod;
}

void Cable::handle_signals(Nanos t) {
  signalfd_siginfo info;
  while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGCHLD) {
      // Pending SIGCHLDs merge into one, so both commands are tried each time. The first nonzero
      // status is kept, and none is taken once stopping, when the status is already decided.
      for (auto& c : commands_)
        if (c && c->reap() && c->status() != 0 && exit_status_ == 0 && !stopping_)
          exit_status_ = c->status();
    } else {
      // SIGINT, number 2, gives 130 with commands; without them a signal is the normal way to stop
      // and gives 0.
      end_commands(t, options_.has_commands() ? 128 + signal : 0);
    }
  }
}

// running() turns false only through reap(), so the loop goes on until both commands are
// collected, even after SIGKILL.
bool Cable::finished() const {
  if (!options_.has_commands()) return stopping_;
  return !commands_[0]->running() && !commands_[1]->running();
}

int Cable::run() {
  std::vector<pollfd> fds;
  std::vector<MarkedOutput*> outputs;
  while (true) {
    Nanos t = now();
    for (Direction& d : directions_) {
      deliver(d, t);
      // A sender that had more than the line took is read again straight
      // away when the line has room, without a poll first.
      if (d.maybe_more && d.line.room(t) > 0) take(d, t);
    }
    if (finished()) break;

    // Slot 0 is the signals, 1 and 2 are the ends, and the outputs follow from 3. Direction i
    // reads at 1 + i and writes at 2 - i, so direction 0 reads slot 1 and writes slot 2.
    fds.assign({{signals_.get(), POLLIN, 0}, {ends_[0].master(), 0, 0}, {ends_[1].master(), 0, 0}});
    Nanos wake = std::min(timeout_at_, kill_at_);
    for (int i = 0; i < 2; ++i) {
      Direction& d = directions_[i];
      if (d.line.room(t) > 0) {
        fds[1 + i].events |= POLLIN;
      } else {
        // A full queue gives kNever here: delivery must free space first, and that has its own
        // wake-up below.
        wake = std::min(wake, d.line.room_at(t));
      }
      if (d.blocked) {
        // next_due() is left out while blocked: its time may already have passed, and the loop
        // would spin instead of waiting for the end to accept bytes.
        fds[2 - i].events |= POLLOUT;
      } else {
        wake = std::min(wake, d.line.next_due());
      }
    }
    outputs.clear();
    for (auto& c : commands_) {
      if (!c) continue;
      for (MarkedOutput* o : {&c->output(), &c->errors()}) {
        if (o->fd() < 0) continue;
        fds.push_back({o->fd(), POLLIN, 0});
        outputs.push_back(o);
      }
    }

    timespec timeout{};
    if (wake != kNever) {
      // A deadline already past becomes a zero wait, since ppoll rejects negative times. A wait of
      // 1,500,000,000 splits into 1 s and 500,000,000 ns.
      const Nanos wait = std::max<Nanos>(0, wake - t);
      timeout = {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    }
    if (::ppoll(fds.data(), fds.size(), wake == kNever ? nullptr : &timeout, nullptr) < 0 &&
        errno != EINTR)
      throw_errno("cannot wait for the ends");

    t = now();
    if (fds[0].revents != 0) handle_signals(t);
    for (int i = 0; i < 2; ++i) {
      if (fds[2 - i].revents & POLLOUT) directions_[i].blocked = false;
      // POLLHUP and POLLERR are reported even when not asked for, so the requested events are
      // checked too.
      if ((fds[1 + i].events & POLLIN) && (fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR)))
        take(directions_[i], t);
    }
    for (size_t i = 0; i < outputs.size(); ++i)
      if (fds[3 + i].revents != 0) outputs[i]->pump();

    if (t >= timeout_at_) {
      // Cleared so that it fires once; left in place, the next pass would count as a second
      // request and cut the grace short.
      timeout_at_ = kNever;
      std::fprintf(stderr, "nullmodem: timed out after %g s\n", *options_.timeout_s);
      end_commands(t, kTimedOut);
    }
    if (t >= kill_at_) {
      kill_at_ = kNever;
      for (auto& c : commands_)
        if (c) c->signal(SIGKILL);
    }
  }

  for (auto& c : commands_) {
    if (!c) continue;
    c->output().finish();
    c->errors().finish();
  }
  write_statistics();
  return exit_status_;
}

// Dropped bytes never enter the queue, so they are not among the bytes carried.
void Cable::write_statistics() const {
  for (const Direction& d : directions_) {
    const LineStats& s = d.line.stats();
    std::fprintf(stderr, "nullmodem: %s %" PRIu64 " bytes, %" PRIu64 " flipped, %" PRIu64 " dropped\n",
                 d.name, s.carried, s.flipped, s.dropped);
  }
  std::fflush(stderr);
}

}  // namespace nullmodem
