// The transfer form of any name, as a received file header may bring it:
// never empty, never a path (no separator, no drive), never a dot-name, no
// wildcard or control character, at most one dot, and the same again when
// it is converted a second time, so that the name a file is sent under is
// the name it is stored under. Stored as a received file is (upper case,
// in the directory the user chose), it names an entry of that directory
// itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_files.h"
#include "pctarpon/files/file_store.h"
#include "pctarpon/protocol/file_packets.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace pctarpon;
  // A received name is a decoded field cut to its buffer; a local name is
  // shorter. NULs are kept: the conversion must not trust there are none.
  if (size >= FilePackets::kReceivedNameSize) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string form = name_to_transfer_form(name);

  require(!form.empty() && form.find_first_not_of(' ') != std::string::npos, "a name, not blanks");
  require(form.size() <= kMaxTransferName, "a name that fits");
  require(form.find_first_of("\\/:") == std::string::npos, "no separator, no drive");
  require(form[0] != '.', "no dot-name");
  require(form.find_first_of("*?~") == std::string::npos, "no wildcard, no tilde");
  for (const char c : form) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7F, "no control character");
    require(!(c >= 'a' && c <= 'z'), "upper case");
  }
  require(form.find('.') == form.rfind('.'), "at most one dot");
  require(name_to_transfer_form(form) == form, "the same name again");

  const std::string directory = fuzz::scratch_directory().string() + "/";
  const std::string path = platform::dos::host_path(directory + name_to_upper(form));
  require(path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
              path.find('/', directory.size()) == std::string::npos,
          "an entry of the directory itself");
  return 0;
}
