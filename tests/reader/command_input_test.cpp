// The commands a frame's input asks for, without a window: shortcuts in the
// order pressed, other keys left in the input, and zoom gestures adding up
// across frames to one text-size step, their factors in one frame combined.
#include "reader/command_input.hpp"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "tests/support/headless_window.hpp"
#include "tests/support/input_events.hpp"

namespace {

using folivex::platform::InputEvent;
using folivex::reader::CommandInput;
using folivex::reader::chrome::Command;
using folivex::reader::chrome::CommandState;
using folivex::testsupport::key;

InputEvent zoom(float factor) {
    InputEvent e;
    e.kind = InputEvent::Kind::Zoom;
    e.zoom = factor;
    return e;
}

TEST(CommandInput, ShortcutsInTheirOrderAndOtherKeysLeft) {
    folivex::testsupport::HeadlessFrame frame;
    frame.input = {key(SDL_SCANCODE_T, folivex::platform::MOD_CTRL | folivex::platform::MOD_SHIFT, SDLK_t),
                   key(SDL_SCANCODE_A, 0, SDLK_a), key(SDL_SCANCODE_O, folivex::platform::MOD_CTRL, SDLK_o)};
    CommandInput input;
    EXPECT_EQ(input.take_shortcuts(frame, false, CommandState{}),
              (std::vector<Command>{Command::ToggleTheme, Command::Open}));
    EXPECT_TRUE(frame.input[0].consumed);
    EXPECT_FALSE(frame.input[1].consumed);
    EXPECT_TRUE(frame.input[2].consumed);
}

TEST(CommandInput, ZoomGesturesStepTheTextSizeOnceTheyPassTenPercent) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> frames;  // the factors of each frame
        std::vector<Command> steps;              // what each frame gives
    };
    const auto N = Command::None, L = Command::TextLarger, S = Command::TextSmaller;
    const Case cases[] = {
        {"1.05 a frame: larger in the third", {{1.05f}, {1.05f}, {1.05f}}, {N, N, L}},
        {"a step starts the count again", {{1.2f}, {1.05f}, {1.05f}}, {L, N, N}},
        {"smaller", {{0.95f}, {0.9f}}, {N, S}},
        {"one frame's factors combine", {{1.2f, 0.8f}, {1.2f, 1.0f}}, {N, L}},
        {"no factor, or none that is positive", {{}, {0.0f}, {-2.0f}}, {N, N, N}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandInput input;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            folivex::testsupport::HeadlessFrame frame;
            for (const float f : c.frames[i]) frame.input.push_back(zoom(f));
            EXPECT_EQ(input.take_zoom(frame), c.steps[i]) << "frame " << i;
            for (const auto& e : frame.input) EXPECT_TRUE(e.consumed);
        }
    }
}

}  // namespace
