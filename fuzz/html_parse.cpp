// Any bytes through both HTML parse entries, and behind a UTF-8 byte-order
// mark (16-bit units): a document whose links are consistent and whose arena
// grows at most by the input length (and one) plus the copies made, or an
// error.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/dom/decode.hpp"

namespace {

using namespace folivex::dom;

void check(const HtmlDocument& doc, std::size_t input_length) {
    const std::uint32_t n = doc.nodes.size();
    // One node per input byte at most, and one more: a text that opens with a
    // wide character (a windows-1252 quote read from one byte) starts with
    // an empty narrow node.
    if (n > 8 + input_length + 1 + doc.copy_budget.copies) std::abort();
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (doc.containers[i] != i || doc.nodes[i].parent != NONE) std::abort();
    }
    // Every child list agrees with its links and count.
    for (std::uint32_t p = 0; p < n; ++p) {
        const DomNode& d = doc.nodes[p];
        std::uint32_t count = 0, prev = NONE;
        for (std::uint32_t c = d.first_child; c != NONE; c = doc.nodes[c].next_sibling) {
            if (++count > d.child_count || doc.nodes[c].parent != p || doc.nodes[c].prev_sibling != prev) std::abort();
            prev = c;
        }
        if (count != d.child_count || d.last_child != prev) std::abort();
        if (d.kind != NodeKind::Element && d.first_child != NONE) std::abort();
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
            for (std::uint32_t c = doc.nodes[x].first_child; c != NONE; c = doc.nodes[c].next_sibling)
                stack.push_back(c);
        }
    }
    for (std::uint8_t s : seen) {
        if (s != 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    if (auto d = parse_document(in)) check(*d, size);
    if (auto d = parse_bookmark_file(in)) check(*d, size);
    std::vector<std::uint8_t> marked{0xEF, 0xBB, 0xBF};
    marked.insert(marked.end(), data, data + size);
    if (auto d = parse_document(marked)) check(*d, marked.size());
    return 0;
}
