// Every colour KVLINK shows comes from one table of 31 colour pairs, kept in
// the program file as a patchable area that an outside configuration tool
// finds by its marker: a length byte (21), the 21-character marker text, and
// the 31 pairs with no gap. The program reads the pairs from that very area
// each time it needs one, so a patched file shows the patched colours.
//
// This area is the one program-wide datum of KVLINK: it belongs to the
// program file, not to a run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvlink {

// Two PC text attributes (background in the high nibble, foreground in the
// low nibble, bit 7 blink): one for colour displays, one for monochrome ones.
struct ColorPair {
  std::uint8_t color;
  std::uint8_t mono;

  std::uint8_t choose(bool monochrome) const { return monochrome ? mono : color; }
};

constexpr int kColorEntries = 31;
constexpr std::size_t kColorMarkerLength = 21;

struct ColorArea {
  std::uint8_t length;  // kColorMarkerLength
  char marker[kColorMarkerLength];
  ColorPair pairs[kColorEntries];
};
static_assert(sizeof(ColorArea) == 1 + kColorMarkerLength + 2 * kColorEntries,
              "the area has no padding");

// The entries the screens use.
namespace color {
constexpr int kTerminalText = 0;
constexpr int kEditor = 1;
constexpr int kBottomLine = 3;  // also the clock, the start-up notice, the Alt-F prompt
constexpr int kEditorSelected = 7;
constexpr int kEditorMark = 10;
constexpr int kWindowBody = 25;   // the framed windows' body, the status window's labels
constexpr int kWindowValue = 26;  // the status window's values, the help window's key names
constexpr int kWindowFrame = 27;  // the frames and their titles
}  // namespace color

// The colour table as it stands in the program file: read through this view
// only, entry by entry, at the time of use.
class ColorTable {
 public:
  // Entry 0..30 as the area holds it now; an entry outside the table gives
  // the plain 0x07 pair.
  ColorPair operator[](int entry) const;
  // The area's bytes (for tests that look at the layout).
  static const volatile ColorArea& area();
};

}  // namespace kvlink
