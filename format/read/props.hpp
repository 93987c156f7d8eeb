// Property records: the 04 06 property directory, the packed 04 01 entries of
// kinds 0 to 8, and the block-property and run-property tables that the page
// decoder indexes, with references between kinds resolved once per document.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/record_view.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read::props {

struct DirectoryEntry {
    std::vector<std::uint8_t> widths;  // the entry size, then each side area's item width
    std::uint16_t word = 0;            // carried, not interpreted
    std::uint16_t first_record = 0;
    std::uint16_t record_count = 0;
    std::uint8_t kind = 0;

    friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// The kinds of directory entries (the `kind` byte): 0 to 8 are the property
// kinds decoded below; the image table and the table instances are read by
// other modules from the same list.
enum class DirectoryKind : std::uint8_t {
    Font = 0,
    Colour = 1,
    ColourPair = 2,
    Margins = 3,
    Paddings = 4,
    Borders = 5,
    Block = 6,
    Run = 7,
    CellFormat = 8,
    ImageTable = 9,
    TableInstances = 11,
};

// Decoded entries of each kind. Indices between kinds are 1-based (0: none).
struct Font {  // kind 0
    std::uint8_t family = 0;
    std::uint8_t flag = 0;
    std::uint8_t size = 0;
};
struct Colour {  // kind 1
    std::uint8_t red = 0, green = 0, blue = 0;
};
struct ColourPair {  // kind 2: colour indices
    std::uint16_t first = 0, second = 0;
};
using Margins = std::array<std::uint8_t, 8>;   // kind 3
using Paddings = std::array<std::uint8_t, 4>;  // kind 4
struct BorderEntry {                           // kind 5, edges top, right, bottom, left
    struct Edge {
        std::uint16_t colour = 0;
        std::uint8_t width = 0, style = 0;
    };
    std::array<Edge, 4> edges{};
};
struct BlockEntry {  // kind 6
    std::uint8_t alignment = 0, flags = 0;
    std::uint16_t pair = 0, margins = 0, borders = 0, paddings = 0;
    std::array<std::uint8_t, 2> extra{};
    std::uint16_t line_spacing = 0, first_line_indent = 0;
};
struct RunEntry {  // kind 7
    std::uint8_t flags1 = 0, flags2 = 0;
    std::uint16_t font = 0, pair = 0, margins = 0, borders = 0, paddings = 0;
};
using CellFormat = std::array<std::uint8_t, 10>;  // kind 8, read by the cell formats

// The decoded entries of one record; the alternative's index is the kind.
using KindEntries = std::variant<std::vector<Font>, std::vector<Colour>, std::vector<ColourPair>, std::vector<Margins>,
                                 std::vector<Paddings>, std::vector<BorderEntry>, std::vector<BlockEntry>,
                                 std::vector<RunEntry>, std::vector<CellFormat>>;

struct Kinds {
    std::vector<Font> fonts;
    std::vector<Colour> colours;
    std::vector<ColourPair> pairs;
    std::vector<Margins> margins;
    std::vector<Paddings> paddings;
    std::vector<BorderEntry> borders;
    std::vector<BlockEntry> blocks;
    std::vector<RunEntry> runs;
    std::vector<CellFormat> cell_formats;

    std::size_t count(std::uint8_t kind) const;
};

// A colour word: lowest byte 1 when a colour is present, then red, green, blue.
constexpr std::uint32_t colour_word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 1u | std::uint32_t{r} << 8 | std::uint32_t{g} << 16 | std::uint32_t{b} << 24;
}

struct BorderEdge {
    std::uint32_t colour = 0;
    std::uint8_t width = 0;  // points
    std::uint8_t style = 0;
    friend bool operator==(const BorderEdge&, const BorderEdge&) = default;
};
using Borders = std::array<BorderEdge, 4>;

// How a block's lines sit between its edges.
enum class Alignment : std::uint8_t { Left = 0, Centre = 1, Right = 2, Justify = 3 };

// A resolved block-property entry. An entry that could not be resolved is an
// unusable slot: the first byte (of the text-format word) is 2.
struct PropertySet {
    std::uint32_t text_format = 0;
    std::uint32_t background = 0;
    Borders borders{};
    Margins margins{};
    Paddings paddings{};
    std::uint16_t line_spacing = 0;
    std::int16_t first_line_indent = 0;
    std::uint8_t flag = 0;
    Alignment alignment = Alignment::Left;
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 2> extra{};

    bool usable() const { return (text_format & 0xFF) != 2; }
    friend bool operator==(const PropertySet&, const PropertySet&) = default;
};

// A resolved run-property entry; font_flag 2 marks an unusable slot.
struct RunProperties {
    std::uint8_t font_flag = 0;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t bold = 0;
    std::uint8_t dotted_underline = 0;
    std::uint8_t second_italic = 0;
    std::uint8_t flags2_bit1 = 0;  // carried, not read by the layout
    std::uint8_t flags2_bit2 = 0;  // carried, not read by the layout
    std::uint8_t strike_out = 0;
    std::uint8_t subscript = 0;
    std::uint8_t superscript = 0;
    std::uint32_t text_colour = 0;
    std::uint32_t background_colour = 0;
    Borders borders{};
    std::uint8_t family = 0;
    std::uint8_t size = 0;
    Margins margins{};
    Paddings paddings{};

    bool usable() const { return font_flag != 2; }
    friend bool operator==(const RunProperties&, const RunProperties&) = default;
};

struct PropertyProblem {
    enum class Level : std::uint8_t { DirectoryEntry = 0, TableEntry = 1 };
    Level level = Level::DirectoryEntry;
    std::uint8_t kind = 0;
    std::uint32_t number = 0;  // record number (directory level) or table index
    FormatError error;
};

}  // namespace folivex::read::props

namespace folivex::read {

// The property-table cache of a document.
struct PropertyTables {
    std::vector<props::DirectoryEntry> directory;
    props::Kinds kinds;
    std::vector<props::PropertySet> block_properties;  // [0] is all zero
    std::vector<props::RunProperties> run_properties;  // [0] is all zero
    std::vector<props::PropertyProblem> problems;

    // The first directory entry of a kind, or null.
    const props::DirectoryEntry* first_entry(props::DirectoryKind kind) const {
        for (const props::DirectoryEntry& e : directory)
            if (e.kind == static_cast<std::uint8_t>(kind)) return &e;
        return nullptr;
    }
};

}  // namespace folivex::read

namespace folivex::read {
class Document;
}

namespace folivex::read::props {

struct PropertyRecord {
    std::uint16_t first = 0;
    std::uint8_t kind = 0;
    KindEntries entries;
};

Result<PropertyRecord> parse_property_record(bytes::Bytes record);

// The document's property tables, read on first use and kept (with the
// directory's error when it cannot be read).
Result<const PropertyTables*> property_tables(const Document& document);

// The tables of a database whose directory is record `directory_record`
// (0: no directory). Fails only when the directory itself cannot be read.
Result<PropertyTables> read_property_tables(const RecordView& records, std::uint16_t directory_record);

// Resolution of 1-based indices (0 gives zeros).
Result<std::array<std::uint32_t, 2>> pair_colours(const PropertyTables& tables, std::uint32_t index);
Result<Margins> margins(const std::vector<Margins>& entries, std::uint32_t index);
Result<Borders> borders(const PropertyTables& tables, std::uint32_t index);
Result<Paddings> paddings(const std::vector<Paddings>& entries, std::uint32_t index);

}  // namespace folivex::read::props
