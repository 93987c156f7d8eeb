// The commands a frame's input asks for, taken out of the input before any
// panel sees it: the keyboard shortcuts (as the shortcut matcher decides,
// a text field with the focus keeping its keys) and the zoom gestures (a
// pinch, Ctrl+wheel), whose factors add up across frames until they pass
// ±10 % and then step the text size once. The application runs the
// commands in the order given.
#pragma once

#include <vector>

#include "platform/app_framework.hpp"
#include "reader/chrome/commands.hpp"

namespace folivex::reader {

class CommandInput {
public:
    // The shortcuts' commands; `focused` when a text field holds the
    // keyboard, `state` the snapshot availability is decided on.
    std::vector<chrome::Command> take_shortcuts(platform::Frame& frame, bool focused, const chrome::CommandState& state);
    // TextLarger or TextSmaller once the gestures' factors passed ±10 %, else None.
    chrome::Command take_zoom(platform::Frame& frame);

private:
    // The natural logarithm of the factors not yet turned into a step.
    float zoom_accumulator_ = 0;
};

}  // namespace folivex::reader
