// The packet reader on arbitrary line bytes: it gives a type letter with a
// data field that fits, 'Q' or 'T', and never reads or writes outside its
// buffers. The bytes arrive at COM1's UART over an in-memory line, on the
// simulated clock, so every time-out is reached at once and the same input
// reads the same way every time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/memory_line.h"
#include "platform/uart.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/protocol/packets.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pctarpon/run_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  if (size < 1) return 0;
  pctarpon::RunContext run;
  platform::MemoryLine line;
  platform::Uart uart(run.pc.pic(), 4, 0, line, platform::UartType::k16550A, false);
  run.pc.attach(uart, 0x3F8, 8);
  pctarpon::Tarpon& t = run.t;

  // The first byte chooses the settings: check type, parity (character by
  // character reads with a quiet limit), windowing (no flush after the
  // packet), -d (the packet shown), -t (the turnaround character ends it).
  pctarpon::TransferSettings& s = t.transfer_settings;
  s.check_type = 1 + data[0] % 3;
  s.parity = (data[0] & 0x04) ? 'e' : 0;
  s.windowing_active = (data[0] >> 3) & 1;
  s.show_packets = (data[0] >> 4) & 1;
  if ((data[0] >> 5) & 1) {
    s.turnaround = 1;
    s.turnaround_char = 17;
  }
  s.display_on = 1;
  s.line_speed = 9600;
  s.peer_timeout = 1;
  require(pctarpon::line_open(t, "COM1") == 0 && pctarpon::line_condition(t, 9600, 1) == 0,
          "COM1 opens");
  line.send(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  int length = -1;
  int sequence = -1;
  char* field = t.packets.data_field;
  const int type = pctarpon::read_packet(t, length, sequence, field);
  if (type != 'Q' && type != 'T') {
    require(type >= 0 && type <= 255, "a type byte");
    require(length >= 0 && length < pctarpon::PacketBuffers::kDataFieldSize, "a data field that fits");
    require(field[length] == '\0', "the field ends at its length");
    require(sequence >= -32 && sequence <= 223, "a sequence from one byte");
  }
  return 0;
}
