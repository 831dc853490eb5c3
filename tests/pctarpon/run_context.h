// A run of the program on an emulated PC with a simulated clock, its
// console captured into strings and no terminal behind its keyboard.
#pragma once

#include <string>

#include "platform/machine.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

// The code a run ended with, thrown by the test's end of process.
struct ProcessEnded {
  int code;
};

struct RunContext : platform::SimulatedMachine {
  Tarpon t{pc};
  std::string out;
  std::string err;

  RunContext() {
    console.capture(&out, &err);
    t.end_process = [](int code) { throw ProcessEnded{code}; };
  }
};

}  // namespace pctarpon
