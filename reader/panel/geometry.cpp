// The side panel's width rules.
#include "reader/panel/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace folivex::reader::panel {

namespace {

// A maximum below this is the window's doing, not the panel's own limit.
constexpr float WINDOW_LIMITED_BELOW = PANEL_MAX_WIDTH - 0.5f;

}  // namespace

float panel_max_width(float content_width) {
    const float room = std::max(READING_ROOM, READING_SHARE * content_width);
    return std::min(PANEL_MAX_WIDTH, std::max(PANEL_MIN_WIDTH, content_width - room));
}

bool panel_folds(float content_width) { return content_width - READING_SHARE * content_width < PANEL_MIN_WIDTH; }

float PanelGeometry::begin(float content_width, std::uint16_t settings_width) {
    const float most = panel_max_width(content_width);
    const float wanted = remembered_.value_or(static_cast<float>(settings_width));
    // NaN from a broken drag falls back to the settings.
    const float width =
        std::clamp(std::isnan(wanted) ? static_cast<float>(settings_width) : wanted, PANEL_MIN_WIDTH, most);
    remembered_ = width;
    return width;
}

bool PanelGeometry::drag_to(float width, float content_width) {
    if (std::isnan(width)) return false;
    const float to = std::clamp(width, PANEL_MIN_WIDTH, panel_max_width(content_width));
    if (remembered_ == to) return false;
    remembered_ = to;
    return true;
}

PanelGeometry::Outcome PanelGeometry::end(float content_width, float shown, std::uint16_t settings_width) {
    Outcome out;
    const float most = panel_max_width(content_width);
    const bool window_imposed = most < WINDOW_LIMITED_BELOW && shown >= most - 0.5f;
    if (window_imposed) {
        at_limit_ = true;
        return out;
    }
    if (std::exchange(at_limit_, false)) {
        // The window no longer holds the panel at its limit: the width the
        // user chose comes back (as far as the window lets it), and nothing
        // is written in this frame.
        remembered_ = static_cast<float>(settings_width);
        out.repaint = true;
        return out;
    }
    if (shown >= PANEL_MIN_WIDTH - 0.5f) {
        const auto v = static_cast<std::uint16_t>(std::clamp(std::round(shown), 0.0f, 65535.0f));
        if (v != settings_width) out.store = v;
    }
    return out;
}

}  // namespace folivex::reader::panel
