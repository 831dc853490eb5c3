// What the control keys asked of the engine, in order.
#pragma once

#include <string>
#include <vector>

namespace pctarpon {

extern std::vector<std::string> engine_calls;  // "E:text", "resend", "close_send", "exit 1"

}  // namespace pctarpon
