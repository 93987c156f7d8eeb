// Storage for text runs built in code: a decoded page keeps its runs' texts
// and properties in its arena, a test's hand-built run points here instead.
// Kept for the whole test process.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "format/read/page.hpp"

namespace folivex::testsupport {

inline std::string_view kept_text(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text));
}

inline const read::props::RunProperties* kept_properties(const read::props::RunProperties& properties) {
    static std::deque<read::props::RunProperties> kept;
    return &kept.emplace_back(properties);
}

}  // namespace folivex::testsupport
