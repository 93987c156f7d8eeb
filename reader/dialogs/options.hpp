// The Options window: text size, magnification, the face of each family, the
// colour theme, a preview and the defaults. It edits a copy of the current
// values each frame; the frame update applies each difference at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/chrome/theme.hpp"

namespace folivex::reader::options {

inline constexpr std::uint8_t CLOSED = 255;

struct OptionsValues {
    std::array<std::string, 4> faces;
    std::uint8_t absolute_sizes = 0;
    std::uint8_t size_step = 2;
    std::uint8_t magnification = 1;
    bool dark = false;
    friend bool operator==(const OptionsValues&, const OptionsValues&) = default;
};

OptionsValues defaults();

// "18 pt" or "144 %" for a size step.
std::string size_text(std::uint8_t step, bool absolute);

// The window's content; `slot` is the family shown, `keep_open` is cleared by "Fermer".
void window(const UiPalette& palette, OptionsValues& values, std::uint8_t& slot,
            const std::vector<std::string>& face_names, bool& keep_open);

}  // namespace folivex::reader::options
