// Stand-ins for the engine calls the control keys make: each is recorded,
// with the cancel flags it sees where they matter.
#include "engine_calls.h"

#include "pctarpon/command_line.h"
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/tarpon.h"

namespace pctarpon {

std::vector<std::string> engine_calls;

namespace {
std::string flags(const Tarpon& t) {
  const TransferSettings& s = t.transfer_settings;
  return " f" + std::to_string(s.cancel_file) + " b" + std::to_string(s.cancel_batch);
}
}  // namespace

void send_error_packet(Tarpon&, const char* text) { engine_calls.push_back(std::string("E:") + text); }
void resend_last_packet(Tarpon&) { engine_calls.push_back("resend"); }
// As the real ones: the sending close forgets the file's name, and the
// receiving close deletes a cancelled file under it.
void close_send_file(Tarpon& t) {
  engine_calls.push_back("close_send" + flags(t));
}
void close_receive_file(Tarpon& t) {
  engine_calls.push_back("close_receive" + flags(t));
}

void exit_program(Tarpon& t, int code) {
  engine_calls.push_back("exit " + std::to_string(code));
  t.end_process(code);
  std::abort();
}

FileStore::~FileStore() = default;

}  // namespace pctarpon
