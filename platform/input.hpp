// Input of one frame: SDL events turned into our own event list, and that
// list handed to ImGui's legacy key/mouse state, with a way to withdraw an
// event the application consumed after the frame began.
#pragma once

#include <SDL.h>

#include <array>
#include <vector>

#include "platform/window_types.hpp"

namespace folivex::platform::input {

// The key number of a key event: letters by the letter the current layout
// types (Ctrl+Z is the key labelled Z on an AZERTY keyboard too), every
// other key by its physical scancode.
int key_number(const SDL_Keysym& keysym);

// The modifier groups (MOD_*) of an SDL modifier state.
std::uint16_t modifier_groups(std::uint16_t sdl_mod);

// Converts one SDL event and appends what it means for the application.
// `points_per_coordinate` converts window coordinates to points. Returns
// false for events that are not input. With `strip_pointer` the pointer,
// wheel and touch events are dropped.
bool translate(const SDL_Event& event, float points_per_coordinate, bool strip_pointer, std::vector<InputEvent>& out);

// ImGui's view of the keyboard and mouse, fed once per frame before
// ImGui::NewFrame. A key or button pressed and released within one frame
// stays down for that frame and is released in the next, so ImGui sees the
// press; keys whose press the application consumed stay hidden until their
// release.
class ImGuiFeeder {
public:
    void install_key_map();
    // Applies this frame's events (consumed ones skipped). Returns true when
    // a release was held back, so another frame is needed.
    bool feed(const std::vector<InputEvent>& events);
    // Withdraws a consumed event from the frame that has begun.
    void withdraw(const InputEvent& event, const std::vector<InputEvent>& all);

private:
    std::array<bool, 512> suppressed_{};
    std::vector<int> pending_key_releases_;
    std::array<bool, 5> pending_button_release_{};
    std::array<bool, 5> buttons_{};
};

}  // namespace folivex::platform::input
