/*
 * Names the operation on stderr, then aborts, so callers never resume.
 */
#pragma once

#include <cstdio>
#include <cstdlib>

namespace pctarpon {

[[noreturn]] inline void not_built(const char* operation) {
  std::fprintf(stderr, "\r\npctarpon: %s is not built yet\r\n", operation);
  std::abort();
}

}  // namespace pctarpon
