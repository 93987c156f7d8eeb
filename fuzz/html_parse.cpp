// Any bytes through both HTML parse entries, and behind a UTF-8 byte-order
// mark: a document whose links are consistent and whose arena grows at most
// by the input length (and one) plus the copies made, or an error. Bytes
// that are well-formed UTF-8, read in place, build the very tree their
// decoded 16-bit units build.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/html/document.hpp"
#include "engine/html/tokenizer.hpp"
#include "engine/text/charset.hpp"
#include "platform/base/utf8.hpp"

namespace {

using namespace folivex::html;

void check(const HtmlDocument& doc, std::size_t input_length) {
    const std::uint32_t n = doc.nodes.size();
    // One node per input byte at most, and one more: a text that opens with a
    // wide character (a windows-1252 quote read from one byte) starts with
    // an empty narrow node.
    if (n > 8 + input_length + 1 + doc.copy_budget.copies) std::abort();
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (doc.containers[i] != i || doc.nodes[i].parent != NONE) std::abort();
    }
    // Every child list agrees with its links and ends.
    for (std::uint32_t p = 0; p < n; ++p) {
        const DomNode& d = doc.nodes[p];
        std::uint32_t count = 0, prev = NONE;
        for (std::uint32_t c = d.first_child(); c != NONE; c = doc.nodes[c].next_sibling) {
            if (++count > n || doc.nodes[c].parent != p || prev_sibling(doc, c) != prev) std::abort();
            prev = c;
        }
        // The last child, read through the first child's back link.
        if (last_child(doc, p) != prev) std::abort();
        // A node without a parent has no back link.
        if (d.parent == NONE && d.back != NONE) std::abort();
    }
    // Every node is reached exactly once from the nodes without a parent: no cycle.
    std::vector<std::uint8_t> seen(n);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t r = 0; r < n; ++r) {
        if (doc.nodes[r].parent != NONE) continue;
        stack.push_back(r);
        while (!stack.empty()) {
            const std::uint32_t x = stack.back();
            stack.pop_back();
            if (seen[x]++) std::abort();
            for (std::uint32_t c = doc.nodes[x].first_child(); c != NONE; c = doc.nodes[c].next_sibling)
                stack.push_back(c);
        }
    }
    for (std::uint8_t s : seen) {
        if (s != 1) std::abort();
    }
}

template <class A, class B>
bool same(const A& a, const B& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Node by node: kind, name, links, text and attributes.
bool same_tree(const HtmlDocument& a, const HtmlDocument& b) {
    if (a.nodes.size() != b.nodes.size() || a.flags != b.flags) return false;
    for (std::uint32_t i = 0; i < a.nodes.size(); ++i) {
        const DomNode &x = a.nodes[i], &y = b.nodes[i];
        if (x.kind != y.kind || x.tag != y.tag || x.parent != y.parent || x.first_child() != y.first_child() ||
            x.next_sibling != y.next_sibling || !same(a.text8(i), b.text8(i)) || !same(a.text32(i), b.text32(i)))
            return false;
        if (x.kind != NodeKind::Element) continue;
        const auto p = a.attributes(i), q = b.attributes(i);
        if (p.size() != q.size()) return false;
        for (std::size_t k = 0; k < p.size(); ++k)
            if (p[k].id != q[k].id || a.bytes(p[k].name) != b.bytes(q[k].name) ||
                a.bytes(p[k].value) != b.bytes(q[k].value))
                return false;
    }
    return true;
}

void check_in_place(std::span<const std::uint8_t> in) {
    HtmlDocument in_place, decoded;
    const auto units = folivex::text::decode_to_utf16(folivex::text::charset_id::UTF_8, in);
    if (!units) std::abort();
    const std::span<const std::uint8_t> wide(reinterpret_cast<const std::uint8_t*>(units->data()), units->size() * 2);
    const bool a = parse_units(in, UnitForm::Utf8, in_place).has_value();
    const bool b = parse_units(wide, UnitForm::Utf16, decoded).has_value();
    if (a != b || (a && !same_tree(in_place, decoded))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    if (auto d = parse_document(in)) check(*d, size);
    if (auto d = parse_bookmark_file(in)) check(*d, size);
    std::vector<std::uint8_t> marked{0xEF, 0xBB, 0xBF};
    marked.insert(marked.end(), data, data + size);
    if (auto d = parse_document(marked)) check(*d, marked.size());
    if (folivex::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(data), size))) check_in_place(in);
    return 0;
}
