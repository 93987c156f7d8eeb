// SDL events to InputEvents, and InputEvents to ImGui 1.86's io state.
#include "platform/input.hpp"

#include <imgui.h>

#include <cfloat>
#include <cmath>

namespace folivex::platform::input {

namespace {
// One notch of Ctrl+wheel changes the zoom by e^0.25, about 28 %.
constexpr float ZOOM_PER_NOTCH = 0.25f;
// A pinch distance change of 0.05 zooms by e^0.2, about 22 %; the opposite change undoes it
// exactly, since the exponents cancel.
constexpr float ZOOM_PER_PINCH = 4.0f;

// Guards every index into the 512-entry key tables. Zero is SDL's unknown scancode and is refused
// too.
bool valid_key(int k) { return k > 0 && k < 512; }
}  // namespace

int key_number(const SDL_Keysym& keysym) {
    // Both letter ranges are contiguous and in alphabetical order, so the offset carries over:
    // SDLK_c is 2 past SDLK_a and gives SDL_SCANCODE_C.
    if (keysym.sym >= SDLK_a && keysym.sym <= SDLK_z) return SDL_SCANCODE_A + (keysym.sym - SDLK_a);
    return keysym.scancode;
}

// Each KMOD mask covers the left and right key, so either one sets the group. Caps Lock and Num
// Lock are dropped, which lets translate compare modifiers for equality even with a lock on.
std::uint16_t modifier_groups(std::uint16_t m) {
    std::uint16_t out = 0;
    if (m & KMOD_SHIFT) out |= MOD_SHIFT;
    if (m & KMOD_CTRL) out |= MOD_CTRL;
    if (m & KMOD_ALT) out |= MOD_ALT;
    if (m & KMOD_GUI) out |= MOD_GUI;
    return out;
}

// The result says whether the event was input, not whether something was appended: stripped
// pointer events, raw finger events and a zero pinch return true with `out` unchanged.
bool translate(const SDL_Event& ev, float ppc, bool strip_pointer, std::vector<InputEvent>& out) {
    using K = InputEvent::Kind;
    switch (ev.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            InputEvent e;
            e.kind = K::Key;
            e.scancode = key_number(ev.key.keysym);
            e.key = ev.key.keysym.sym;
            e.pressed = ev.type == SDL_KEYDOWN;
            e.repeat = ev.key.repeat != 0;
            e.modifiers = modifier_groups(ev.key.keysym.mod);
            // A copy request replaces the key press that made it.
            bool copy =
                e.pressed &&
                ((e.modifiers == MOD_CTRL && (e.scancode == SDL_SCANCODE_C || e.scancode == SDL_SCANCODE_INSERT)) ||
                 (e.scancode == SDL_SCANCODE_COPY && e.modifiers == 0));
            // Modifiers must match exactly, so Ctrl+Shift+C stays a Key event. The release also
            // stays a Key; feed handles both kinds alike, so the key still goes up.
            if (copy) e.kind = K::Copy;
            out.push_back(std::move(e));
            return true;
        }
        case SDL_TEXTINPUT: {
            InputEvent e;
            e.kind = K::Text;
            e.text = ev.text.text;
            out.push_back(std::move(e));
            return true;
        }
        case SDL_DROPFILE: {
            if (ev.drop.file) {
                InputEvent e;
                e.kind = K::DroppedFile;
                e.text = ev.drop.file;
                out.push_back(std::move(e));
            }
            return true;
        }
        case SDL_MOUSEMOTION: {
            if (strip_pointer) return true;
            InputEvent e;
            e.kind = K::PointerMove;
            // For pointer events dx and dy hold the absolute position in points, not a movement;
            // only for wheel events are they amounts.
            e.dx = static_cast<float>(ev.motion.x) * ppc;
            e.dy = static_cast<float>(ev.motion.y) * ppc;
            // SDL marks the mouse events it synthesises from touches with this device id.
            e.touch = ev.motion.which == SDL_TOUCH_MOUSEID;
            out.push_back(std::move(e));
            return true;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (strip_pointer) return true;
            InputEvent e;
            e.kind = K::PointerButton;
            // For pointer buttons this field holds the SDL button number, which feed maps to
            // ImGui's order.
            e.scancode = ev.button.button;
            e.pressed = ev.type == SDL_MOUSEBUTTONDOWN;
            e.dx = static_cast<float>(ev.button.x) * ppc;
            e.dy = static_cast<float>(ev.button.y) * ppc;
            // SDL's button events carry no modifiers, so the keyboard state at translation time is
            // used. The wheel below does the same.
            e.modifiers = modifier_groups(static_cast<std::uint16_t>(SDL_GetModState()));
            e.touch = ev.button.which == SDL_TOUCH_MOUSEID;
            out.push_back(std::move(e));
            return true;
        }
        case SDL_MOUSEWHEEL: {
            if (strip_pointer) return true;
            float dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
            // A flipped wheel reports both axes negated; undoing that gives the same sign for the
            // same direction on every setup.
            if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            std::uint16_t mods = modifier_groups(static_cast<std::uint16_t>(SDL_GetModState()));
            if (mods & MOD_CTRL) {
                InputEvent e;
                e.kind = K::Zoom;
                // One notch up gives about 1.284 and one down about 0.779, whose product is 1, so
                // equal turns back and forth restore the zoom. The horizontal amount is ignored.
                e.zoom = std::exp(dy * ZOOM_PER_NOTCH);
                e.modifiers = mods;
                out.push_back(std::move(e));
            } else {
                InputEvent e;
                e.kind = K::Wheel;
                e.dx = dx;
                e.dy = dy;
                e.modifiers = mods;
                out.push_back(std::move(e));
            }
            return true;
        }
        case SDL_MULTIGESTURE: {
            if (strip_pointer) return true;
            // A gesture without a distance change, such as a pure rotation, would only give a zoom
            // factor of 1.
            if (ev.mgesture.dDist != 0.0f) {
                InputEvent e;
                e.kind = K::Zoom;
                e.zoom = std::exp(ev.mgesture.dDist * ZOOM_PER_PINCH);
                out.push_back(std::move(e));
            }
            return true;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
            // Touches also arrive as synthesised mouse events.
            return true;
        default:
            return false;
    }
}

// Tells ImGui which KeysDown index stands for each of its keys. The indexes must be the numbers
// key_number produces, because feed stores key states under them. Needs a current ImGui context.
void ImGuiFeeder::install_key_map() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

// Works in a fixed order: releases held back last time, then the new events, then the button copy,
// the suppressed keys and the modifiers. Later steps override earlier ones.
bool ImGuiFeeder::feed(const std::vector<InputEvent>& events) {
    using K = InputEvent::Kind;
    ImGuiIO& io = ImGui::GetIO();
    // Done before the new events, so that a key pressed again in this batch ends up down.
    for (int k : pending_key_releases_) io.KeysDown[k] = false;
    pending_key_releases_.clear();
    for (int b = 0; b < 5; ++b) {
        if (pending_button_release_[b]) buttons_[b] = false;
        pending_button_release_[b] = false;
    }
    // Marks what went down in this batch, to tell a release that must wait from one that can take
    // effect at once.
    std::array<bool, 512> down_now{};
    std::array<bool, 5> button_down_now{};
    for (const InputEvent& e : events) {
        if (e.consumed) continue;
        switch (e.kind) {
            case K::Key:
            case K::Copy:
                if (!valid_key(e.scancode)) break;
                if (e.pressed) {
                    io.KeysDown[e.scancode] = true;
                    down_now[e.scancode] = true;
                } else {
                    // The physical release ends the suppression, so the next press reaches ImGui
                    // again.
                    suppressed_[e.scancode] = false;
                    if (down_now[e.scancode]) {
                        // With press and release in one batch, the key stays down for this frame,
                        // feed returns true, and the next call clears it. Clearing it now would
                        // hide the press, as ImGui only samples the state once per frame.
                        pending_key_releases_.push_back(e.scancode);
                    } else {
                        io.KeysDown[e.scancode] = false;
                    }
                }
                break;
            case K::Text:
                io.AddInputCharactersUTF8(e.text.c_str());
                break;
            case K::PointerMove:
                io.MousePos = ImVec2(e.dx, e.dy);
                break;
            case K::PointerButton: {
                // SDL counts left, middle, right from 1, while ImGui counts left, right, middle
                // from 0; middle is therefore 2 here and right 1. Unknown buttons are ignored.
                int b = e.scancode == SDL_BUTTON_LEFT     ? 0
                        : e.scancode == SDL_BUTTON_RIGHT  ? 1
                        : e.scancode == SDL_BUTTON_MIDDLE ? 2
                        : e.scancode == SDL_BUTTON_X1     ? 3
                        : e.scancode == SDL_BUTTON_X2     ? 4
                                                          : -1;
                if (b < 0) break;
                // The button event's own position is used, so the click lands where it happened
                // even without a preceding move.
                io.MousePos = ImVec2(e.dx, e.dy);
                if (e.pressed) {
                    buttons_[b] = true;
                    button_down_now[b] = true;
                } else if (button_down_now[b]) {
                    pending_button_release_[b] = true;
                } else {
                    buttons_[b] = false;
                }
                break;
            }
            case K::Wheel:
                // Added up, because one frame can bring several wheel events.
                io.MouseWheel += e.dy;
                io.MouseWheelH += e.dx;
                break;
            case K::Zoom:
            case K::DroppedFile:
                break;
        }
    }
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = buttons_[b];
    for (int k = 0; k < 512; ++k) {
        // Runs after the events because key repeats arrive as presses and would set a suppressed
        // key down again.
        if (suppressed_[k]) io.KeysDown[k] = false;
    }
    // Modifiers come from SDL's current state rather than from the events, so consumed or
    // suppressed key events can't leave one stuck.
    SDL_Keymod mod = SDL_GetModState();
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
    // Without another frame a held-back release would wait for the next input, and ImGui would see
    // the key or button as still down.
    bool pending = !pending_key_releases_.empty();
    for (bool p : pending_button_release_) pending = pending || p;
    return pending;
}

// Meant for after the frame has begun, when ImGui has already sampled its input; hence it edits
// the derived state as well as the raw state.
void ImGuiFeeder::withdraw(const InputEvent& e, const std::vector<InputEvent>& all) {
    ImGuiIO& io = ImGui::GetIO();
    switch (e.kind) {
        case InputEvent::Kind::Key:
        case InputEvent::Kind::Copy:
            // Only presses are withdrawn; a release can stay, since it merely leaves the key up.
            if (!valid_key(e.scancode) || !e.pressed) break;
            suppressed_[e.scancode] = true;
            io.KeysDown[e.scancode] = false;
            // ImGui treats a duration of 0 as just pressed and a negative one as up. NewFrame has
            // already computed these, so clearing KeysDown alone would still let widgets see the
            // press.
            io.KeysDownDuration[e.scancode] = -1.0f;
            io.KeysDownDurationPrev[e.scancode] = -1.0f;
            std::erase(pending_key_releases_, e.scancode);
            break;
        case InputEvent::Kind::Text:
            // The queue holds only this frame's characters: rebuild it from
            // the text events still standing.
            io.InputQueueCharacters.resize(0);
            // `e` is recognised by its address, so it should be an element of `all` itself: a copy
            // not yet marked consumed would have its text added back.
            for (const InputEvent& t : all) {
                if (t.kind == InputEvent::Kind::Text && !t.consumed && &t != &e) {
                    io.AddInputCharactersUTF8(t.text.c_str());
                }
            }
            break;
        default:
            // Pointer input is acted on when the frame begins; the raw-input
            // hook is the place to remove it.
            break;
    }
}

}  // namespace folivex::platform::input
