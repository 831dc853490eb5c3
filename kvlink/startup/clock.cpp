/*
 * Keeps a time-of-day text running by counting timer ticks. start_clock sets the text from the
 * machine's clock and hooks the user tick vector; from then on on_tick feeds the accumulator,
 * carries full seconds into the text and redraws it if the display is on. The digits themselves
 * store the time, so each advance parses them back.
 */
#include "kvlink/startup/clock.h"

#include "kvlink/toolkit/screen.h"
#include "platform/clock.h"
#include "platform/timer_tick.h"

namespace kvlink {

namespace {

void put_two_digits(std::array<char, BottomClock::kWidth>& text, std::size_t at, int value) {
  text[at] = static_cast<char>('0' + value / 10);
  text[at + 1] = static_cast<char>('0' + value % 10);
}

int two_digits(const std::array<char, BottomClock::kWidth>& text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

void BottomClock::set_time(std::int64_t seconds_of_day) {
  // The second % handles negative input: -1 becomes 86399, shown as 23:59:59.
  const auto s = static_cast<int>(((seconds_of_day % 86400) + 86400) % 86400);
  put_two_digits(time_text, 0, s / 3600);
  put_two_digits(time_text, 3, s / 60 % 60);
  put_two_digits(time_text, 6, s % 60);
}

void BottomClock::advance_second() {
  int hours = two_digits(time_text, 0), minutes = two_digits(time_text, 3), seconds = two_digits(time_text, 6);
  if (++seconds == 60) {
    seconds = 0;
    if (++minutes == 60) {
      minutes = 0;
      if (++hours == 24) hours = 0;
    }
  }
  put_two_digits(time_text, 0, hours);
  put_two_digits(time_text, 3, minutes);
  put_two_digits(time_text, 6, seconds);
}

bool BottomClock::tick() {
  // From 0, 18 ticks make 4446 and the 19th 4693: a second is complete and 198 carries over.
  accumulator = static_cast<std::uint16_t>(accumulator + kTickShare);
  if (accumulator < kSecond) return false;
  accumulator = static_cast<std::uint16_t>(accumulator - kSecond);
  advance_second();
  return true;
}

void ClockHook::start_clock(int column, int row, std::uint8_t attribute) {
  // Stays off after the start; ticks redraw only once clock_display(true) is called.
  clock_.display_on = false;
  place(column, row, attribute);
  clock_.accumulator = 0;
  clock_.set_time(pc_.clock().now() / platform::kMicrosPerSecond);
  if (column != 0 && row != 0) show();
  // Hooking twice would save on_tick as its own predecessor, and it would then call itself without
  // end.
  if (!hooked_) {
    previous_ = pc_.get_vector(platform::TimerTick::kUserTickVector);
    pc_.set_vector(platform::TimerTick::kUserTickVector, {&ClockHook::on_tick, this});
    hooked_ = true;
  }
}

void ClockHook::place(int column, int row, std::uint8_t attribute) {
  clock_.column = column;
  clock_.row = row;
  clock_.attribute = attribute;
}

void ClockHook::clock_display(bool on) {
  clock_.display_on = on;
  if (on) show();
}

void ClockHook::unhook() {
  // The destructor comes here too, also after an earlier unhook, when previous_ must not be
  // written again.
  if (!hooked_) return;
  clock_.display_on = false;
  pc_.set_vector(platform::TimerTick::kUserTickVector, previous_);
  hooked_ = false;
}

void ClockHook::show() {
  if (clock_.column != 0 && clock_.row != 0)
    screen_.write_string(clock_.column, clock_.row, clock_.text(), clock_.attribute);
}

void ClockHook::on_tick(void* context) {
  auto& self = *static_cast<ClockHook*>(context);
  if (self.previous_.handler != nullptr) self.previous_.handler(self.previous_.context);
  // tick() stands first so that the time advances while the display is off.
  if (self.clock_.tick() && self.clock_.display_on) self.show();
}

}  // namespace kvlink
