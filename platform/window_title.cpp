// Window titles on X11 written as UTF-8 and Latin-1 text properties, past
// SDL's locale-bound conversion (see window_title.hpp).
#include "platform/window_title.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/utf8.hpp"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace folivex::platform {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)

// The text as ISO 8859-1 bytes, or nothing when a character has none.
std::optional<std::string> latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = utf8::next_char(text, i);
        if (c > 0xFF) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

void replace_property(Display* display, ::Window window, Atom property, Atom type, std::string_view bytes) {
    XChangeProperty(display, window, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void write_x11_title(const SDL_SysWMinfo& info, const std::string& text) {
    Display* const display = info.info.x11.display;
    const ::Window window = info.info.x11.window;
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    replace_property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8_string, text);
    if (const auto narrow = latin1(text)) {
        replace_property(display, window, XA_WM_NAME, XA_STRING, *narrow);
    } else {
        replace_property(display, window, XA_WM_NAME, utf8_string, text);
    }
    XSync(display, False);  // other clients see the new title once this returns
}

#endif

}  // namespace

void set_window_title(SDL_Window* window, const std::string& title) {
    const std::string text = utf8::lossy(title);
    SDL_SetWindowTitle(window, text.c_str());
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) write_x11_title(info, text);
#endif
}

}  // namespace folivex::platform
