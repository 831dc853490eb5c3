/*
 * Maps a numeric result code to a fixed English text by searching one constant table from the top.
 * The lookup keeps no state and leaves a layer's `port_error` alone; the caller passes the code
 * in. Texts are handed out as views of string literals, which live as long as the program, so
 * nobody has to copy or free them.
 */
#include "kvlink/port/port_errors.h"

namespace kvlink {

namespace {

// One row of the lookup. The rows may stand in whatever order, but each code should have one row:
// with duplicates the upper one would win.
struct CodeText {
  std::uint16_t code;
  std::string_view text;
};

// The table covers a family of result codes
// wider than this layer; the texts are kept as they have always read.
constexpr CodeText kTexts[] = {
    {0, "Success"},
    {1900, "Failed to open file"},
    {1901, "Failed to read file"},
    {1902, "File already exists"},
    {1903, "Failed to write file"},
    {1904, "Disk full"},
    {2900, "Insufficient memory"},
    {2901, "Xmodem init failed"},
    {2902, "Xmodem init was canceled on request"},
    {2903, "Exceeded max number of block retries"},
    {2904, "Cancel requested"},
    {2905, "Timeout waiting for response"},
    {2906, "Error (from modem or protocol)"},
    {2907, "Duplicate block received"},
    {2908, "Wrong block number received"},
    {2909, "Directory not found in Ymodem transmit"},
    {2910, "No matching files in Ymodem transmit"},
    {2911, "Can't open port, no slots available"},
    {2912, "UART receiver overrun"},
    {2913, "UART receiver parity error"},
    {2914, "UART receiver framing error"},
    {8900, "Out-of-range port number"},
    {8901, "General out-of-range error"},
    {8902, "Port not open"},
    {8903, "Transmit buffer overflow"},
    {8904, "Bad baud rate specified (must be 110 < Baud < 11520)"},
    {8905, "Invalid argument"},
    {8906, "Block shorter than requested"},
    {8907, "Buffer full during receive"},
    {8908, "Int14 transmit failed"},
    {8909, "Int14 recieved failed"},
    {8910, "Operation only allowed on buffered ports"},
    {8911, "Failed to open or write to the trace file"},
    {8912, "No device unit installed"},
    {8913, "Failed to open or write to the event file"},
    {8914, "Couldn't find a uart at this address"},
    {9900, "Get failed (buffer is empty)"},
    {9901, "Timed out waiting for operation"},
    {9902, "Received string is shorter than requested"},
    {9903, "Received string longer than 255 characters"},
    {9904, "End of transmitted file"},
    {9905, "Initial protocol handshake in progress"},
    {9906, "Incoming file was renamed"},
    {9907, "Ymodem header has bad file size"},
    {9908, "Ymodem header has bad date/time"},
    {9909, "Unexpected char during protocol"},
    {9910, "Incorrect CRC or checksum received"},
    {9911, "Unexpected char in modem result string"},
    {9912, "Modem response - CONNECT"},
    {9913, "Modem response - RING"},
    {9914, "Modem response - NO CARRIER"},
    {9915, "Modem response - CONNECT 1200"},
    {9916, "Modem response - NO DIALTONE"},
    {9917, "Modem response - BUSY"},
    {9918, "Modem response - NO ANSWER"},
    {9919, "Modem response - CONNECT 600"},
    {9920, "Modem response - CONNECT 2400"},
};

}  // namespace

// Compares row by row: 0 matches the first row at once, while 8903 passes the 1900 and 2900 groups
// and ends at "Transmit buffer overflow".
std::string_view error_text(std::uint16_t code) {
  for (const CodeText& entry : kTexts)
    if (entry.code == code) return entry.text;
  // Reached for a code such as 1, which equals no row, so the caller has something to print even
  // then.
  return "Unknown error code";
}

}  // namespace kvlink
