// Storage for text runs and blocks built in code: a decoded page keeps its
// runs' texts and properties in its store, a test's hand-built run or block
// points here instead.
// Kept for the whole test process.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "format/read/page/page.hpp"

namespace folivex::testsupport {

inline std::string_view kept_text(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text));
}

// A run of `text` from document offset `start` to `end`, by default the end
// of its bytes; its text kept here.
inline read::page::TextRun text_run(std::string text, std::uint32_t start,
                                    std::optional<std::uint32_t> end = std::nullopt) {
    read::page::TextRun r;
    r.start = start;
    r.end = end.value_or(start + static_cast<std::uint32_t>(text.size()));
    r.text = kept_text(std::move(text));
    return r;
}

// A block whose paragraph is made from `parts`, its store kept here.
inline read::page::PageBlock kept_block(const read::page::ParagraphParts& parts,
                                        read::page::PageBlock::Kind kind = read::page::PageBlock::Kind::Paragraph) {
    static std::deque<read::page::PageStore> stores;
    read::page::PageBlock b;
    b.kind = kind;
    b.paragraph = stores.emplace_back().add_paragraph(parts);
    return b;
}

inline const read::props::RunProperties* kept_properties(const read::props::RunProperties& properties) {
    static std::deque<read::props::RunProperties> kept;
    return &kept.emplace_back(properties);
}

}  // namespace folivex::testsupport
