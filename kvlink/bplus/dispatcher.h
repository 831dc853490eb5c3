// The transfer dispatcher: what terminal mode calls when the host's DLE
// begins a transfer. It reads the rest of the host's first packet, runs the
// + exchange when the host offers B+ parameters, takes the transfer request
// and runs the download or the upload under the status window, and answers
// whether a transfer completed.
#pragma once

namespace kvlink {

class ComPort;
class StatusWindow;
struct Kvlink;
struct LinkState;
struct Settings;

// One run on the program's port, link, status window and settings.
bool start_transfer(Kvlink& k);

// One run of the dispatcher on a transfer context of its own: true when a
// transfer completed. The settings give the transfer path and `noise`.
bool run_transfer(ComPort& port, LinkState& link, StatusWindow& status, const Settings& settings);

}  // namespace kvlink
