// The tools' fault generator, under the name the line model and the
// benchmarks know it by.
#pragma once

#include "tools/common/fault_rng.h"

namespace nullmodem {

using tools::FaultRng;

}  // namespace nullmodem
