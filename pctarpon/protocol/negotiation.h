// The Send-Init parameter exchange.
#pragma once

namespace pctarpon {

struct Tarpon;

int build_init_params(Tarpon& t, char* buffer);
void take_peer_params(Tarpon& t, const char* field);
void answer_send_init(Tarpon& t, const char* field);

}  // namespace pctarpon
