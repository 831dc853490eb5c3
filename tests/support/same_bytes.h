// Compares a received file with the one sent without printing either (they
// are too long to read): on a difference, the sizes and where it starts.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

inline testing::AssertionResult same_bytes(const std::string& got, const std::string& sent) {
  if (got == sent) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < sent.size() && got[at] == sent[at]) ++at;
  return testing::AssertionFailure() << got.size() << " bytes arrived of " << sent.size()
                                     << ", the first difference at byte " << at;
}

}  // namespace testing_support
