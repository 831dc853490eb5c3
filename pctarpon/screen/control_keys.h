// The control keys a user presses during a transfer, and the status report.
#pragma once

namespace pctarpon {

struct Tarpon;

void check_control_keys(Tarpon& t);

}  // namespace pctarpon
