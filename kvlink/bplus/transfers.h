// Moving one file: the download (with the file-exists choice, resume and
// the keep-or-erase question) and the upload, each run on the dispatcher's
// transfer context once the transfer request has been accepted and the
// local name formed. Neither acknowledges the request: the first packet or
// acknowledgement each sends answers it.
#pragma once

#include <cstdint>
#include <string>

namespace kvlink {

class TransferContext;

// The local file of a transfer: `name` as the user sees it (field 1, the
// questions), `path` as the file services open it. For a name the host gave,
// `path` is where it was checked to lie; after a rename both are the name
// the user typed.
struct LocalFile {
  std::string name;
  std::string path;
};

// True once the host's closing packet has come and the file is closed. A
// rename at the file-exists choice changes `file`.
bool run_download(TransferContext& t, LocalFile& file);
// True once the closing packet and everything before it are acknowledged.
bool run_upload(TransferContext& t, const LocalFile& file);

// The stopwatch's whole seconds into `elapsed` (field 16) and, from the
// first whole second on, the rates for the Port characters and data bytes
// counted so far (fields 13, 14, 21). False while no second has passed.
bool show_rates(TransferContext& t, std::int32_t port_chars, std::int32_t data_bytes);
// `time_left` (field 15) for what remains, at the data rate.
void show_time_left(TransferContext& t, std::int32_t remaining);

}  // namespace kvlink
