// Bookmark labels from page text.
#include "reader/view/labels.hpp"

#include <vector>

#include "format/read/offset_map.hpp"
#include "reader/layout/style.hpp"
#include "reader/view/block_walk.hpp"

namespace folivex::reader::view {

namespace {

constexpr std::size_t GATHER_LIMIT = 384;
constexpr std::size_t LABEL_CHARS = 48;
constexpr std::string_view ELLIPSIS = "\u2026";

// The unit a run's offsets count in when its page keeps no offset map (a
// page built in code): bytes when its offsets span its UTF-8 bytes, UTF-16
// when they span twice its code units, else characters.
charset::OffsetUnit guessed_unit(const read::page::TextRun& run) {
    const std::uint64_t span = run.end > run.start ? run.end - run.start : 0;
    if (span == run.text.size()) return charset::OffsetUnit::Bytes;
    std::uint64_t utf16 = 0;
    for (std::size_t i = 0; i < run.text.size();) utf16 += layout::next_char(run.text, i) > 0xFFFF ? 2 : 1;
    return span == 2 * utf16 ? charset::OffsetUnit::Utf16 : charset::OffsetUnit::Chars;
}

// The text of a run from `skip` document offset units past its start on:
// offsets count in the document's unit (bytes of UTF-8 text, characters of
// a single-byte charset, ...), not in characters of the decoded text. A
// character that the position falls inside is left out.
std::string_view drop_units(const read::page::Item& item, const read::page::TextRun& run, std::uint64_t skip) {
    const std::string_view s = run.text;
    std::size_t i = 0;
    if (const auto map = item.offsets()) {
        read::offset_map::Reader reader(map->points);
        while (i < s.size() && reader.units_at(i) < skip) layout::next_char(s, i);
        return s.substr(i);
    }
    const charset::OffsetUnit unit = guessed_unit(run);
    for (std::uint64_t units = 0; units < skip && i < s.size();) {
        const std::size_t at = i;
        const char32_t c = layout::next_char(s, i);
        units += read::offset_map::char_units(unit, 0, c, i - at);
    }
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
                text += drop_units(item, *run, skip);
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
