// Terminal mode: what the host sends is shown in the terminal area, what the
// user types goes to the host, and the host's ENQ and DLE hand the line to
// the transfer engine.
#pragma once

#include <cstdint>

namespace kvlink {

class ComPort;
struct Kvlink;

// Runs terminal_poll for ever; the program ends from a hot key, after a
// transfer or by a signal.
[[noreturn]] void terminal_loop(Kvlink& k);
// One pass: at most one typed key (a character goes to the host, and is
// shown too in half duplex; an extended key is a hot key), then at most one
// byte from the host. Never waits.
void terminal_poll(Kvlink& k);
// A byte from the host: ENQ goes to the engine, DLE starts a transfer,
// anything else is shown.
void handle_received_byte(Kvlink& k, std::uint8_t byte);
// A byte shown in the terminal area (host text and local echo).
void show_char(Kvlink& k, std::uint8_t byte);
// The answer to ESC I: the identification text, ",", the decimal sum of
// all bytes before it, CR.
void send_identification(ComPort& port);

}  // namespace kvlink
