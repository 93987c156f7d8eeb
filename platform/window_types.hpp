// The plain types the parts of the window pass one another: which renderer
// draws, a screenshot of the frame, and the input events of a frame with
// their modifier groups. The framework (app), the input translation and the
// renderers all use them, none of them through another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace folivex::platform {

enum class Renderer : std::uint8_t { Gpu, OpenGl };

// Modifier groups of a key event (the SDL KMOD_* bits of both sides). An
// event's `modifiers` holds whole groups only: either side of Ctrl sets both
// Ctrl bits, and the lock keys (Num Lock, Caps Lock) are left out.
inline constexpr std::uint16_t MOD_SHIFT = 0x0003;
inline constexpr std::uint16_t MOD_CTRL = 0x00C0;
inline constexpr std::uint16_t MOD_ALT = 0x0300;
inline constexpr std::uint16_t MOD_GUI = 0x0C00;

// One input event of the frame, gathered before the widgets see them. The
// update takes events out through `Frame::consume` (or `take_key_presses`);
// consumed events no longer reach the widgets of this frame.
struct InputEvent {
    enum class Kind : std::uint8_t { Key, Text, Copy, Zoom, DroppedFile, PointerButton, PointerMove, Wheel };
    Kind kind = Kind::Key;
    // Key: SDL scancode, pressed flag, repeat flag, modifier groups (MOD_*).
    // Copy: the key press that asked for the copy (Ctrl+C, Ctrl+Insert or the
    // Copy key); it is not also reported as a Key event.
    int scancode = 0;
    // Key, Copy: the key code of the keyboard layout (SDL keycode), which
    // shortcuts match on, so that a layout's own "-" or "," key works.
    std::int32_t key = 0;
    bool pressed = false;
    bool repeat = false;
    std::uint16_t modifiers = 0;
    // Zoom: a factor (>1 larger) from Ctrl+wheel or a pinch; such a wheel
    // turn is not also a Wheel event. Wheel: dx, dy in lines (dy > 0: away
    // from the user). PointerMove: position dx, dy in points.
    // PointerButton: `scancode` holds the button (1 left, 2 middle, 3 right).
    float zoom = 1.0f, dx = 0.0f, dy = 0.0f;
    // Text: UTF-8 text typed; DroppedFile: the path.
    std::string text;
    bool consumed = false;
    // PointerButton, PointerMove: synthesised from a touch of the screen.
    bool touch = false;
};

// A press (or auto-repeat) of `scancode` with exactly the modifier groups
// `modifiers` (0: none), not consumed yet.
inline bool is_key_press(const InputEvent& event, int scancode, std::uint16_t modifiers = 0) {
    return event.kind == InputEvent::Kind::Key && event.pressed && !event.consumed && event.scancode == scancode &&
           event.modifiers == modifiers;
}

// An RGBA capture of the window's framebuffer (or a region of it).
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, top row first
};

}  // namespace folivex::platform
