#include "kvlink/bplus/dispatcher.h"

#include "kvlink/startup/kvlink.h"

namespace kvlink {

bool start_transfer(Kvlink& k) {
  k.toolkit.text.text_attribute = k.terminal.attribute;
  k.toolkit.text.write("\r\n[KVLINK: the host asked for a transfer; transfers are not built yet]\r\n");
  return false;
}

}  // namespace kvlink
