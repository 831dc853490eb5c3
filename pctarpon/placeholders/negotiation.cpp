// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/protocol/negotiation.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

int build_init_params(Tarpon&, char*) {
  not_built("build_init_params");
}

void take_peer_params(Tarpon&, const char*) {
  not_built("take_peer_params");
}

void answer_send_init(Tarpon&, const char*) {
  not_built("answer_send_init");
}

}  // namespace pctarpon
