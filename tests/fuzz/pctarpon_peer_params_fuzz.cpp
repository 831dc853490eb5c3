// The other side's parameter field, as its Send-Init or the ACK of ours
// brings it: whatever it holds, the negotiated settings stay in range and
// the prefixes they turn on can be told apart. Under those settings a file
// (the rest of the input) is then sent through the real file store and the
// encoder, and decoded back into a received file, which must come back
// unchanged: a peer that encodes as this side does loses nothing, whatever
// it negotiated. The first byte picks this side's own settings.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pctarpon/files/file_store.h"
#include "pctarpon/protocol/encoding.h"
#include "pctarpon/protocol/negotiation.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pctarpon/run_context.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace pctarpon;
  if (size < 1) return 0;
  RunContext run;
  Tarpon& t = run.t;
  TransferSettings& s = t.transfer_settings;
  s.parity = data[0] & 1 ? 'e' : 0;
  s.binary_mode = data[0] & 2 ? 1 : 0;
  s.binary_prefixing = data[0] & 4 ? 1 : 0;  // as an earlier exchange may leave it
  s.max_window = (data[0] >> 3) & 31;

  // Exactly as long as the field, so that any read past it is caught.
  const std::string text = fuzz::field_of(data, size, 1, PacketBuffers::kDataFieldSize - 1);
  const std::vector<char> field(text.c_str(), text.c_str() + text.size() + 1);
  take_peer_params(t, field.data());
  s.check_type = s.check_type_agreed;  // as the exchange ends

  require(s.send_max_length >= 10 && s.send_max_length <= 90, "MAXL 10..90");
  require(s.peer_timeout >= 1 && s.peer_timeout <= 94, "TIME 1..94");
  require(s.send_pad_count >= 0 && s.send_pad_count <= 94, "NPAD 0..94");
  require(s.send_eol >= 2 && s.send_eol <= 31, "EOL 2..31");
  require(s.check_type >= 1 && s.check_type <= 3 && s.check_type_offered == s.check_type,
          "a block check 1..3");
  require(s.window_size >= 0 && s.window_size <= s.max_window, "a window within -m");
  require(!s.windowing_agreed || s.window_size > 0, "windowing only with a window");
  const int control = static_cast<unsigned char>(s.my_control_prefix);
  const int peer_control = static_cast<unsigned char>(s.peer_control_prefix);
  require(!s.binary_prefixing || (s.binary_prefix != control && s.binary_prefix != peer_control),
          "an 8th-bit prefix apart from the control prefixes");
  require(!s.repeat_prefixing || (s.repeat_prefix != control && s.repeat_prefix != peer_control &&
                                  !(s.binary_prefixing && s.repeat_prefix == s.binary_prefix)),
          "a repeat prefix apart from the other prefixes");

  // The file: every byte of the input after the first, NULs included. A
  // text-mode read drops carriage returns, so those are not expected back.
  const std::string sent_path = (fuzz::scratch_directory() / "sent").string();
  const std::string received_path = (fuzz::scratch_directory() / "received").string();
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  std::ofstream(sent_path, std::ios::binary | std::ios::trunc) << file;
  if (!s.binary_mode) std::erase(file, '\r');

  // A peer of this kind decodes with this side's control prefix.
  s.peer_control_prefix = s.my_control_prefix;
  require(zopeni(t, input_file, sent_path) == 1, "the file to send opens");
  require(zopeno(t, output_file, received_path) == 1, "the received file opens");
  t.encoder.lookahead = Encoder::kNewSource;
  const int limit = data_field_limit(t);
  for (std::size_t packets = 0;; ++packets) {
    require(packets <= file.size() + 1, "every field carries something");
    const int n = fill_data_field(t, limit);
    if (n == 0) break;
    require(n + s.check_type + 2 <= s.send_max_length, "a packet within the other side's MAXL");
    require(decode_data(t, t.packets.data_field, write_to_file) == 0, "the field decodes");
  }
  require(file_close(t, input_file) == 1 && file_close(t, output_file) == 1, "both files close");
  require(read_all(received_path) == file, "the file comes back unchanged");
  return 0;
}
