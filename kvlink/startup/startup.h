// KVLINK's start-up, from the port setting to the terminal loop, its end,
// and the steps of it that tests run one by one.
#pragma once

namespace kvlink {

struct Kvlink;

// The whole program: port, options, line, screen, then the terminal loop.
// It never returns; the program ends through Kvlink::end.
[[noreturn]] void run_kvlink(Kvlink& k);
// Everything before the terminal loop.
void start_kvlink(Kvlink& k);

// The line parameters as they were on the line before the program: the
// defaults that the options then override.
void read_line_back(Kvlink& k);
// The line as the settings ask: speed and format, XON/XOFF receive flow
// control always, DTR/RTS as well above 4800 bit/s unless modem lines are off,
// then DTR and RTS raised.
void condition_line(Kvlink& k);
// Takes the screen over: saves it, installs exit_handler, clears the
// terminal area, shows the start-up notice, starts the clock and draws the
// bottom line. A terminal too small to show the screen ends the program
// before anything is drawn ("FATAL: ", exit code 1, the port closed).
void init_screen(Kvlink& k);
// Gives back what the program took, once, whichever way it ends after
// init_screen: the clock, the FIFO, the port, the screen, then the banner.
void exit_handler(Kvlink& k);

// The banner written to the console at the end.
extern const char kBanner[];

}  // namespace kvlink
