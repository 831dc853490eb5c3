// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/line/line_driver.h"

#include "pctarpon/placeholders/not_built.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

int line_open(Tarpon&, const char*) {
  not_built("line_open");
}

// Closing a line that is not open does nothing, which is all the program
// asks of it while no line can be opened.
void line_close(Tarpon& t) {
  if (t.line.port_index < 0) return;
  not_built("line_close");
}

int line_condition(Tarpon&, int, int) {
  not_built("line_condition");
}

int line_check_speed(Tarpon&, int) {
  not_built("line_check_speed");
}

int line_write(Tarpon&, const std::uint8_t*, int) {
  not_built("line_write");
}

int line_write_char(Tarpon&, int) {
  not_built("line_write_char");
}

int line_read_char(Tarpon&, int) {
  not_built("line_read_char");
}

int line_read_packet(Tarpon&, std::uint8_t*, int, int, int) {
  not_built("line_read_packet");
}

int line_flush_input(Tarpon&) {
  not_built("line_flush_input");
}

void line_discard_output(Tarpon&) {
  not_built("line_discard_output");
}

int line_input_ready(Tarpon&) {
  not_built("line_input_ready");
}

int line_read_waiting(Tarpon&) {
  not_built("line_read_waiting");
}

int line_has_input(Tarpon&) {
  not_built("line_has_input");
}

void line_flow_wait(Tarpon&) {
  not_built("line_flow_wait");
}

int line_carrier_ok(Tarpon&) {
  not_built("line_carrier_ok");
}

}  // namespace pctarpon
