#pragma once
// Whether a program's window is open on the desktop, found by its X11
// window class (the class part of WM_CLASS, compared without regard to
// letter case as window class names are).

#include <string_view>

namespace lh::patchfetch {

// True when a window of `window_class` exists on the display named by
// DISPLAY. Walks the whole window tree, because window managers reparent
// program windows into their own frames. No display (unset, or no server
// behind it) means no such window.
bool window_of_class_exists(std::string_view window_class);

// The same search on a named display (":99"); an empty name uses DISPLAY.
bool window_of_class_exists(std::string_view window_class, const char* display);

}  // namespace lh::patchfetch
