// The transfer dispatcher: what terminal mode calls when the host's DLE
// begins a transfer. It reads the rest of the host's request from the port,
// runs the transfer under the status window and answers whether a transfer
// completed.
//
// Not built yet: until it is, the call reads nothing, says so in the
// terminal area and answers that no transfer completed.
#pragma once

namespace kvlink {

struct Kvlink;

bool start_transfer(Kvlink& k);

}  // namespace kvlink
