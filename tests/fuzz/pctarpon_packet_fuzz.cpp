// The packet reader on arbitrary line bytes: it gives a type letter with a
// data field that fits, 'Q' or 'T', and never reads or writes outside its
// buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/memory_line.h"
#include "platform/pc.h"
#include "platform/uart.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/tarpon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  platform::SimulatedClock clock;
  platform::Console console;
  std::string out;
  std::string err;
  console.capture(&out, &err);
  platform::Keyboard keyboard;
  platform::Pc pc(clock, console, keyboard);
  platform::MemoryLine line;
  platform::Uart uart(pc.pic(), 4, 0, line, platform::UartType::k16550A, false);
  pc.attach(uart, 0x3F8, 8);

  // The first byte chooses the settings: check type, parity, windowing, -d.
  pctarpon::Tarpon t(pc);
  pctarpon::TransferSettings& s = t.transfer_settings;
  s.check_type = 1 + data[0] % 3;
  s.parity = (data[0] & 0x04) ? 'e' : 0;
  s.windowing_active = (data[0] >> 3) & 1;
  s.show_packets = (data[0] >> 4) & 1;
  s.display_on = 1;
  s.line_speed = 9600;
  s.peer_timeout = 1;
  if (pctarpon::line_open(t, "COM1") != 0 || pctarpon::line_condition(t, 9600, 1) != 0) std::abort();
  line.send(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  int length = -1;
  int sequence = -1;
  char* field = t.packets.data_field;
  const int type = pctarpon::read_packet(t, length, sequence, field);
  if (type != 'Q' && type != 'T') {
    if (type < 0 || type > 255) std::abort();
    if (length < 0 || length >= pctarpon::PacketBuffers::kDataFieldSize) std::abort();
    if (field[length] != '\0') std::abort();
  }
  return 0;
}
