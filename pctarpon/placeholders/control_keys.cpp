// Stands in for a part of the program that is not built yet: every
// operation says so and stops, so nothing pretends to have done work.
#include "pctarpon/screen/control_keys.h"

#include "pctarpon/placeholders/not_built.h"

namespace pctarpon {

void check_control_keys(Tarpon&) {
  not_built("check_control_keys");
}

}  // namespace pctarpon
