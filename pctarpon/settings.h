// The one record of command-line settings, negotiated protocol parameters
// and transfer state that every part of the program reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pctarpon {

struct TransferSettings {
  // Set from the command line.
  std::string line_name;  // "COM1" from the line driver's default; -l, upper-cased
  int line_speed = 1200;
  int parity = 0;          // 'e', 'o', 'm', 's', or 0 for none
  int xon_xoff = 1;        // from the line driver's default; -t clears it
  int turnaround = 0;
  int turnaround_char = 17;
  int half_duplex = 0;
  int carrier_required = 0;
  int binary_mode = 1;
  int rename_existing = 1;
  int quiet = 0;
  int show_packets = 0;
  int max_window = 31;
  int action = 0;          // 0, 's', 'v' or 'g'
  char start_input = 0;
  std::string file_spec;   // the single name given to -s, or the generic command of -f
  std::vector<std::string> file_list;  // the names after -s
  int file_count = 0;      // names after -s; -1 when exactly one was given
  std::string alternate_name;
  int display_on = 0;

  // Negotiated protocol parameters.
  int send_max_length = 90;
  int my_max_length = 90;
  int peer_timeout = 7;
  int my_timeout = 10;
  int send_pad_count = 0;
  int my_pad_count = 0;
  char send_pad_char = 0;
  char my_pad_char = 0;
  char send_eol = 13;
  char my_eol = 13;
  char peer_control_prefix = '#';
  char my_control_prefix = '#';
  int binary_prefix = '&';
  int binary_prefixing = 0;
  int repeat_prefix = '~';
  int repeat_prefixing = 0;
  int check_type_offered = 1;
  int check_type_agreed = 3;
  int check_type = 1;
  int my_capabilities = 12;
  int attributes_agreed = 0;
  int windowing_agreed = 0;
  int window_size = 31;
  char send_mark = 1;
  char recv_mark = 1;

  // Transfer state shared by the protocol engine and the transfer screen.
  int packet_number = 0;
  int last_sent_type = 0;
  int received_seq = 0;
  int retry_count = 0;
  int cancel_file = 0;
  int cancel_batch = 0;
  int windowing_active = 0;
  int attribute_phase = 1;
  std::string file_name;   // local name of the file being sent or received
  std::int64_t file_size_value = 0;
  std::string file_date;
  std::int64_t files_done = 0;
  std::int64_t file_chars = 0;
};

}  // namespace pctarpon
