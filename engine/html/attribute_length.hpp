// HTML lengths in attributes: plain digits (pixels), digits and '%'
// (percent), digits and '*' (relative, where allowed), and otherwise what
// HTML's rules for dimension values read ("22px" is 22 pixels, "1.5" is 1);
// a value they cannot read ("auto", "-5") is no length, and the attribute
// has no effect, as in a browser.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/error.hpp"

namespace folivex::html {

enum class LengthForm : std::uint8_t { None, Pixels, Percent, Relative };

struct HtmlLength {
    std::uint32_t magnitude = 0;
    LengthForm form = LengthForm::None;
    friend bool operator==(const HtmlLength&, const HtmlLength&) = default;
};

// Never fails; the result type stays open for lengths a later version may
// refuse.
folivex::engine::EngineResult<HtmlLength> html_length(std::string_view value, bool allow_relative);

}  // namespace folivex::html
