// The program's only path to the serial line: COM1 or COM2 through the
// serial-port kit, with time-limited reads, packet-line reads, the XON/XOFF
// output hold and the carrier test.
#pragma once

#include <cstdint>
#include <cstring>

namespace pctarpon {

struct Tarpon;

// What the program starts with before any option changes it.
inline constexpr char kDefaultLineName[] = "COM1";
inline constexpr int kDefaultXonXoff = 1;

struct LineDriver {
  static constexpr int kBufferSize = 4000;
  static constexpr int kRingCapacity = 3998;  // the kit is told two bytes less
  int port_index = -1;                         // -1 while the line is closed
  std::uint8_t receive_buffer[kBufferSize]{};
  std::uint8_t transmit_buffer[kBufferSize]{};
};

int line_open(Tarpon& t, const char* name);
// The port index the driver gives a line name (COM1 0, COM2 1), or -1.
inline int line_port_index(const char* name) {
  if (std::strcmp(name, "COM1") == 0) return 0;
  if (std::strcmp(name, "COM2") == 0) return 1;
  return -1;
}
void line_close(Tarpon& t);
int line_condition(Tarpon& t, int speed, int flow_control);
int line_check_speed(Tarpon& t, int speed);
int line_write(Tarpon& t, const std::uint8_t* buffer, int count);
int line_write_char(Tarpon& t, int byte);
int line_read_char(Tarpon& t, int timeout_seconds);
int line_read_packet(Tarpon& t, std::uint8_t* buffer, int max_count, int timeout_seconds,
                     int end_of_line);
int line_flush_input(Tarpon& t);
void line_discard_output(Tarpon& t);
// Drops what is queued for the line and has not started: a packet already
// partly on its way still goes out to its `end_of_line`, so that the other
// side reads it whole and then whatever is sent next.
void line_abandon_output(Tarpon& t, int end_of_line);
int line_input_ready(Tarpon& t);
int line_read_waiting(Tarpon& t);
int line_has_input(Tarpon& t);
void line_flow_wait(Tarpon& t);
int line_carrier_ok(Tarpon& t);

}  // namespace pctarpon
