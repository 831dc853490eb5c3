// The engine on a machine of its own: a UART at COM1 on an in-memory line
// with the scripted host at the far end, the simulated clock, the port layer
// bound to the machine, and a status window that records what it was shown.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvlink/bplus/transfer_context.h"
#include "kvlink/port/com_port.h"
#include "kvlink/port/port_layer.h"
#include "kvlink/status/status_window.h"
#include "scripted_host.h"
#include "tests/platform/uart_fixture.h"

namespace kvlink::testing {

using test_host::Event;
using test_host::ScriptedHost;

// A case's description as a test name.
inline std::string test_name(const char* description) {
  std::string name;
  for (const char* p = description; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class RecordingStatus final : public StatusWindow {
 public:
  void status_show_text(int field, std::string_view text) override {
    fields[field] = std::string(text);
    if (field == status_field::kMessage && text != " ") messages.emplace_back(text);
  }
  void status_show_number(int field, std::int32_t value) override {
    numbers[field] = value;
    ++number_writes[field];
    shown[field].push_back(value);
  }
  void status_window_open() override { ++opened; }
  void status_window_close(bool) override { ++closed; }
  // The questions answer from `answers` and `lines` in turn; once those are
  // used up, the starting text, 'N' and the first key allowed.
  std::string ask_line(std::string_view prompt, std::string_view text) override {
    questions.emplace_back(prompt);
    if (lines.empty()) return std::string(text);
    std::string line = lines.front();
    lines.pop_front();
    return line;
  }
  char ask_yes_no(std::string_view question) override {
    questions.emplace_back(question);
    return next_answer('N');
  }
  char ask_choice(std::string_view question, std::string_view allowed) override {
    questions.emplace_back(question);
    return next_answer(allowed.front());
  }
  // The next answers, in turn; then `then` for ever. A press still to come
  // stands for a key the machine cannot see arrive: while there is one,
  // the check reads the clock, so that the machine wakes at every tick as
  // it does for a program that watches the time.
  int check_abort() override {
    ++abort_checks;
    if (pc != nullptr && (!aborts.empty() || then != abort_request::kNone)) pc->clock();
    if (aborts.empty()) return then;
    const int answer = aborts.front();
    aborts.pop_front();
    return answer;
  }

  std::map<int, std::string> fields;
  std::map<int, std::int32_t> numbers;
  std::map<int, int> number_writes;
  std::map<int, std::vector<std::int32_t>> shown;  // every number written, in order
  std::vector<std::string> messages;  // every message shown but the blank one
  std::deque<int> aborts;
  int then = abort_request::kNone;
  platform::Pc* pc = nullptr;
  int abort_checks = 0;
  int opened = 0;
  int closed = 0;
  std::vector<std::string> questions;
  std::deque<char> answers;
  std::deque<std::string> lines;

 private:
  char next_answer(char otherwise) {
    if (answers.empty()) return otherwise;
    const char answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    status.pc = &m.pc;
    uart.line.set_peer(&host);
    port = ComPort::open(layer, 0, 3072, 3072);
    EXPECT_NE(port, nullptr);
    port->set_line(115200, parity::kNone, 8, 1);
    t = std::make_unique<TransferContext>(*port, link, status);
  }
  ~EngineTest() override {
    t.reset();
    port.reset();
  }

  // What a run of the engine put on the line and the host has not yet seen.
  void settle() {
    m.run_until([&] { return port->record().out_count() == 0; });
    run_for(platform::kMicrosPerSecond / 10);
  }
  void run_for(platform::Micros time) {
    const platform::Micros end = m.clock.now() + time;
    m.run_until([&] { return m.clock.now() >= end; }, time + 1);
  }
  double seconds_since(platform::Micros start) {
    return static_cast<double>(m.clock.now() - start) / platform::kMicrosPerSecond;
  }
  // Every event the host took of one kind.
  std::vector<Event> events_of(Event::Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : host.events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::string received_body() const {
    return {reinterpret_cast<const char*>(t->receive_buffer.data()), t->rx_length};
  }
  // Puts a packet body in slots[head] for queue_packet.
  void build(const std::string& body) {
    std::copy(body.begin(), body.end(), t->slots[t->head].bytes.begin());
  }
  bool queue(const std::string& body) {
    build(body);
    return t->queue_packet(static_cast<std::uint16_t>(body.size() - 1));
  }

  platform::testing::Machine m;
  platform::testing::Port uart{m, 0x3F8, 4, 0};
  ScriptedHost host;
  PortLayer layer{m.pc};
  std::unique_ptr<ComPort> port;
  LinkState link;
  RecordingStatus status;
  std::unique_ptr<TransferContext> t;
};

}  // namespace kvlink::testing
