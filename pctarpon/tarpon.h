// One run of the program: every single-instance piece of state the parts
// share, owned by the program's entry and handed to every operation. Tests
// build one around an emulated PC of their own.
#pragma once

#include "pctarpon/files/file_store.h"
#include "pctarpon/line/line_driver.h"
#include "pctarpon/line/serial_kit.h"
#include "pctarpon/line/timers.h"
#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/file_packets.h"
#include "pctarpon/protocol/packets.h"
#include "pctarpon/protocol/state_machine.h"
#include "pctarpon/protocol/windows.h"
#include "pctarpon/screen/screen.h"
#include "pctarpon/settings.h"

namespace platform {
class Pc;
}

namespace pctarpon {

struct Tarpon {
  explicit Tarpon(platform::Pc& emulated_pc) : pc(emulated_pc) {}
  Tarpon(const Tarpon&) = delete;
  Tarpon& operator=(const Tarpon&) = delete;

  platform::Pc& pc;
  // Ends the process; tests replace it to catch the exit code.
  void (*end_process)(int code) = default_end_process;  // must not return

  TransferSettings transfer_settings;
  ClockTimer timer;            // the one program-wide timer
  TransferScreen transfer_screen;
  FileStore file_store;
  SerialKit kit;
  LineDriver line;
  PacketBuffers packets;
  Encoder encoder;
  Window window;
  FilePackets file_packets;
  ProtocolMachine machine;

  [[noreturn]] static void default_end_process(int code);
};

}  // namespace pctarpon
