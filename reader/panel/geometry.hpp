// The side panel's width: the limits the window sets on it, the drag of its
// right edge, and when the width goes back to the settings. The panel never
// leaves the text less than 60 % of the window: a narrow window holds it
// narrower, keeping the width the user chose for when the window widens
// again, and a window too narrow even for its smallest width folds it away.
#pragma once

#include <cstdint>
#include <optional>

namespace folivex::reader::panel {

inline constexpr float PANEL_MIN_WIDTH = 200, PANEL_MAX_WIDTH = 520;
// Room the reading area keeps beside the panel: 320 px, and never less
// than 60 % of the content area.
inline constexpr float READING_ROOM = 320, READING_SHARE = 0.6f;

// The widest the panel may be in a content area `content_width` wide:
// min(520, max(200, min(W − 320, 40 % of W))).
float panel_max_width(float content_width);

// Whether a content area `content_width` wide is too narrow for the panel at
// its smallest width beside 60 % of text: the panel then folds away, its
// shown flag left as it is.
bool panel_folds(float content_width);

// The panel's width between frames, as a resizable toolkit window keeps it:
// the remembered width (the settings' until the panel is first shown or
// dragged), cut to the limits of each frame, and the at-limit flag.
class PanelGeometry {
public:
    // The width to show in this frame: the remembered width within 200 and
    // the maximum; what the limits cut off is forgotten.
    float begin(float content_width, std::uint16_t settings_width);

    // The edge was dragged: the panel is now `width` wide, within the
    // limits of a content area `content_width` wide. True when that moved it.
    bool drag_to(float width, float content_width);

    struct Outcome {
        std::optional<std::uint16_t> store;  // the new settings width
        bool repaint = false;                // the remembered width was given back
    };
    // After the panel was shown `shown` wide: sets the at-limit flag, gives
    // the settings width back to a panel whose window no longer holds it at
    // its limit, and tells which width to store.
    Outcome end(float content_width, float shown, std::uint16_t settings_width);

    bool at_limit() const { return at_limit_; }
    std::optional<float> remembered() const { return remembered_; }

private:
    std::optional<float> remembered_;
    bool at_limit_ = false;
};

}  // namespace folivex::reader::panel
