// Any bytes cut into a page, a style sheet and style attributes (separated
// by NUL bytes; each line of the third part becomes a span's style): the
// built-in sheet and the sheet are parsed, every element's style computed
// and then applied at its start and end. Computation either fails with an
// error or gives every element under the body a valid handle; nothing
// crashes, hangs or grows without bound. Every element's style is the same
// whether elements differing only in a colour share their computation, and
// elements that cannot be told apart their style, or not; so is the page's
// matching work.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/walk/applied_style.hpp"
#include "engine/css/cascade/style_engine.hpp"
#include "engine/html/document.hpp"

namespace {

using namespace folivex;

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void walk(convert::walk::applied_style::PageWalkState& w, doc::builder::Builder& b, const css::cascade::StyleEngine& e,
          const css::cascade::NodeStyleTable& table, const html::HtmlDocument& doc) {
    std::vector<std::pair<std::uint32_t, bool>> stack{{doc.containers[html::BODY], false}};
    while (!stack.empty()) {
        const auto [node, done] = stack.back();
        stack.pop_back();
        if (doc.nodes[node].kind != html::NodeKind::Element) {
            b.text.push_back('x');
            w.last_character = 0;
            w.text_flags = (w.text_flags | 0x05) & ~0x20u;
            continue;
        }
        if (!convert::walk::applied_style::apply_style(w, b, e, table, node, doc.nodes[node].tag, done)) return;
        if (done) continue;
        stack.push_back({node, true});
        const auto children = html::child_indices(doc, node);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t a = input.find('\0');
    const std::size_t b = a == std::string_view::npos ? a : input.find('\0', a + 1);
    std::string page(input.substr(0, a));
    const std::string_view sheet = a == std::string_view::npos ? std::string_view{} : input.substr(a + 1, b - a - 1);
    if (b != std::string_view::npos) {
        std::string_view rest = input.substr(b + 1);
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            page += "<span style=\"" + std::string(rest.substr(0, nl)) + "\">x</span>";
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        }
    }
    auto doc = html::parse_document(bytes(page));
    if (!doc) return 0;

    // The styles computed with the shortcuts (elements differing only in a
    // colour, elements that cannot be told apart) or without them: the two
    // must agree element by element.
    struct Styled {
        css::cascade::StyleEngine e;
        css::cascade::NodeStyleTable table;
        folivex::engine::EngineResult<void> computed;
    };
    const auto style = [&](bool shortcuts) {
        auto s = std::make_unique<Styled>();
        css::cascade::StyleEngine& e = s->e;
        e.colour_patterns = shortcuts;
        e.share_styles = shortcuts;
        // A third of the inputs cut their matching short, where a shared
        // style must count the steps its cascade would have.
        if (size % 3 == 0) e.match_work_limit = 16 + size % 997;
        css::cascade::parse_sheet(e, css::cascade::register_sheet(e, bytes("html40.css"), false),
                                  bytes(css::values::HTML40_CSS));
        const std::uint32_t inline_sheet = css::cascade::register_sheet(e, bytes(sheet), true);
        const std::size_t half = sheet.size() / 2;
        css::cascade::parse_sheet(e, inline_sheet, bytes(sheet.substr(0, half)));
        css::cascade::parse_sheet(e, inline_sheet, bytes(sheet.substr(half)));
        s->table = css::cascade::NodeStyleTable::for_document(*doc);
        s->computed = css::cascade::compute_styles(e, s->table, *doc);
        return s;
    };
    const auto patterned = style(true), general = style(false);
    if (patterned->computed.has_value() != general->computed.has_value()) std::abort();
    if (patterned->e.match_steps != general->e.match_steps) std::abort();
    css::cascade::StyleEngine& e = patterned->e;
    auto& table = patterned->table;
    if (patterned->computed) {
        css::cascade::StyleRoom room_a, room_b;
        for (std::uint32_t i = 0; i < doc->nodes.size(); ++i) {
            if (table.entries[i].present() != general->table.entries[i].present()) std::abort();
            if (!table.entries[i].present()) continue;
            const auto* a = css::cascade::style_of(e, table.entries[i].handle(), room_a);
            const auto* b = css::cascade::style_of(general->e, general->table.entries[i].handle(), room_b);
            if (!a || !b || std::memcmp(a, b, sizeof *a) != 0) std::abort();
        }
        // Exactly the elements under the body container are styled.
        std::vector<bool> under(doc->nodes.size(), false);
        std::vector<std::uint32_t> todo{doc->containers[html::BODY]};
        while (!todo.empty()) {
            const std::uint32_t n = todo.back();
            todo.pop_back();
            if (under[n]) std::abort();  // a node reached twice
            under[n] = true;
            for (std::uint32_t c : html::child_indices(*doc, n)) todo.push_back(c);
        }
        for (std::uint32_t i = 0; i < doc->nodes.size(); ++i) {
            const bool styled = table.entries[i].present();
            if (styled != (under[i] && doc->nodes[i].kind == html::NodeKind::Element)) std::abort();
            if (styled && !css::cascade::valid_handle(e, table.entries[i].handle())) std::abort();
        }
        doc::builder::Builder builder;
        convert::walk::applied_style::PageWalkState w;
        walk(w, builder, e, table, *doc);
    }
    return 0;
}
