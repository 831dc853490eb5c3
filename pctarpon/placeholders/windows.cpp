// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/protocol/windows.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

int in_window(int, int, int) {
  not_built("in_window");
}

int first_open_slot(Tarpon&) {
  not_built("first_open_slot");
}

int window_open(Tarpon&) {
  not_built("window_open");
}

int window_receive_data(Tarpon&) {
  not_built("window_receive_data");
}

void window_flush(Tarpon&) {
  not_built("window_flush");
}

int window_receive_timeout(Tarpon&) {
  not_built("window_receive_timeout");
}

int window_take_ack(Tarpon&) {
  not_built("window_take_ack");
}

int window_take_nak(Tarpon&) {
  not_built("window_take_nak");
}

int window_drain_ack(Tarpon&) {
  not_built("window_drain_ack");
}

}  // namespace pctarpon
