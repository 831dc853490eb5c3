// Transfers in the whole program, in process: terminal mode hands the host's
// DLE to the dispatcher, the status window is drawn on the video memory and
// answered from the keyboard, and the line's carrier is watched; the host
// is at the far end of the in-memory line, on the simulated clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvlink/terminal/terminal.h"
#include "scripted_host.h"
#include "sim_host.h"
#include "tests/support/kvlink_run.h"
#include "tests/support/sample_files.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace kvlink::testing {
namespace {

using test_host::SessionOptions;
using test_host::SimHost;
using testing_support::random_bytes;
using testing_support::same_bytes;

// Keys as the PC BIOS returns them: scan code in the high byte, character in the low one, so Esc
// is 0x01 with 0x1B and Enter 0x1C with 0x0D.
constexpr std::uint16_t kEscKey = 0x011B, kEnterKey = 0x1C0D;
// A key with no scan code: 'r' gives 0x0072. The cast to an unsigned byte keeps a character above
// 0x7F from spreading its sign into the high byte.
std::uint16_t key(char c) { return static_cast<std::uint8_t>(c); }

// Screen rows of the status window's parts.
constexpr int kTitleRow = 11, kDirectionRow = 12, kCountersRow = 16, kPromptRow = 22;

// Joins the program under test, a scripted host on its line and a watcher of its screen. A test
// calls start() first, then registers what to do when a text appears, starts the host's side and
// lets simulated time pass with run_for().
class TransfersInProgram : public testing_support::TempDirTest {
 protected:
  // The registered actions hold references to the test body's local variables, which are gone by
  // now, so the watcher is emptied before anything else is taken down.
  void TearDown() override {
    watcher.look = [] {};
    TempDirTest::TearDown();
  }
  void start(std::vector<std::string> arguments) {
    // start_up() has to come first, because it yields the line end to which the host is then
    // connected.
    end = &run.start_up(std::move(arguments));
    end->line.set_peer(&host);
    run.pc.attach(watcher);
  }
  // Terminal passes for `seconds` of the simulated clock; the exit code when
  // the program ended meanwhile, else -1.
  int run_for(double seconds) {
    // Seconds become microseconds: 30 gives 30,000,000.
    const platform::Micros until = run.clock.now() + static_cast<platform::Micros>(seconds * 1e6);
    // A result of -1 means the program was still running at the end of the whole period, a result
    // of 0 that it left by itself with that exit code.
    return run.exit_code_of([&] {
      while (run.clock.now() < until) terminal_poll(*run.k);
    });
  }
  std::string row(int r) const { return run.row_text(r); }
  bool row_has(int r, const std::string& text) const { return row(r).find(text) != std::string::npos; }
  // The first time the screen shows `text` on row `r`, `then` runs.
  void when_shown(int r, const std::string& text, std::function<void()> then) {
    // The action must not call when_shown() itself: adding to the vector while the loop below
    // walks it could move its elements.
    watchers.push_back({r, text, std::move(then), false});
    // Set anew at each call, but the function goes through the whole list, so earlier
    // registrations stay in force.
    watcher.look = [this] {
      for (Watch& w : watchers) {
        if (!w.done && row_has(w.row, w.text)) {
          // Marked before the action runs, so an action that causes another look at the screen is
          // not started a second time.
          w.done = true;
          w.then();
        }
      }
    };
  }
  // The packets that reached the host with a body starting with F, the failure packets, in the
  // order they came.
  std::vector<test_host::Event> failures() const {
    std::vector<test_host::Event> out;
    for (const test_host::Event& e : host.packets())
      if (e.body.rfind("F", 0) == 0) out.push_back(e);
    return out;
  }

  struct Watch {
    int row;
    std::string text;
    std::function<void()> then;
    bool done;
  };
  std::vector<Watch> watchers;
  // Starts with an empty action, since start() attaches it before a test has registered anything.
  ScreenWatcher watcher{[] {}};
  test_host::ScriptedHost host;
  // Declared after the host and the watcher, so it is destroyed before them, while the objects its
  // line and machine were given still exist.
  KvlinkRun run;
  // Points into `run`, which owns it; null until start() has been called.
  LineEnd* end = nullptr;
};

TEST_F(TransfersInProgram, ADownloadUnderTheStatusWindowThenBackToTheTerminal) {
  start({"/N"});
  run.host_sends(*end, "host text\r\n");
  // Kept before the window covers this row, to be compared once the window is gone.
  const std::string terminal_before = row(kTitleRow);
  const std::string data = random_bytes(6000, 1);
  // Filled while the window is up, because by the time run_for() returns these rows show the
  // terminal again.
  std::string title, direction;
  when_shown(kTitleRow, "B/B+ Protocol in Progress", [&] {
    title = row(kTitleRow);
  });
  when_shown(kDirectionRow, "Host->Remote(DL)", [&] { direction = row(kDirectionRow); });
  SimHost sim(host, SessionOptions{}, {{true, "file.dat", data}});
  sim.start();
  EXPECT_EQ(run_for(30), -1);

  EXPECT_TRUE(sim.finished());
  ASSERT_EQ(sim.outcomes.size(), 1u);
  EXPECT_TRUE(sim.outcomes[0].completed);
  // The host said file.dat; the file is looked for under its upper-case name.
  EXPECT_TRUE(same_bytes(read_file("FILE.DAT"), data));
  // Bytes of code page 437: the window's top left corner and the double line that follows it.
  EXPECT_EQ(title.substr(1, 2), "\xD5\xCD") << title;
  EXPECT_NE(title.find(" B/B+ Protocol in Progress "), std::string::npos) << title;
  EXPECT_EQ(direction.substr(15, 16), "Host->Remote(DL)") << direction;
  // The window gone, what it covered back, the menu text shown.
  EXPECT_EQ(row(kTitleRow), terminal_before);
  EXPECT_TRUE(row_has(3, "Back at the main menu.")) << row(3);
  EXPECT_EQ(row(25).substr(0, 14), "COM1: 9600 N81");
}

// Carrier watched with modem lines, not looked at without them.
class LostCarrier : public TransfersInProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(LostCarrier, EndsTheDownloadOnlyWhenModemLinesAreOn) {
  const bool modem_lines = GetParam();
  // The /O switch is the sole difference between the two runs; the same change on the line follows
  // in both.
  start(modem_lines ? std::vector<std::string>{"/N"} : std::vector<std::string>{"/N", "/O"});
  const std::string data = random_bytes(20000, 2);
  // Waits until 1024 shows among the counters, so the carrier drops in the middle of the 20000
  // bytes. CTS and DSR stay up, and carrier detect is the line left out.
  when_shown(kCountersRow, "1024", [&] {
    end->line.set_modem_status(platform::modem::kCts | platform::modem::kDsr);
  });
  // Answers the question about the partly received file. With modem lines off the transfer goes
  // through and the answer is not needed.
  when_shown(kPromptRow, "[Y/N]", [&] { run.keyboard.push(key('n')); });
  SimHost sim(host, SessionOptions{}, {{true, "FILE.DAT", data}});
  sim.start();
  EXPECT_EQ(run_for(60), -1);

  if (modem_lines) {
    EXPECT_FALSE(sim.outcomes.at(0).completed);
    ASSERT_EQ(failures().size(), 1u);
    // The host gets the same packet as when the user presses Esc: F, the code A, then the text.
    EXPECT_EQ(failures()[0].body, "FAAborted by user");
    EXPECT_FALSE(std::filesystem::exists("FILE.DAT")) << "erased on N";
  } else {
    EXPECT_TRUE(sim.outcomes.at(0).completed);
    EXPECT_TRUE(same_bytes(read_file("FILE.DAT"), data));
  }
}

INSTANTIATE_TEST_SUITE_P(ModemLines, LostCarrier, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "On" : "Off"; });

// The file-exists choice answered at the keyboard.
struct Answer {
  // Used unchanged as the test's name, hence the underscores in place of spaces.
  const char* what;
  std::vector<std::uint16_t> keys;
  // Whether the host must have received a resume request. Resuming and overwriting leave the same
  // file, so this alone tells them apart.
  bool resumed;
  bool completed;
};
void PrintTo(const Answer& a, std::ostream* os) { *os << a.what; }

class FileExistsChoice : public TransfersInProgram, public ::testing::WithParamInterface<Answer> {};

TEST_P(FileExistsChoice, AnsweredAtTheKeyboard) {
  const Answer& a = GetParam();
  start({"/N"});
  const std::string data = random_bytes(3000, 3);
  // The first 1000 of the 3000 bytes, a true beginning of the host's file, so that a resumed
  // transfer can end with the full contents.
  write_file("FILE.DAT", data.substr(0, 1000));
  std::string prompt;
  when_shown(kPromptRow, "Choose by letter", [&] {
    prompt = row(kPromptRow);
    // All keys are queued at once. In the overwrite case 'x' is none of the letters offered, so it
    // has to be passed over and the prompt kept open for 'o'.
    for (std::uint16_t k : a.keys) run.keyboard.push(k);
  });
  SimHost sim(host, SessionOptions{}, {{true, "FILE.DAT", data}});
  sim.start();
  EXPECT_EQ(run_for(30), -1);

  EXPECT_NE(prompt.find("Choose by letter [R,O,N,A, Enter=R, Esc=A]"), std::string::npos) << prompt;
  EXPECT_EQ(!sim.outcomes.at(0).resume_request.empty(), a.resumed);
  EXPECT_EQ(sim.outcomes.at(0).completed, a.completed);
  // After an abort the 1000 bytes must still be there untouched; after the other answers all 3000.
  EXPECT_EQ(read_file("FILE.DAT"), a.completed ? data : data.substr(0, 1000));
}

INSTANTIATE_TEST_SUITE_P(Keys, FileExistsChoice,
                         ::testing::Values(Answer{"Enter_resumes", {kEnterKey}, true, true},
                                           Answer{"lower_case_r_resumes", {key('r')}, true, true},
                                           Answer{"lower_case_o_overwrites", {key('x'), key('o')}, false, true},
                                           Answer{"Esc_aborts", {kEscKey}, false, false}),
                         [](const ::testing::TestParamInfo<Answer>& p) { return std::string(p.param.what); });

TEST_F(TransfersInProgram, WithXTheProgramEndsAfterACompletedTransferWithExitCode0) {
  start({"/N", "/X"});
  SimHost sim(host, SessionOptions{}, {{true, "FILE.DAT", "short"}});
  sim.start();
  // The program has ended within the 30 seconds; had it gone on, this would be -1.
  EXPECT_EQ(run_for(30), 0);
  EXPECT_EQ(read_file("FILE.DAT"), "short");
}

TEST_F(TransfersInProgram, WithXAFailedTransferDoesNotEndTheProgram) {
  start({"/N", "/X"});
  // The host asks for a file that does not exist, so the transfer fails on our side and /X must
  // leave the terminal running.
  SimHost sim(host, SessionOptions{}, {{false, "NOSUCH.DAT", ""}});
  sim.start();
  EXPECT_EQ(run_for(30), -1);
  EXPECT_EQ(failures().at(0).body, "FMFile not found");
}

}  // namespace
}  // namespace kvlink::testing
