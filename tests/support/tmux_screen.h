// A real terminal for tests: a tmux server of the test's own (its socket in
// a temporary directory), one 80x25 window without a status line running a
// command, read back with `capture-pane -e` into cells with their colours.
// The terminal of whoever runs the tests is never touched.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_command.h"
#include "temporary_directory.h"

namespace testing_support {

// One character cell as the terminal shows it. Colours are the terminal's
// 16 (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white,
// 8..15 their bright forms); -1 is the terminal's default.
struct TerminalCell {
  std::string glyph = " ";  // UTF-8
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

// The terminal colour a PC attribute's foreground (low nibble) or
// background (bits 4..6) is drawn in.
inline int terminal_colour_of_pc(int pc_colour) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc_colour & 7] + ((pc_colour & 8) ? 8 : 0);
}

// One SGR sequence's parameters applied to the pen.
inline void apply_sgr(TerminalCell& pen, const std::vector<int>& p) {
  if (p.empty()) {
    pen = {};
    return;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) pen = {};
    else if (v == 1) pen.bold = true;
    else if (v == 5) pen.blink = true;
    else if (v == 7) pen.reverse = true;
    else if (v == 22) pen.bold = false;
    else if (v == 25) pen.blink = false;
    else if (v == 27) pen.reverse = false;
    else if (v >= 30 && v <= 37) pen.foreground = v - 30;
    else if (v == 39) pen.foreground = -1;
    else if (v >= 40 && v <= 47) pen.background = v - 40;
    else if (v == 49) pen.background = -1;
    else if (v >= 90 && v <= 97) pen.foreground = v - 90 + 8;
    else if (v >= 100 && v <= 107) pen.background = v - 100 + 8;
    else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? pen.foreground : pen.background) = p[i + 2];
      i += 2;
    }
  }
}

// What `tmux capture-pane -e -p` prints, as rows of cells: text with SGR
// sequences, the rendition carried from row to row.
inline std::vector<std::vector<TerminalCell>> parse_capture(const std::string& text) {
  std::vector<std::vector<TerminalCell>> screen(1);
  TerminalCell pen;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      screen.emplace_back();
      ++i;
      continue;
    }
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      std::vector<int> params;
      int value = -1;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) {
        if (text[j] == ';') {
          params.push_back(value < 0 ? 0 : value);
          value = -1;
        } else {
          value = (value < 0 ? 0 : value) * 10 + (text[j] - '0');
        }
        ++j;
      }
      if (value >= 0) params.push_back(value);
      if (j < text.size() && text[j] == 'm') apply_sgr(pen, params);
      i = j + 1;
      continue;
    }
    size_t length = 1;
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    TerminalCell cell = pen;
    cell.glyph = text.substr(i, length);
    screen.back().push_back(cell);
    i += length;
  }
  if (screen.back().empty()) screen.pop_back();
  return screen;
}

class TmuxScreen {
 public:
  // The server's socket and configuration go in a temporary directory of
  // its own, removed when it ends.
  TmuxScreen()
      : directory_("tmux-screen"),
        socket_((directory_.path / "tmux.sock").string()),
        config_((directory_.path / "tmux.conf").string()) {}
  ~TmuxScreen() { stop(); }
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  // Starts the server with `command` in its one window (run by sh). When
  // the command ends the window stays, so its last screen can be read.
  bool start(const std::string& command, int columns = 80, int rows = 25) {
    // A terminal with the 16 colours, the whole window for the command, and
    // the window kept after the command ends so that its last screen and
    // exit status can be read.
    if (FILE* f = std::fopen(config_.c_str(), "w")) {
      std::fputs("set -g default-terminal tmux-256color\nset -g status off\nset -g remain-on-exit on\n", f);
      std::fclose(f);
    }
    const std::string tmux = "tmux -S " + shell_quote(socket_) + " -f " + shell_quote(config_) + " ";
    int status = 0;
    run_command(tmux + "new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                    " " + shell_quote(command) + " 2>&1",
                &status);
    if (status != 0) return false;
    started_ = true;
    return true;
  }

  void stop() {
    if (started_) tmux_("kill-server");
    started_ = false;
  }

  // Keys as bytes, sent as the terminal would send them.
  void type(const std::string& bytes) {
    std::string hex;
    char buffer[4];
    for (unsigned char c : bytes) {
      std::snprintf(buffer, sizeof buffer, "%02x", c);
      hex += std::string(" ") + buffer;
    }
    tmux_("send-keys -H" + hex);
  }
  void send_keys(const std::string& keys) { tmux_("send-keys " + keys); }

  // The screen as text rows (glyphs only, trailing blanks kept off by tmux).
  std::vector<std::string> rows() { return split(tmux_("capture-pane -p")); }
  // The screen as cells with colours.
  std::vector<std::vector<TerminalCell>> cells() { return parse_capture(tmux_("capture-pane -e -p")); }
  // The cell at 1-based (column, row).
  TerminalCell cell(int column, int row) {
    const auto all = cells();
    if (row < 1 || row > static_cast<int>(all.size())) return {};
    const auto& r = all[static_cast<size_t>(row - 1)];
    if (column < 1 || column > static_cast<int>(r.size())) return {};
    return r[static_cast<size_t>(column - 1)];
  }
  std::string row_text(int row) {
    const auto r = rows();
    return row >= 1 && row <= static_cast<int>(r.size()) ? r[static_cast<size_t>(row - 1)] : "";
  }
  // The cursor's place, 1-based.
  std::pair<int, int> cursor() {
    const std::string out = tmux_("display-message -p '#{cursor_x} #{cursor_y}'");
    int x = 0, y = 0;
    std::sscanf(out.c_str(), "%d %d", &x, &y);
    return {x + 1, y + 1};
  }
  // The command has ended: its exit status, or -1 while it runs.
  int exit_status() {
    const std::string out = tmux_("display-message -p '#{pane_dead} #{pane_dead_status}'");
    int dead = 0, status = -1;
    std::sscanf(out.c_str(), "%d %d", &dead, &status);
    return dead ? status : -1;
  }
  // A format of the pane's (#{pane_tty}, #{alternate_on}, ...).
  std::string query(const std::string& format) { return tmux_("display-message -p " + shell_quote(format)); }
  // Any tmux command on the test's server.
  std::string command(const std::string& arguments) { return tmux_(arguments); }

  // Polls `done` until it holds or `seconds` pass.
  static bool wait_until(const std::function<bool()>& done, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool wait_for_text(const std::string& text, double seconds = 10) {
    return wait_until([&] {
      for (const std::string& r : rows())
        if (r.find(text) != std::string::npos) return true;
      return false;
    }, seconds);
  }
  std::string screen_text() {
    std::string all;
    for (const std::string& r : rows()) all += r + "\n";
    return all;
  }

 private:
  std::string tmux_(const std::string& arguments) {
    return run_command("tmux -S " + shell_quote(socket_) + " " + arguments + " 2>/dev/null");
  }

  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  TempDir directory_;
  std::string socket_;
  std::string config_;
  bool started_ = false;
};

}  // namespace testing_support
