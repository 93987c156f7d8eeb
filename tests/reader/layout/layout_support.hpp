// Small builders of paragraphs and blocks for the layout tests, and a
// fixture that lays out with the fixed measurer and an empty face registry.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/utf8.hpp"
#include "reader/layout/engine.hpp"
#include "reader/layout/queries.hpp"
#include "tests/support/run_text.hpp"

namespace folivex::reader::layout::testing {

using read::page::BlockItem;
using read::page::GroupSpan;
using read::page::ImageItem;
using read::page::LineBreak;
using read::page::PageBlock;
using read::page::Paragraph;
using read::page::TextRun;
using read::props::Alignment;

inline TextRun run(std::string text, std::uint32_t start, std::optional<std::uint16_t> link = {},
                   RunProperties props = {}) {
    TextRun r = testsupport::text_run(std::move(text), start);
    r.link = link;
    r.properties = testsupport::kept_properties(props);
    return r;
}

// The parts of a paragraph whose runs follow each other in the text (line
// breaks take one byte, images none); its range covers them.
inline read::page::ParagraphParts parts(std::vector<BlockItem> items, std::uint32_t start = 0) {
    read::page::ParagraphParts p;
    std::uint32_t at = start;
    for (auto& item : items) {
        if (auto* r = std::get_if<TextRun>(&item)) {
            const auto len = static_cast<std::uint32_t>(r->text.size());
            r->start = at, r->end = at + len, at += len;
        } else if (std::holds_alternative<LineBreak>(item)) {
            ++at;
        }
    }
    p.items = std::move(items);
    p.start = start;
    p.end = std::max(at, start + 1);
    return p;
}

inline PageBlock block(const read::page::ParagraphParts& p, PageBlock::Kind kind = PageBlock::Kind::Paragraph) {
    return testsupport::kept_block(p, kind);
}

// A paragraph block of those parts.
inline PageBlock paragraph(std::vector<BlockItem> items, std::uint32_t start = 0,
                           PageBlock::Kind kind = PageBlock::Kind::Paragraph) {
    return block(parts(std::move(items), start), kind);
}

inline PageSlice whole(const PageBlock& b, std::uint32_t index = 0) {
    PageSlice s;
    s.block = index;
    s.first = s.last = 1;
    s.end_item = static_cast<std::uint32_t>(b.paragraph.items().size());
    return s;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { FontRegistry::instance().replace({}); }  // every face absent: fixed metrics
    LayoutBox lay(std::span<const PageBlock> blocks, const PageSlice& slice, float width = 400) {
        return layout_slice(ctx, blocks, slice, style, width, width, 0);
    }
    platform::text::FixedMeasurer measurer{1.0f};
    LayoutContext ctx{measurer};
    LayoutStyle style = default_style();
};

}  // namespace folivex::reader::layout::testing
