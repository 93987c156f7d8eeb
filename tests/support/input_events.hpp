// Input events as the platform layer makes them, for the tests that hand
// them to the reader's frames or to its shortcut matcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/app_framework.hpp"

namespace folivex::testsupport {

// A key event: pressed or released, with the modifier groups (MOD_*) held
// and the key the layout gives it.
inline platform::InputEvent key(int scancode, std::uint16_t modifiers = 0, std::int32_t keycode = 0,
                                bool pressed = true) {
    platform::InputEvent e;
    e.kind = platform::InputEvent::Kind::Key;
    e.scancode = scancode;
    e.key = keycode;
    e.modifiers = modifiers;
    e.pressed = pressed;
    return e;
}
inline platform::InputEvent typed_text(std::string typed) {
    platform::InputEvent e;
    e.kind = platform::InputEvent::Kind::Text;
    e.text = std::move(typed);
    return e;
}
// The pointer moved to (x, y), in points.
inline platform::InputEvent pointer_move(float x, float y) {
    platform::InputEvent e;
    e.kind = platform::InputEvent::Kind::PointerMove;
    e.dx = x;
    e.dy = y;
    return e;
}
// Button `which` (SDL_BUTTON_*) pressed or released at (x, y).
inline platform::InputEvent pointer_button(int which, bool pressed, float x, float y) {
    platform::InputEvent e;
    e.kind = platform::InputEvent::Kind::PointerButton;
    e.scancode = which;
    e.pressed = pressed;
    e.dx = x;
    e.dy = y;
    return e;
}
inline platform::InputEvent dropped_file(const std::filesystem::path& path) {
    platform::InputEvent e;
    e.kind = platform::InputEvent::Kind::DroppedFile;
    e.text = path.native();
    return e;
}

}  // namespace folivex::testsupport
