// Framed, titled windows that save what they cover and give it back, and
// the toolkit as one object: the screen and its text window.
#pragma once

#include <memory>
#include <string_view>

#include "kvlink/startup/colors.h"
#include "kvlink/toolkit/screen.h"

namespace kvlink::toolkit {

// The screen with its text window, as one run of the program has it.
struct Toolkit {
  Toolkit(platform::Pc& pc, platform::Video& video, platform::Display* display)
      : screen(pc, video, display), text(screen) {}
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  Screen screen;
  TextWindow text;
};

// What a window covers and what it changed: the screen's cells under it,
// the cursor, the text attribute and the text window before it.
struct SavedWindow {
  SavedRectangle contents;
  CursorState cursor;
  std::uint8_t text_attribute = 0x07;
  Rectangle previous_window;
  Rectangle place;
};

// Saves the rectangle from (left, top) to (right, bottom), makes it the text
// window and draws it blank in `colors` entry 25 with a frame of double
// horizontal and single vertical lines in entry 27 and `title` centred over
// the top edge (cut to the inner width). None when there is no memory for it.
std::unique_ptr<SavedWindow> open_window(Toolkit& t, int left, int top, int right, int bottom,
                                         const ColorTable& colors, std::string_view title);
// Puts back what the window covered, the text window, the cursor and the
// attribute, and releases the record. Nothing for none.
void close_window(Toolkit& t, std::unique_ptr<SavedWindow> window);

}  // namespace kvlink::toolkit
