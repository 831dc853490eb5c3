// A shell command run to its end, with what it printed on standard output.
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted.push_back(c);
  }
  return quoted + "'";
}

// `status` gets the command's wait status (as pclose gives it); it is left
// as it was when the command could not be started.
inline std::string run_command(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int s = pclose(pipe);
  if (status) *status = s;
  return output;
}

}  // namespace testing_support
