// The program-wide settings and toggles of one run: the port and its line
// parameters, the switches of the options and hot keys, and the transfer path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvlink {

// The longest transfer path kept: the host's own path limit (PATH_MAX less
// its NUL), so that any directory the host can name can be chosen.
constexpr std::size_t kMaxTransferPath = 4095;

struct Settings {
  std::uint8_t port_index = 0;  // row of the port table, 0..9
  std::int32_t speed = 2400;    // replaced by the speed read back from the port
  std::uint8_t parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t data_bits = 8;
  std::uint8_t stop_bits = 1;
  bool half_duplex = false;
  bool modem_lines = true;
  bool drop_dtr_on_exit = false;
  bool exit_on_transfer_end = false;
  bool noise = true;
  bool block_cursor = false;
  bool send_xon_at_start = false;
  bool send_nak_at_start = false;
  std::string transfer_path;  // empty: the current directory
  bool fifo_on = false;       // a 16550A's FIFO was switched on
};

// "None", "Odd", "Even", "Mark", "Space" (and "?" for a value outside 0..4).
const char* parity_name(std::uint8_t parity);

}  // namespace kvlink
