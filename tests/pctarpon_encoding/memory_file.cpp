/*
 * Replaces the program's file and ACK calls with the shared memory_files, which a test fills
 * beforehand and inspects afterwards.
 */
#include "tests/pctarpon_encoding/memory_file.h"

#include "pctarpon/files/file_store.h"
#include "pctarpon/protocol/state_machine.h"

namespace pctarpon {

using fixture::memory_files;

// No real file is ever opened here.
FileStore::~FileStore() = default;

int file_read_char(Tarpon&, int number, int& byte) {
  if (number != 2 || memory_files.read_position >= memory_files.input.size()) return -1;
  // Through unsigned char, so that 0xff is read as 255, not -1.
  byte = static_cast<unsigned char>(memory_files.input[memory_files.read_position++]);
  return 0;
}

int file_write_char(Tarpon&, int number, int byte) {
  if (number != 3 || memory_files.writes_allowed == 0) return -1;
  // A negative count is never lowered, so it never runs out; at 0 the byte is refused unstored.
  if (memory_files.writes_allowed > 0) --memory_files.writes_allowed;
  memory_files.output.push_back(static_cast<char>(byte));
  return 0;
}

void send_ack_data(Tarpon&, const char* text) { memory_files.acks.emplace_back(text); }

namespace fixture {
MemoryFiles memory_files;
}

}  // namespace pctarpon
