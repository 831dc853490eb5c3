#include "kvlink/startup/kvlink.h"

#include <cstdlib>

namespace kvlink {

void Kvlink::end(int code) {
  end_process(code);
  std::abort();  // end_process must not return
}

void Kvlink::default_end_process(int code) { std::exit(code); }

}  // namespace kvlink
