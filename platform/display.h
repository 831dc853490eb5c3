// Shows the text video on the real terminal: the controlling terminal
// (/dev/tty), never standard output, described by terminfo for $TERM.
//
// While a program has taken the screen over, the terminal shows its
// alternate screen with the 25 rows of the video at the top left; what
// changed is drawn at the machine's poll points, a little after the first
// change and at most 50 times a second, so a burst of output costs one
// drawing. A resize, and a return from a stop, redraw the whole screen.
// The terminal is given back as it was (main screen, attributes reset,
// cursor visible, its size) by `give_back`, at the end of the program and on
// every way out, a stop included.
//
// Without a controlling terminal nothing is drawn and the video memory is
// simply kept: the program runs unchanged and its cells can be read.
//
// With a text file named (SCREEN_TEXT=FILE in the environment), the screen a
// program leaves is written there as text, terminal or not: when it gives
// the screen back, the 25 rows as a terminal would last have shown them (the
// same drawing delay), code page 437 as UTF-8, trailing blanks dropped.
//
// The display is also where the machine's sound goes: a terminal cannot
// play a tone, so each tone and each bell rings the terminal's bell once.
//
// Colour: the video is told the display is monochrome when the terminal
// has fewer than 8 colours or when the environment variable NO_COLOR is set
// to anything but the empty text.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/exit_hooks.h"
#include "platform/screen_painter.h"
#include "platform/terminal_caps.h"
#include "platform/video.h"

namespace platform {

class Pc;

// Where the display's bytes go.
class TerminalPort {
 public:
  virtual ~TerminalPort() = default;
  virtual bool write(std::string_view bytes) = 0;  // false: the terminal is gone
  // The window's size; false when the terminal does not tell.
  virtual bool size(int& columns, int& rows) = 0;
  virtual int fd() const = 0;  // for giving the terminal back from a signal handler
};

// The controlling terminal for output; null when the process has none.
std::unique_ptr<TerminalPort> open_terminal_port();

class Display final : public Device {
 public:
  static constexpr int kColumns = Video::kMaxColumns;
  static constexpr int kRows = Video::kRows;
  // A drawing follows the first change by this much...
  static constexpr Micros kDrawDelay = 10'000;
  // ...and the one before it by at least this much.
  static constexpr Micros kDrawInterval = 20'000;
  // How long a terminal asked to grow has to do it.
  static constexpr Micros kResizeWait = 1'000'000;

  // Shows `video` on `port` (null: there is no terminal), with the
  // terminal's description from terminfo for $TERM, or with `caps`.
  Display(Video& video, Clock& clock, std::unique_ptr<TerminalPort> port);
  Display(Video& video, Clock& clock, std::unique_ptr<TerminalPort> port,
          const TerminalCaps& caps);
  ~Display() override;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  enum class Start { drawing, no_terminal, refused };
  // Takes the terminal over. A terminal smaller than 80 x 25 is first asked
  // to grow (the window-size request xterm-compatible terminals honour);
  // if it stays smaller, the answer is `refused`, nothing has been drawn,
  // and `refusal()` is the message to show the user. What follows is the
  // program's choice; the video works the same in every case.
  Start take_over();
  const std::string& refusal() const { return refusal_; }
  // Gives the terminal back as it was found; the display draws no more
  // until the next take_over. Harmless when the terminal is not taken.
  void give_back();
  bool drawing() const { return taken_; }

  // Sounds a tone of `frequency` Hz for `milliseconds`: the terminal's bell
  // rings once and the machine goes on serving its devices and interrupts
  // for the length asked. Frequency 0 is silence.
  void tone(Pc& pc, unsigned frequency, unsigned milliseconds);

  // The whole screen is drawn again at the next poll point.
  void redraw();

  // Where the screen's text goes at give_back (empty: nowhere).
  void set_text_file(std::string path) { text_file_ = std::move(path); }

  // Counters for tests and benchmarks.
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::uint64_t drawings() const { return drawings_; }

  bool service_host(Micros now) override;
  bool catch_up(Micros) override { return false; }
  Micros next_catch_up() const override { return kNever; }
  Micros next_deadline() const override;
  void add_poll_fds(std::vector<pollfd>& fds) const override;

 private:
  void initialise();
  bool write(std::string_view bytes);
  bool fits() const;
  void read_size();
  std::string give_back_bytes() const;
  void prepare_give_back();
  void give_back_from_handler();
  void retake();
  void draw(Micros now);
  // The screen's text taken at the drawing pace, and written out.
  void note_text(Micros now);
  void write_text_file();

  Video& video_;
  Clock& clock_;
  std::unique_ptr<TerminalPort> port_;
  TerminalCaps caps_;
  bool caps_loaded_ = false;
  std::string caps_error_;
  ScreenPainter painter_;
  std::string refusal_;
  bool taken_ = false;
  int columns_ = kColumns, rows_ = kRows;
  bool resized_ = false;           // asked to grow: its old size is asked back
  int found_columns_ = 0, found_rows_ = 0;
  std::uint64_t drawn_generation_ = ~std::uint64_t{0};
  std::uint64_t bells_rung_ = 0;
  Micros pending_since_ = kNever;  // first undrawn change seen
  Micros last_drawing_ = -kDrawInterval;
  Micros tone_end_ = kNever;
  std::string out_;
  std::string text_file_;
  bool text_taken_ = false;         // taken over with a text file to write
  std::string text_;                // the screen as last noted
  std::uint64_t text_generation_ = ~std::uint64_t{0};
  Micros text_pending_since_ = kNever;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t drawings_ = 0;
  // The giving back prepared for a signal handler: plain bytes and a flag.
  char give_back_[512] = {};
  size_t give_back_length_ = 0;
  int give_back_fd_ = -1;
  volatile sig_atomic_t give_back_armed_ = 0;
  ExitHookRegistration exit_hook_;
};

}  // namespace platform
