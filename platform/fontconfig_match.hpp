// One fontconfig query shared by the interface font, the text layer's generic
// families and its per-character fallback: substitute, match, and take the
// file and face index of the best match.
#pragma once

#include <optional>
#include <string>

namespace folivex::platform {

struct FontFile {
    std::string path;
    int index = 0;
};

// The file fontconfig picks for a pattern in its name syntax ("DejaVu Sans",
// "monospace", ...), or for any face holding `needs` when it is not 0.
// Only scalable faces when `scalable_only` is set.
std::optional<FontFile> match_font(const std::string& name_pattern, char32_t needs = 0, bool scalable_only = true);

}  // namespace folivex::platform
