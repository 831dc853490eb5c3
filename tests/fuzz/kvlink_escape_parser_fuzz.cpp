// The escape parser on arbitrary host bytes: whatever arrives, every count
// and parameter stays within its bounds, the cursor is only ever moved to a
// place inside the terminal area, and the area keeps the width of its mode.
#include <cstddef>
#include <cstdint>

#include "kvlink/terminal/escape_parser.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/terminal_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  using namespace kvlink;
  testing::TerminalGrid grid;
  TerminalState state;
  // The first byte says whether BEL rings; the rest comes from the host.
  const bool noise = size > 0 && (data[0] & 1);
  for (std::size_t i = 1; i < size; ++i) {
    show_char(state, grid, grid, noise, data[i]);
    require(state.esc_state <= esc::kInNumber, "a known parser state");
    require(state.param_count >= 1 && state.param_count <= kMaxParameters, "1 to 5 parameters");
    for (const ParameterText& text : state.parameter_texts)
      require(text.length <= kMaxParameterDigits, "at most 5 digits a parameter");
    require(state.term_columns == grid.columns(), "the area as wide as its mode");
    const TerminalCursor c = grid.cursor();
    require(c.column >= 1 && c.column <= state.term_columns && c.row >= 1 && c.row <= state.term_rows,
            "the cursor inside the area");
    require(grid.bad_moves.empty(), "no cursor move outside the area");
    require(noise || grid.bells == 0, "silent without noise");
  }
  return 0;
}
