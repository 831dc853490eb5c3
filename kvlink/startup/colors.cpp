#include "kvlink/startup/colors.h"

namespace kvlink {

namespace {

// Volatile, so that every read goes to the bytes in the file's image rather
// than to a value the compiler folded into the code; `used`, so that no
// linker step drops or merges it.
__attribute__((used)) const volatile ColorArea color_area = {
    kColorMarkerLength,
    {'W', 'i', 'n', 'C', 'o', 'l', 'o', 'r', 's', ' ', 'C', 'o', 'n', 'f', 'i', 'g', ' ', 'A', 'r',
     'e', 'a'},
    {
        {0x07, 0x07},  //  0 terminal text
        {0x0F, 0x0F},  //  1 line editor
        {0x13, 0x07},  //  2
        {0x1F, 0x70},  //  3 bottom line, clock, notices, the path prompt
        {0x08, 0x07},  //  4
        {0x2F, 0x70},  //  5
        {0x31, 0x07},  //  6
        {0x31, 0x07},  //  7 line editor
        {0x38, 0x07},  //  8
        {0x3E, 0x0F},  //  9
        {0x3E, 0x70},  // 10 line editor
        {0x38, 0x07},  // 11
        {0x07, 0x07},  // 12
        {0x0F, 0x07},  // 13
        {0x13, 0x07},  // 14
        {0x31, 0x0F},  // 15
        {0x4F, 0x70},  // 16
        {0x13, 0x0F},  // 17
        {0x2F, 0x70},  // 18
        {0x18, 0x07},  // 19
        {0x2F, 0x70},  // 20
        {0x18, 0x01},  // 21
        {0x1E, 0x0F},  // 22
        {0x13, 0x0F},  // 23
        {0x1F, 0x70},  // 24
        {0x1B, 0x07},  // 25 window body and labels
        {0x1E, 0x0F},  // 26 values, key names of the help window
        {0x1A, 0x70},  // 27 window frames and titles
        {0x13, 0x09},  // 28
        {0x2F, 0x70},  // 29
        {0x4F, 0x70},  // 30
    },
};

}  // namespace

ColorPair ColorTable::operator[](int entry) const {
  if (entry < 0 || entry >= kColorEntries) return {0x07, 0x07};
  const volatile ColorPair& pair = color_area.pairs[entry];
  return {pair.color, pair.mono};
}

const volatile ColorArea& ColorTable::area() { return color_area; }

}  // namespace kvlink
