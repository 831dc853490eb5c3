// The PC's character set (code page 437): what each of its 256 characters
// looks like, as Unicode, for drawing on a UTF-8 terminal, and back again for
// keys typed as UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The Unicode character a code page 437 character shows. 0x00 shows as a
// blank and 0xFF (the no-break space) as a blank too; the control codes
// 0x01..0x1F and 0x7F show their PC glyphs (0x01 a face, 0x0E a note).
char32_t unicode_of_cp437(std::uint8_t character);
// The same as UTF-8 bytes (one to three).
std::string_view utf8_of_cp437(std::uint8_t character);

// The code page 437 character a typed Unicode character stands for, or -1
// when it has none. Below 0x80 a character is itself (a typed Ctrl-A is the
// control code 1, not the face glyph); above, it is the character 0x80..0xFF
// that shows it (é is 0x82, ½ is 0xAB, ═ is 0xCD). The glyphs of the control
// codes (☺, ♫, ...) are not typed characters and have none.
int cp437_of_unicode(char32_t code_point);

}  // namespace platform
