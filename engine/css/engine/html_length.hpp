// HTML lengths in attributes: plain digits (pixels), digits and '%'
// (percent), digits and '*' (relative, where allowed). A length with a unit
// is refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/error.hpp"

namespace folivex::css::engine {

enum class LengthForm : std::uint8_t { None, Pixels, Percent, Relative };

struct HtmlLength {
    std::uint32_t magnitude = 0;
    LengthForm form = LengthForm::None;
    friend bool operator==(const HtmlLength&, const HtmlLength&) = default;
};

inline constexpr folivex::engine::EngineError::Unsupported LENGTH_WITH_UNIT{
    "FUN_10021c40", "a length with a unit in an HTML attribute (only digits with an optional % or * are read)"};

folivex::engine::EngineResult<HtmlLength> html_length(std::string_view value, bool allow_relative);

}  // namespace folivex::css::engine
