// The window's title as window managers show it. SDL writes the X11 title
// through the C library's locale, which a program that never calls
// setlocale has as "C": the UTF-8 name then reaches neither property right.
// Here both properties are written from the UTF-8 text whatever the locale.
#pragma once

#include <string>

struct SDL_Window;

namespace folivex::platform {

// Sets the title of `window` (UTF-8; invalid bytes show as U+FFFD). On X11
// _NET_WM_NAME gets the UTF-8 text and WM_NAME a Latin-1 STRING when every
// character has one, else the UTF-8 text too (as UTF8_STRING), which every
// current window manager and xprop read.
void set_window_title(SDL_Window* window, const std::string& title);

}  // namespace folivex::platform
