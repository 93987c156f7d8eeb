// Preformatted text ranges: one pre item per preformatted paragraph run with
// the size of its text block and its font size (the section-7 records), and
// the regions of section 6, stretches of preformatted text, tables or both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/builder/builder.hpp"
#include "engine/doc/keyed_tables.hpp"
#include "engine/error.hpp"

namespace folivex::doc::assembly {

using engine::EngineResult;

inline constexpr char PRE_ORIGIN[] = "doc/assembly/preformatted: preformatted items";
inline constexpr char PRE_STARTS_DO_NOT_GROW[] = "pre items whose starts do not grow";

// The font size of a pre item without a character style.
inline constexpr std::uint8_t DEFAULT_PRE_SIZE = 10;
// The property directory kind that lists the section-7 records.
inline constexpr std::uint8_t PRE_DIRECTORY_KIND = 10;

struct PreItem {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t widest_line = 0;  // bytes, at most 0x7FFF
    std::uint16_t lines = 0;        // at most 0x7FFF
    std::uint8_t font_size = DEFAULT_PRE_SIZE;
    friend bool operator==(const PreItem&, const PreItem&) = default;
};

// A stretch of text: [start, end).
struct TextRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// Region flags of section 6.
inline constexpr std::uint32_t REGION_PRE = 1;
inline constexpr std::uint32_t REGION_TABLE = 2;

struct PreRecords {
    std::uint8_t directory_kind = PRE_DIRECTORY_KIND;
    std::vector<Bytes> records;
};

// The pre items of the preformatted paragraph runs; the status 0xFFFFFFFF for
// a style number out of range or an item that ends past the text.
EngineResult<std::vector<PreItem>> pre_items(std::span<const builder::StyleRun> paragraph_runs,
                                             std::span<const builder::ParagraphStyle> paragraph_styles,
                                             std::span<const builder::StyleRun> character_runs,
                                             std::span<const builder::CharacterStyle> character_styles,
                                             std::span<const std::uint8_t> text, std::uint32_t text_length);

// Whether every item starts above the one before it.
bool starts_grow(std::span<const PreItem> items);

// The rows (start, length, flags) of the merged pre-item and table ranges.
std::vector<Row> region_rows(std::span<const TextRange> pre_ranges, std::span<const TextRange> table_ranges);

// The section-7 04 02 records of at least one pre item.
PreRecords column_records(std::span<const PreItem> items);

}  // namespace folivex::doc::assembly
