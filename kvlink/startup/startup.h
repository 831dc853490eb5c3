// KVLINK's start-up, from the port setting to the terminal loop, and the
// steps of it that tests run one by one.
#pragma once

namespace kvlink {

struct Kvlink;

// The line parameters as they were on the line before the program: the
// defaults that the options then override.
void read_line_back(Kvlink& k);
// The line as the settings ask: speed and format, XON/XOFF receive flow
// control always, DTR/RTS as well above 4800 bit/s unless modem lines are off,
// then DTR and RTS raised.
void condition_line(Kvlink& k);

}  // namespace kvlink
