// SDL events to the frame's input list: copy requests in place of their key
// presses, letters by the layout's letter, modifier groups, zoom from
// Ctrl+wheel, and pointer input dropped in screenshot runs.
#include "platform/input.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace folivex::platform {
namespace {

// Feeds hand-built SDL events to input::translate and checks the InputEvents it appends to a
// caller-owned vector, with no window or event loop. Its second argument scales pixel positions to
// points, and the third drops pointer input as screenshot runs need. The helper below fills just
// the keyboard fields and zeroes the rest. Key tests compare kind, scancode and modifiers, while
// the wheel test also depends on SDL's global modifier state, which it must set and clear itself.
SDL_Event key(SDL_Scancode sc, SDL_Keycode sym, std::uint16_t mod, bool down = true, bool repeat = false) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    ev.key.repeat = repeat;
    return ev;
}

TEST(Input, KeyEvents) {
    using K = InputEvent::Kind;
    struct Case {
        const char* what;
        SDL_Event ev;
        K kind;
        int number;
        std::uint16_t modifiers;
    };
    // Expected modifiers are the MOD_ groups, not SDL's KMOD_ bits: left and right Ctrl both
    // become MOD_CTRL, and Num Lock with Caps Lock becomes 0.
    const Case cases[] = {
        {"plain escape", key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0), K::Key, SDL_SCANCODE_ESCAPE, 0},
        {"lock keys are no modifiers", key(SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_NUM | KMOD_CAPS), K::Key,
         SDL_SCANCODE_DOWN, 0},
        {"right ctrl is ctrl", key(SDL_SCANCODE_F, SDLK_f, KMOD_RCTRL), K::Key, SDL_SCANCODE_F, MOD_CTRL},
        {"ctrl+c is a copy", key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), K::Copy, SDL_SCANCODE_C, MOD_CTRL},
        {"ctrl+insert is a copy", key(SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_LCTRL), K::Copy, SDL_SCANCODE_INSERT,
         MOD_CTRL},
        {"the copy key is a copy", key(SDL_SCANCODE_COPY, SDLK_COPY, 0), K::Copy, SDL_SCANCODE_COPY, 0},
        {"ctrl+shift+c is no copy", key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL | KMOD_LSHIFT), K::Key, SDL_SCANCODE_C,
         MOD_CTRL | MOD_SHIFT},
        {"release of ctrl+c is a key", key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, false), K::Key, SDL_SCANCODE_C,
         MOD_CTRL},
        // On AZERTY the key in the QWERTY A position types 'q'.
        {"letters follow the layout", key(SDL_SCANCODE_A, SDLK_q, 0), K::Key, SDL_SCANCODE_Q, 0},
        {"other keys stay physical", key(SDL_SCANCODE_1, SDLK_AMPERSAND, 0), K::Key, SDL_SCANCODE_1, 0},
    };
    for (const Case& c : cases) {
        // A fresh vector for each case, since translate appends; the size check must stop the test
        // before out[0] is read from an empty one.
        std::vector<InputEvent> out;
        ASSERT_TRUE(input::translate(c.ev, 1.0f, true, out)) << c.what;
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].kind, c.kind) << c.what;
        EXPECT_EQ(out[0].scancode, c.number) << c.what;
        // Exact equality, so a stray extra modifier fails as surely as a missing one.
        EXPECT_EQ(out[0].modifiers, c.modifiers) << c.what;
    }
}

TEST(Input, KeyPressHelperMatchesExactModifiersAndSkipsConsumed) {
    std::vector<InputEvent> out;
    // The three calls share one vector, so the indices below follow call order: a repeated press,
    // a press with Shift, a release.
    input::translate(key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, true, true), 1.0f, false, out);
    input::translate(key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LSHIFT), 1.0f, false, out);
    input::translate(key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, false), 1.0f, false, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].repeat);
    EXPECT_TRUE(is_key_press(out[0], SDL_SCANCODE_PAGEDOWN));  // repeats count as presses
    EXPECT_FALSE(is_key_press(out[1], SDL_SCANCODE_PAGEDOWN));
    EXPECT_TRUE(is_key_press(out[1], SDL_SCANCODE_PAGEDOWN, MOD_SHIFT));
    EXPECT_FALSE(is_key_press(out[2], SDL_SCANCODE_PAGEDOWN));  // a release
    // Consuming marks the event in place instead of erasing it, so the same out[0] that matched
    // above must now be refused.
    out[0].consumed = true;
    EXPECT_FALSE(is_key_press(out[0], SDL_SCANCODE_PAGEDOWN));
}

TEST(Input, WheelZoomAndPointer) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1.0f;
    std::vector<InputEvent> out;
    // A wheel event has no modifier field, so Ctrl has to come from SDL's global state. It is
    // reset before the second call, which would otherwise give another zoom.
    SDL_SetModState(KMOD_LCTRL);
    input::translate(wheel, 1.0f, false, out);
    SDL_SetModState(KMOD_NONE);
    input::translate(wheel, 1.0f, false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, InputEvent::Kind::Zoom);
    // The zoom is a factor, so its logarithm is compared: one notch multiplies by e^0.25, about
    // 1.284.
    EXPECT_NEAR(std::log(out[0].zoom), 0.25f, 1e-5f);  // one notch: one text-size step
    EXPECT_EQ(out[1].kind, InputEvent::Kind::Wheel);
    EXPECT_EQ(out[1].dy, 1.0f);

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100;
    motion.motion.y = 40;
    out.clear();
    // The scale is points per pixel: 100 × 0.5 = 50 and 40 × 0.5 = 20. Motion events carry the
    // position in dx and dy.
    input::translate(motion, 0.5f, false, out);  // two pixels per point
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dx, 50.0f);
    EXPECT_EQ(out[0].dy, 20.0f);
}

TEST(Input, ScreenshotRunsDropPointerInputOnly) {
    std::vector<SDL_Event> events(6);
    events[0].type = SDL_MOUSEMOTION;
    events[1].type = SDL_MOUSEBUTTONDOWN;
    events[1].button.button = SDL_BUTTON_LEFT;
    events[2].type = SDL_MOUSEWHEEL;
    events[3].type = SDL_FINGERDOWN;
    events[4].type = SDL_MULTIGESTURE;
    events[4].mgesture.dDist = 0.1f;
    events[5] = key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0);
    std::vector<InputEvent> out;
    // Dropped pointer events still return true, so the result doesn't tell whether anything was
    // appended; the size check after the loop does.
    for (const SDL_Event& ev : events) EXPECT_TRUE(input::translate(ev, 1.0f, true, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, InputEvent::Kind::Key);

    SDL_Event window{};
    window.type = SDL_WINDOWEVENT;
    // A window event is not input at all, so here the result is false.
    EXPECT_FALSE(input::translate(window, 1.0f, true, out));
}

}  // namespace
}  // namespace folivex::platform
