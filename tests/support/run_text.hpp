// Storage for text runs and blocks built in code: a decoded page keeps its
// runs' texts and properties in its store, a test's hand-built run or block
// points here instead.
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
