// Bookmark labels from page text.
#include "reader/view/labels.hpp"

#include <vector>

#include "reader/layout/style.hpp"
#include "reader/view/block_walk.hpp"

namespace folivex::reader::view {

namespace {

constexpr std::size_t GATHER_LIMIT = 384;
constexpr std::size_t LABEL_CHARS = 48;
constexpr std::string_view ELLIPSIS = "\u2026";

// The text of a run without its first `skip` characters.
std::string_view drop_chars(std::string_view s, std::uint64_t skip) {
    std::size_t i = 0;
    for (std::uint64_t k = 0; k < skip && i < s.size(); ++k) layout::next_char(s, i);
    return s.substr(i);
}

}  // namespace

void gather_text(std::span<const read::page::PageBlock> blocks, std::uint32_t position, std::string& text) {
    using namespace read::page;
    // Text is only added by paragraphs, so the limit is looked at before each.
    walk_paragraphs(blocks, [&](const PageBlock& block) {
        if (text.size() > GATHER_LIMIT) return false;
        const auto& p = block.paragraph;
        if (p.end <= position) return true;
        for (const auto& item : p.items()) {
            if (item.is_break()) {
                text += ' ';
            } else if (const auto run = item.run()) {
                if (run->end <= position) continue;
                const std::uint64_t skip = position > run->start ? position - run->start : 0;
                text += drop_chars(run->text, skip);
            }
        }
        text += ' ';
        return true;
    });
}

std::string clean_label(std::string_view text) {
    std::string label;
    std::size_t n = 0;  // characters in the label
    std::size_t i = 0;
    while (i < text.size()) {
        // The next word: a run of characters that are not white space.
        std::size_t start = i;
        std::size_t word_end = i;
        std::size_t word_chars = 0;
        while (i < text.size()) {
            const std::size_t at = i;
            if (layout::is_white_space(layout::next_char(text, i))) {
                if (word_chars == 0) {
                    start = i;
                    continue;
                }
                i = at;
                break;
            }
            word_end = i;
            ++word_chars;
        }
        if (word_chars == 0) break;
        if (n >= LABEL_CHARS) {
            label += ELLIPSIS;
            return label;
        }
        if (n != 0 && word_chars > LABEL_CHARS - n) {
            label += ELLIPSIS;
            return label;
        }
        if (n != 0) label += ' ';
        const std::size_t take = std::min(word_chars, LABEL_CHARS - n);
        std::size_t j = start;
        for (std::size_t k = 0; k < take; ++k) layout::next_char(text, j);
        label.append(text.substr(start, std::min(j, word_end) - start));
        n += take + (n != 0 ? 1 : 0);
    }
    return label;
}

std::string bookmark_label(std::span<const read::page::PageBlock> blocks, std::uint32_t position) {
    std::string text;
    gather_text(blocks, position, text);
    return clean_label(text);
}

}  // namespace folivex::reader::view
