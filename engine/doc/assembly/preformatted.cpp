// Preformatted text ranges and the regions of section 6.
#include "engine/doc/assembly/preformatted.hpp"

#include <algorithm>

#include "platform/base/bytes.hpp"

namespace folivex::doc::assembly {

namespace {

constexpr std::uint32_t PRE_FORMATTED = 0x08;  // ParagraphStyle flag
// Keeps both measures within 16 bits, with a high byte of at most 0x7F.
constexpr std::uint32_t MEASURE_LIMIT = 0x7FFF;

engine::EngineError out_of_range() { return engine::EngineError(engine::Status::INTERNAL_CHECK); }

// The character style in force at `at`: the first run starting there, else
// the last one starting before it; none when no run starts at or before it.
std::optional<std::uint32_t> style_at(std::span<const builder::StyleRun> runs, std::uint32_t at) {
    // The binary search needs runs sorted by start. With runs starting at 0, 10 and 20, position
    // 15 lands on the run at 20 and the answer is the one before it, at 10.
    auto it = std::lower_bound(runs.begin(), runs.end(), at,
                               [](const builder::StyleRun& r, std::uint32_t v) { return r.start < v; });
    if (it != runs.end() && it->start == at) return it->style;
    if (it == runs.begin()) return std::nullopt;
    return std::prev(it)->style;
}

// Lines of the bytes cut at line feeds; a last piece without one is a line.
void measure(std::span<const std::uint8_t> bytes, PreItem& item) {
    // Widths count bytes, not characters, and leave out the line feed. "ab", a line feed and "cde"
    // give 2 lines and a widest of 3; "ab" and a line feed give 1 line and 2.
    std::uint32_t lines = 0, widest = 0, width = 0;
    for (std::uint8_t b : bytes) {
        if (b == 10) {
            ++lines;
            widest = std::max(widest, width);
            width = 0;
        } else {
            ++width;
        }
    }
    if (!bytes.empty() && bytes.back() != 10) {
        ++lines;
        widest = std::max(widest, width);
    }
    // The clamp must come before the cast, or 65 536 lines would be stored as 0.
    item.lines = static_cast<std::uint16_t>(std::min(lines, MEASURE_LIMIT));
    item.widest_line = static_cast<std::uint16_t>(std::min(widest, MEASURE_LIMIT));
}

}  // namespace

// Each preformatted paragraph run gives its own item, even when two such runs touch. An item takes
// its font size from the character style at its first byte only; later style changes inside it
// have no effect.
EngineResult<std::vector<PreItem>> pre_items(std::span<const builder::StyleRun> paragraph_runs,
                                             std::span<const builder::ParagraphStyle> paragraph_styles,
                                             std::span<const builder::StyleRun> character_runs,
                                             std::span<const builder::CharacterStyle> character_styles,
                                             std::span<const std::uint8_t> text, std::uint32_t text_length) {
    std::vector<PreItem> items;
    for (std::size_t i = 0; i < paragraph_runs.size(); ++i) {
        const builder::StyleRun& run = paragraph_runs[i];
        if (run.style == builder::NONE) continue;
        if (run.style >= paragraph_styles.size()) return std::unexpected(out_of_range());
        if ((paragraph_styles[run.style].flags & PRE_FORMATTED) == 0) continue;

        PreItem item;
        item.start = run.start;
        // A run ends where the next one starts, whatever the next one's style, and the last run
        // ends with the text. The runs must therefore be in text order.
        item.end = i + 1 < paragraph_runs.size() ? paragraph_runs[i + 1].start : text_length;

        const auto style = style_at(character_runs, item.start);
        // Without a character style, or with NONE, the item keeps DEFAULT_PRE_SIZE.
        if (style && *style != builder::NONE) {
            if (*style >= character_styles.size()) return std::unexpected(out_of_range());
            item.font_size = character_styles[*style].size;
        }

        // An empty item is not measured but is still listed, with 0 lines and a width of 0. The
        // end is checked against both the stated length and the bytes present before the text is
        // cut.
        if (item.start < item.end) {
            if (item.end > text_length || item.end > text.size()) return std::unexpected(out_of_range());
            measure(text.subspan(item.start, item.end - item.start), item);
        }
        items.push_back(item);
    }
    return items;
}

// Equal starts fail as well; an empty list or a single item passes.
bool starts_grow(std::span<const PreItem> items) {
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i].start <= items[i - 1].start) return false;
    return true;
}

// Merges two lists, each already sorted by start, in one pass. One open region grows until a range
// starts beyond its end.
std::vector<Row> region_rows(std::span<const TextRange> pre_ranges, std::span<const TextRange> table_ranges) {
    std::vector<Row> rows;
    std::size_t p = 0, t = 0;
    bool open = false;
    std::uint32_t start = 0, end = 0, flags = 0;
    while (p < pre_ranges.size() || t < table_ranges.size()) {
        // On equal starts the pre range goes first. The order does not change the result, since
        // both ranges join the same region.
        const bool table_first =
            t < table_ranges.size() && (p == pre_ranges.size() || table_ranges[t].start < pre_ranges[p].start);
        const TextRange& r = table_first ? table_ranges[t++] : pre_ranges[p++];
        const std::uint32_t flag = table_first ? REGION_TABLE : REGION_PRE;
        // Ranges that only touch are joined too: pre [0, 10) and table [10, 20) give one row of
        // start 0, length 20 and flags 3. With the table at [12, 20) there are two rows.
        if (open && r.start <= end) {
            // The maximum matters when a range lies inside the open region, which must not shrink
            // to the inner end.
            end = std::max(end, r.end);
            flags |= flag;
            continue;
        }
        if (open) rows.push_back({start, end - start, flags});
        open = true;
        start = r.start, end = r.end, flags = flag;
    }
    // The last region has no later range to close it, so it is written here.
    if (open) rows.push_back({start, end - start, flags});
    return rows;
}

// Cuts the items into chunks of at most KEYS_PER_RECORD, one record each; no items give no
// records. Starts become the keys and lengths the list, and the measures travel in the raw bytes.
PreRecords column_records(std::span<const PreItem> items) {
    PreRecords out;
    for (std::size_t at = 0; at < items.size(); at += KEYS_PER_RECORD) {
        const auto chunk = items.subspan(at, std::min(KEYS_PER_RECORD, items.size() - at));
        std::vector<std::uint32_t> keys, lengths;
        keys.reserve(chunk.size());
        lengths.reserve(chunk.size());
        Bytes raw;
        raw.reserve(2 + 6 * chunk.size());
        // Size in bytes of the fixed part, 4 for each item; the extra bytes of wide items are not
        // counted.
        const auto n4 = static_cast<std::uint32_t>(4 * chunk.size());
        bytes::put16(raw, n4);
        for (const PreItem& item : chunk) {
            keys.push_back(item.start);
            lengths.push_back(item.end - item.start);
            // Flag 0x10 announces two more bytes after the fixed part. A width of 300 (0x012C)
            // with 5 lines puts 0x2C and 0x05 here, and 0x01 and 0x00 there.
            const bool wide = item.widest_line >= 256 || item.lines >= 256;
            raw.push_back(wide ? 0x10 : 0);
            raw.push_back(item.font_size);
            raw.push_back(static_cast<std::uint8_t>(item.widest_line));
            raw.push_back(static_cast<std::uint8_t>(item.lines));
        }
        // High bytes follow in item order for the flagged items only, so this test must stay the
        // exact opposite of `wide` above.
        for (const PreItem& item : chunk) {
            if (item.widest_line < 256 && item.lines < 256) continue;
            raw.push_back(static_cast<std::uint8_t>(item.widest_line >> 8));
            raw.push_back(static_cast<std::uint8_t>(item.lines >> 8));
        }
        out.records.push_back(table_record(variant::ROWS, keys, chunk.back().end, ListAndBytes{3, lengths, raw}));
    }
    return out;
}

}  // namespace folivex::doc::assembly
