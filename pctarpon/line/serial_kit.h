// The serial-port kit under the line driver: interrupt-driven COM1/COM2 with
// receive and transmit rings, receive filter slots with seen flags, transmit
// hold and release, line format, modem status and close, on the emulated
// PC's UART and 8259.
#pragma once

namespace pctarpon {

struct SerialKit {
  // The kit's own state; filled in where the kit is built.
};

}  // namespace pctarpon
