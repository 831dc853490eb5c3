// The serial-port kit under the line driver: interrupt-driven COM1/COM2 with
// receive and transmit rings, receive filter slots with seen flags, transmit
// hold and release, line format, modem status and close, on the emulated
// PC's UART and 8259.
//
// Every operation takes the port index first and gives a negative result
// when that port is not open. The rings and the filter flags are shared with
// the kit's interrupt handler; the operations change them only with
// interrupts off.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace pctarpon {

struct Tarpon;

// Results of the kit's operations (0 or more is success).
enum KitResult : int {
  kit_ok = 0,
  kit_transmit_full = -1,  // the transmit ring is full and cannot drain
  kit_receive_empty = -2,  // nothing received
  kit_bad_port = -3,       // no such port, or the port is not open
  kit_already_open = -4,
  kit_no_uart = -5,
  kit_bad_capacity = -6,
  kit_bad_format = -7,  // speed, parity, data or stop bits the kit does not do
  kit_bad_slot = -8,
};

// What a receive filter slot does with its byte.
enum KitFilterAction : int {
  filter_off = 0,
  filter_drop = 1,
  filter_remember_and_drop = 2,  // the slot's seen flag is set, the byte discarded
  filter_remember_and_keep = 3,  // the flag is set and the byte queued
  filter_clear = 4,              // only resets the seen flag
};

// Parity codes of the line format.
enum KitParity : int {
  kit_parity_none = 0,
  kit_parity_odd = 1,
  kit_parity_even = 2,
  kit_parity_mark = 3,
  kit_parity_space = 4,
};

// Modem-control bits for opening a port.
inline constexpr int kit_dtr = 0x01;
inline constexpr int kit_rts = 0x02;

// Which rings a flush empties.
inline constexpr int kit_flush_receive = 0x01;
inline constexpr int kit_flush_transmit = 0x02;

// Bits of the status word.
inline constexpr int kit_status_receive_empty = 0x01;
inline constexpr int kit_status_receive_full = 0x02;
inline constexpr int kit_status_transmit_empty = 0x04;
inline constexpr int kit_status_transmit_full = 0x08;
inline constexpr int kit_status_transmit_held = 0x10;
inline constexpr int kit_status_bytes_lost = 0x20;   // a byte found the receive ring full
inline constexpr int kit_status_line_error = 0x40;   // overrun, parity, framing or break seen

inline constexpr int kit_port_count = 2;
inline constexpr int kit_filter_slots = 3;
inline constexpr int kit_max_capacity = 32000;

struct KitRing {
  std::uint8_t* buffer = nullptr;
  int capacity = 0;
  int next_in = 0;
  int next_out = 0;
  int count = 0;
};

struct KitFilterSlot {
  int byte = 0;
  int action = filter_off;
  bool seen = false;
};

struct KitPort {
  bool open = false;
  platform::Pc* pc = nullptr;  // for the interrupt handler
  std::uint16_t base = 0;
  int irq = 0;
  std::uint8_t vector = 0;
  platform::InterruptVector previous_vector;  // given back at close
  KitRing receive;
  KitRing transmit;
  KitFilterSlot filters[kit_filter_slots];
  std::uint8_t interrupts_enabled = 0;  // the UART's interrupt enable while not held
  bool transmit_held = false;
  int last_sent = -1;  // the last byte handed to the UART since the open, -1 before any
  long received_count = 0;
  bool bytes_lost = false;
  bool line_error = false;
};

struct SerialKit {
  KitPort ports[kit_port_count];
  bool console_break_off = false;  // switched off at the first open attempt
};

int kit_open_port(Tarpon& t, int port, int modem_control, bool out2, std::uint8_t* receive_ring,
                  int receive_capacity, std::uint8_t* transmit_ring, int transmit_capacity);
int kit_close_port(Tarpon& t, int port);
int kit_set_dtr(Tarpon& t, int port, bool on);
int kit_set_rts(Tarpon& t, int port, bool on);
int kit_enable_interrupts(Tarpon& t, int port, bool receive, bool transmit);
int kit_clear_receive_count(Tarpon& t, int port);
int kit_flush(Tarpon& t, int port, int which);
int kit_set_line_format(Tarpon& t, int port, long speed, int parity, int stop_bits, int data_bits);
int kit_set_filter(Tarpon& t, int port, int slot, int byte, int action);
int kit_filter_seen(Tarpon& t, int port, int slot);
int kit_hold_transmit(Tarpon& t, int port);
int kit_release_transmit(Tarpon& t, int port);
int kit_put_byte(Tarpon& t, int port, int byte);
int kit_put_block(Tarpon& t, int port, const std::uint8_t* bytes, int count);
int kit_take_byte(Tarpon& t, int port);
int kit_status(Tarpon& t, int port);
// Empties the transmit ring but for the rest of the piece already on its
// way: the bytes up to and including the first `end_byte` still queued,
// unless the last byte handed to the UART ended a piece (or none was handed).
// The number of bytes kept.
int kit_cut_transmit(Tarpon& t, int port, int end_byte);
int kit_modem_status(Tarpon& t, int port);

}  // namespace pctarpon
