// Stands in for the control keys, which are not built yet. With no key
// waiting (or under -q) the real poll does nothing either, so this one
// returns; a waiting key stops the program loudly.
#include "pctarpon/screen/control_keys.h"

#include "pctarpon/line/timers.h"
#include "pctarpon/placeholders/not_built.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

void check_control_keys(Tarpon& t) {
  if (t.transfer_settings.quiet) return;
  if (!console_key_ready(t)) return;
  not_built("check_control_keys");
}

}  // namespace pctarpon
