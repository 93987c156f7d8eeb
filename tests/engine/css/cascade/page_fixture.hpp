// A parsed page with its sheets and computed styles, for the cascade and
// selector tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/css/cascade/style_engine.hpp"
#include "engine/html/document.hpp"

namespace folivex::css::testing {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct StyledPage {
    cascade::StyleEngine e;
    html::HtmlDocument doc;
    cascade::NodeStyleTable table;
    folivex::engine::EngineResult<void> result;
    mutable cascade::StyleRoom room;

    // The sheets are registered by name in order, then computed.
    StyledPage(std::string_view html, std::vector<std::string_view> sheets) : doc(parse(html)) {
        int n = 0;
        for (std::string_view text : sheets) {
            const std::string name = "sheet" + std::to_string(n++) + ".css";
            cascade::parse_sheet(e, cascade::register_sheet(e, bytes(name), false), bytes(text));
        }
        compute();
    }
    StyledPage() = default;

    static html::HtmlDocument parse(std::string_view html) {
        auto d = html::parse_document(bytes(html));
        return d ? std::move(*d) : html::HtmlDocument{};
    }
    void compute() {
        table = cascade::NodeStyleTable::for_document(doc);
        result = cascade::compute_styles(e, table, doc);
    }

    // The k-th element of that tag under the body container, document order.
    std::uint32_t find(html::TagId tag, std::uint32_t k = 0) const {
        for (std::uint32_t i = html::BODY; i < doc.nodes.size(); ++i)
            if (doc.nodes[i].kind == html::NodeKind::Element && doc.nodes[i].tag == tag && k-- == 0) return i;
        return cascade::NONE;
    }
    // The block lasts until the next call: a compact record is written out
    // in the fixture's room.
    const values::StyleBlock* style_at(std::uint32_t node) const {
        if (node >= table.entries.size() || !table.entries[node].present()) return nullptr;
        return cascade::style_of(e, table.entries[node].handle(), room);
    }
    const values::StyleBlock& style(html::TagId tag, std::uint32_t k = 0) const {
        static const values::StyleBlock none{};
        const values::StyleBlock* b = style_at(find(tag, k));
        return b ? *b : none;
    }
};

}  // namespace folivex::css::testing
