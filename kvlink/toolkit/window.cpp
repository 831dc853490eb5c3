/*
 * Opens a framed window by recording the screen state it will change, then drawing over it, and
 * closes it by putting that record back. Each record holds the state just before its own window,
 * so overlapping windows must be closed in the reverse order of opening.
 */
#include "kvlink/toolkit/window.h"

#include <new>
#include <string>

namespace kvlink::toolkit {

namespace {

constexpr char kTopLeft = '\xD5', kTopRight = '\xB8', kBottomLeft = '\xD4', kBottomRight = '\xBE';
constexpr char kHorizontal = '\xCD', kVertical = '\xB3';

}  // namespace

std::unique_ptr<SavedWindow> open_window(Toolkit& t, int left, int top, int right, int bottom,
                                         const ColorTable& colors, std::string_view title) {
  Screen& screen = t.screen;
  // The smallest window is 2 by 2 cells; there `inner` is 0 and the title is cut to nothing.
  if (right - left < 1 || bottom - top < 1) return nullptr;  // no room for a frame
  std::unique_ptr<SavedWindow> w(new (std::nothrow) SavedWindow);
  if (!w) return nullptr;
  const Rectangle place{left, top, right, bottom};
  try {
    // Saving comes before any drawing or change to `t`, so running out of memory leaves the screen
    // and text window as they were.
    w->contents = screen.save_rectangle(place);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  w->cursor = screen.cursor();
  w->text_attribute = t.text.text_attribute;
  w->previous_window = t.text.window();
  w->place = place;

  t.text.set_window(place);
  const std::uint8_t body = screen.attribute_of(colors[color::kWindowBody]);
  const std::uint8_t frame = screen.attribute_of(colors[color::kWindowFrame]);
  const int width = right - left + 1;
  const int inner = width - 2;
  for (int row = top; row <= bottom; ++row) screen.write_string(left, row, std::string(width, ' '), body);
  screen.write_string(left, top, kTopLeft + std::string(inner, kHorizontal) + kTopRight, frame);
  screen.write_string(left, bottom, kBottomLeft + std::string(inner, kHorizontal) + kBottomRight, frame);
  for (int row = top + 1; row < bottom; ++row) {
    screen.write_string(left, row, std::string(1, kVertical), frame);
    screen.write_string(right, row, std::string(1, kVertical), frame);
  }
  if (title.size() > static_cast<std::size_t>(inner)) title = title.substr(0, static_cast<std::size_t>(inner));
  // With left 10, inner 20 and a 6-character title the start is 10 + 7 + 1 = 18, leaving 7 frame
  // cells on each side.
  const int start = left + (inner - static_cast<int>(title.size())) / 2 + 1;
  screen.write_string(start, top, title, frame);
  return w;
}

void close_window(Toolkit& t, std::unique_ptr<SavedWindow> window) {
  if (!window) return;
  t.screen.restore_rectangle(window->contents);
  t.text.set_window(window->previous_window);
  t.screen.set_cursor_state(window->cursor);
  t.text.text_attribute = window->text_attribute;
}

}  // namespace kvlink::toolkit
