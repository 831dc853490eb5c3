/*
 * Draws the emulated screen on the user's terminal and hands the terminal back on the way out.
 * take_over() checks the size, enters drawing mode and registers the exit hook; service_host()
 * then watches the video generation counter and has changes painted after a short wait, which
 * next_deadline() reports to the machine. give_back() undoes the takeover, while a signal handler
 * writes bytes prepared beforehand. The screen's text can also be kept for a file, with or without
 * a terminal. The resize flag and wake pipe are shared by the whole process.
 */
#include "platform/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/exit_hooks.h"
#include "platform/pc.h"

namespace platform {

namespace {

// Bells rung in one go at most; more would only be noise.
constexpr std::uint64_t kMaxBellsAtOnce = 4;
constexpr Micros kResizePoll = 10'000;

// A resize, noted by the signal handler and seen at the next poll point;
// the pipe wakes an idle wait.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;
struct sigaction previous_winch {};

// The pipe does not block, so when it is full the byte is dropped, and those already in it wake
// the wait. errno is put back because the interrupted code may be about to read it.
void on_resize(int) {
  const int saved = errno;
  resized = 1;
  if (wake_pipe[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &b, 1);
  }
  errno = saved;
}

void watch_resizes() {
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_resize;
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &previous_winch);
}

void drain_wake_pipe() {
  if (wake_pipe[0] < 0) return;
  char buffer[64];
  while (::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

// The request xterm-compatible terminals honour to take a size in
// characters; terminals that do not know it ignore it.
std::string resize_request(int columns, int rows) {
  char text[32];
  // Rows come before columns: 80 columns by 25 rows gives ESC [8;25;80t.
  std::snprintf(text, sizeof text, "\x1b[8;%d;%dt", rows, columns);
  return text;
}

bool no_colour_asked() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

class TtyPort final : public TerminalPort {
 public:
  explicit TtyPort(int fd) : fd_(fd) {}
  ~TtyPort() override { ::close(fd_); }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool size(int& columns, int& rows) override {
    winsize w{};
    // A size of zero means the terminal does not know it, so it counts as no answer.
    if (::ioctl(fd_, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0) return false;
    columns = w.ws_col;
    rows = w.ws_row;
    return true;
  }

  int fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TerminalPort> open_terminal_port() {
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<TtyPort>(fd);
}

Display::Display(Video& video, Clock& clock, std::unique_ptr<TerminalPort> port)
    : video_(video), clock_(clock), port_(std::move(port)), painter_(caps_) {
  if (port_) caps_loaded_ = TerminalCaps::load(nullptr, caps_, caps_error_);
  initialise();
}

Display::Display(Video& video, Clock& clock, std::unique_ptr<TerminalPort> port,
                 const TerminalCaps& caps)
    : video_(video), clock_(clock), port_(std::move(port)), caps_(caps), caps_loaded_(true),
      painter_(caps_) {
  initialise();
}

void Display::initialise() {
  // Without a terminal the program sees a colour display: nobody looks.
  const bool colours = !port_ || (caps_loaded_ && caps_.colours >= 8);
  video_.set_colour_display(colours && !no_colour_asked());
  bells_rung_ = video_.bells();
}

Display::~Display() { give_back(); }

bool Display::write(std::string_view bytes) {
  if (!port_ || bytes.empty()) return true;
  bytes_written_ += bytes.size();
  if (port_->write(bytes)) return true;
  // The terminal is gone (hung up): there is nothing left to draw on.
  port_.reset();
  // The closed descriptor's number may be reused, so neither the handler nor give_back() may write
  // to it any more.
  taken_ = false;
  give_back_armed_ = 0;
  exit_hook_.reset();
  return false;
}

bool Display::fits() const { return columns_ >= kColumns && rows_ >= kRows; }

void Display::read_size() {
  int columns = 0, rows = 0;
  if (port_ && port_->size(columns, rows)) {
    columns_ = columns;
    rows_ = rows;
  } else {
    columns_ = kColumns;  // a terminal that does not tell is taken at its word
    rows_ = kRows;
  }
}

Display::Start Display::take_over() {
  if (!text_file_.empty() && !text_taken_) {
    text_taken_ = true;
    text_generation_ = ~std::uint64_t{0};
    text_pending_since_ = kNever;
  }
  if (!port_) return Start::no_terminal;
  if (taken_) return Start::drawing;
  if (!caps_loaded_) {
    refusal_ = "The screen cannot be drawn: " + caps_error_ +
               ". Set TERM to the type of the terminal in use.";
    return Start::refused;
  }
  read_size();
  found_columns_ = columns_;
  found_rows_ = rows_;
  resized_ = false;
  if (!fits()) {
    // Asks for more only in the direction that is too small: with a minimum of 80 by 25, say, a
    // 100 by 20 window is asked to become 100 by 25.
    write(resize_request(std::max(columns_, kColumns), std::max(rows_, kRows)));
    const Micros until = clock_.now() + kResizeWait;
    while (!fits() && clock_.now() < until) {
      pollfd none{};
      // The size is polled because the resize handler is not installed yet; no descriptor is
      // waited on.
      clock_.idle_until(std::min(until, clock_.now() + kResizePoll), std::span<pollfd>(&none, 0));
      read_size();
    }
    const bool changed = columns_ != found_columns_ || rows_ != found_rows_;
    if (!fits()) {
      // A window that changed, but not enough, is asked to return to its old size.
      if (changed) write(resize_request(found_columns_, found_rows_));
      char text[320];
      std::snprintf(text, sizeof text,
                    "The screen needs a terminal of at least %d columns and %d rows; this one "
                    "has %d columns and %d rows and did not grow when asked. Make the window "
                    "(or the tmux pane) at least %d x %d and start again.",
                    kColumns, kRows, found_columns_, found_rows_, kColumns, kRows);
      refusal_ = text;
      return Start::refused;
    }
    resized_ = changed;
  }
  if (port_->fd() >= 0) watch_resizes();
  resized = 0;
  taken_ = true;
  // Must come before the hook is registered and enter() is written, so that a signal from then on
  // finds the restoring bytes ready.
  prepare_give_back();
  exit_hook_ = ExitHookRegistration({
      [](void* self) { static_cast<Display*>(self)->give_back(); },
      [](void* self) { static_cast<Display*>(self)->give_back_from_handler(); },
      [](void* self) { static_cast<Display*>(self)->retake(); },
      this,
  });
  write(painter_.enter());
  painter_.invalidate();
  pending_since_ = -kDrawDelay;  // the first drawing comes at the next poll point
  last_drawing_ = -kDrawInterval;
  drawn_generation_ = ~std::uint64_t{0};
  return Start::drawing;
}

std::string Display::give_back_bytes() const {
  std::string bytes = painter_.leave();
  if (resized_) bytes += resize_request(found_columns_, found_rows_);
  return bytes;
}

// Builds the restoring bytes ahead of time, since a signal handler may not allocate memory. Arming
// comes last, when descriptor, length and bytes are in place; a port without a descriptor stays
// unarmed.
void Display::prepare_give_back() {
  const std::string bytes = give_back_bytes();
  give_back_fd_ = port_ ? port_->fd() : -1;
  give_back_length_ = std::min(bytes.size(), sizeof give_back_);
  std::memcpy(give_back_, bytes.data(), give_back_length_);
  give_back_armed_ = give_back_fd_ >= 0 ? 1 : 0;
}

// Leaves taken_ set, unlike give_back(), so that retake() can tell after a stop that the screen
// was ours.
void Display::give_back_from_handler() {
  // In a signal handler: the prepared bytes, written once, and nothing else.
  if (!give_back_armed_) return;
  // Disarmed first, so a second signal during the write does not send the bytes again.
  give_back_armed_ = 0;
  size_t done = 0;
  while (done < give_back_length_) {
    const ssize_t n = ::write(give_back_fd_, give_back_ + done, give_back_length_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Display::retake() {
  // Back from a stop: the terminal was given back and is taken again.
  if (!taken_ || !port_) return;
  // The enlarged size was given back too, so it is asked for again.
  if (resized_) write(resize_request(std::max(found_columns_, kColumns), std::max(found_rows_, kRows)));
  write(painter_.enter());
  prepare_give_back();
  read_size();
  redraw();
}

// Runs from the exit hook and the destructor; taken_ and text_taken_ make a repeated call
// harmless. The text file comes first because it is kept even when no terminal was taken.
void Display::give_back() {
  write_text_file();
  if (!taken_) return;
  taken_ = false;
  give_back_armed_ = 0;
  write(give_back_bytes());
  if (port_ && port_->fd() >= 0) sigaction(SIGWINCH, &previous_winch, nullptr);
  exit_hook_.reset();
}

void Display::redraw() {
  painter_.invalidate();
  drawn_generation_ = ~std::uint64_t{0};
}

// Waits out the tone by polling the machine; tone_end_ feeds next_deadline(), so that an idle wait
// can end on time. 250 milliseconds, for example, end 250,000 microseconds from now. Frequency 0
// is a silent pause, and every other value rings the same bell.
void Display::tone(Pc& pc, unsigned frequency, unsigned milliseconds) {
  if (frequency != 0) video_.ring_bell();
  const Micros end = pc.clock().now() + Micros{milliseconds} * 1000;
  tone_end_ = end;
  while (pc.clock().now() < end) pc.poll();
  tone_end_ = kNever;
}

void Display::draw(Micros now) {
  out_.clear();
  painter_.paint(video_, columns_, rows_, out_);
  drawn_generation_ = video_.generation();
  pending_since_ = kNever;
  last_drawing_ = now;
  if (out_.empty()) return;
  ++drawings_;
  write(out_);
}

// Keeps a snapshot of the screen as text once a change has waited kDrawDelay. The delay counts
// from the first change, so a screen that changes steadily is still noted.
void Display::note_text(Micros now) {
  if (video_.generation() != text_generation_ && text_pending_since_ == kNever) text_pending_since_ = now;
  if (text_pending_since_ == kNever || now < text_pending_since_ + kDrawDelay) return;
  text_.clear();
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int column = 0; column < video_.columns(); ++column)
      line += utf8_of_cp437(video_.cell(column, row).character);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text_ += line + "\n";
  }
  text_generation_ = video_.generation();
  text_pending_since_ = kNever;
}

void Display::write_text_file() {
  if (!text_taken_) return;
  text_taken_ = false;
  if (FILE* f = std::fopen(text_file_.c_str(), "w")) {
    std::fputs(text_.c_str(), f);
    std::fclose(f);
  }
}

bool Display::service_host(Micros now) {
  if (text_taken_) note_text(now);
  if (!port_) return false;
  if (video_.bells() != bells_rung_) {
    // The rest is dropped, not saved up: 10 new bells sound 4 times and the count moves on by 10.
    const std::uint64_t n = std::min(video_.bells() - bells_rung_, kMaxBellsAtOnce);
    bells_rung_ = video_.bells();
    std::string rings;
    for (std::uint64_t i = 0; i < n; ++i) rings += caps_.bell.empty() ? "\a" : caps_.bell;
    write(rings);
  }
  if (!taken_) return false;
  if (resized) {
    drain_wake_pipe();
    // Cleared before the size is read, so a resize during the read sets it again.
    resized = 0;
    read_size();
    redraw();
  }
  // Drawing waits for two things: kDrawDelay since the first undrawn change was noted, which
  // gathers changes into one drawing, and kDrawInterval since the last drawing, which limits the
  // rate.
  if (video_.generation() != drawn_generation_ && pending_since_ == kNever) pending_since_ = now;
  if (pending_since_ != kNever && now >= pending_since_ + kDrawDelay &&
      now >= last_drawing_ + kDrawInterval)
    draw(now);
  return false;  // drawing changes nothing the program can see
}

Micros Display::next_deadline() const {
  Micros deadline = tone_end_;
  if (text_taken_ && text_pending_since_ != kNever) deadline = std::min(deadline, text_pending_since_ + kDrawDelay);
  if (taken_ && (pending_since_ != kNever || video_.generation() != drawn_generation_)) {
    // A change that service_host() has not noted yet has no start time. Counting it from 0 leaves,
    // in practice, just the interval since the last drawing to wait for.
    const Micros since = pending_since_ == kNever ? 0 : pending_since_;
    deadline = std::min(deadline, std::max(since + kDrawDelay, last_drawing_ + kDrawInterval));
  }
  return deadline;
}

void Display::add_poll_fds(std::vector<pollfd>& fds) const {
  if (taken_ && wake_pipe[0] >= 0) fds.push_back({wake_pipe[0], POLLIN, 0});
}

}  // namespace platform
