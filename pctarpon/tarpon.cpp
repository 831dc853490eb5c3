/*
 * Ends the process through std::exit, which skips destructors of automatic objects.
 */
#include "pctarpon/tarpon.h"

#include <cstdlib>

namespace pctarpon {

void Tarpon::default_end_process(int code) { std::exit(code); }

}  // namespace pctarpon
