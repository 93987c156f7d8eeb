// Shortcuts and zoom gestures taken out of a frame's input.
#include "reader/command_input.hpp"

#include <cmath>

namespace folivex::reader {

using chrome::Command;
using chrome::CommandState;
using chrome::ShortcutContext;
using chrome::take_shortcut;

// Collects commands in event order. An event for which the matcher returns false is consumed, so
// later readers that check the flag skip it.
std::vector<Command> CommandInput::take_shortcuts(platform::Frame& frame, bool focused, const CommandState& state) {
    std::vector<Command> pending;
    ShortcutContext context{focused, state, pending};
    for (auto& event : frame.events())
        if (!event.consumed && !take_shortcut(context, event)) frame.consume(event);
    return pending;
}

Command CommandInput::take_zoom(platform::Frame& frame) {
    float factor = 1.0f;
    for (auto& event : frame.events())
        if (event.kind == platform::InputEvent::Kind::Zoom && !event.consumed) {
            factor *= event.zoom;
            frame.consume(event);
        }
    // Written negated so that NaN is turned away along with zero and negatives, which have no
    // usable logarithm.
    if (!(factor > 0) || factor == 1.0f) return Command::None;
    zoom_accumulator_ += std::log(factor);
    Command c = Command::None;
    // Logarithms make successive factors add: two frames of 1.06 give 0.058 + 0.058 = 0.117, one
    // step larger.
    if (zoom_accumulator_ >= 0.1f)
        c = Command::TextLarger;
    else if (zoom_accumulator_ <= -0.1f)
        c = Command::TextSmaller;
    if (c != Command::None) zoom_accumulator_ = 0;
    return c;
}

}  // namespace folivex::reader
