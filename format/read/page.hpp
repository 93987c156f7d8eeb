// Pages of a document: where each page starts, which page holds an offset,
// and the decoding of one page into blocks of text runs, images and line
// breaks, with its block and run properties, links, anchors and tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "format/read/error.hpp"
#include "format/read/mbcs.hpp"
#include "format/read/names.hpp"
#include "format/read/page_tables.hpp"
#include "format/read/props.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::read::page {

using props::PropertySet;
using props::RunProperties;

// The largest page decoded, in bytes of text.
inline constexpr std::uint32_t MAX_PAGE_BYTES = 67'108'864;
// Link indices a text run can carry.
inline constexpr std::size_t MAX_RUN_LINKS = 65'536;
// Group spans kept per block, innermost last.
inline constexpr std::size_t MAX_BLOCK_SPANS = 32;

// What a decoded page holds lives in one arena that the page, and each of its
// tables, keeps alive: the UTF-8 text of all its runs end to end, one copy of
// each run-property entry the page uses, and the lists of blocks and items. A
// dense page is some hundred thousand small lists; taking them one by one from
// the heap cost more than decoding them. A copy of a page (or of a table)
// shares the arena, which is reference-counted, and keeps its own lists on
// the ordinary heap; a block or run copied out of its page points into the
// page's arena and is valid while the page or a copy of it lives.
using PageArena = std::shared_ptr<std::pmr::memory_resource>;
template <class T>
using PageList = std::pmr::vector<T>;
using PageString = std::pmr::string;

// An arena whose first block holds `bytes`.
PageArena make_page_arena(std::size_t bytes);
// Bytes the live page arenas hold in blocks mapped on their own (large
// blocks bypass the heap, so heap statistics do not see them).
std::size_t mapped_arena_bytes();

// A group of the first groups record covering [start, end).
struct GroupSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    PropertySet properties;
    friend bool operator==(const GroupSpan&, const GroupSpan&) = default;
};

// The run properties of no entry (all fields zero): an unusable slot, an
// index past the table, or a run built without properties.
inline constexpr RunProperties NO_RUN_PROPERTIES{};

// A run of text. Its text and properties are views: a decoded page keeps
// both in its arena (each run-property entry once, however many runs use
// it); a run built in code points at storage that outlives it.
struct TextRun {
    std::string_view text;  // UTF-8
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::optional<std::uint16_t> link;  // index into Page::links
    const RunProperties* properties = &NO_RUN_PROPERTIES;
    friend bool operator==(const TextRun& a, const TextRun& b) {
        return a.text == b.text && a.start == b.start && a.end == b.end && a.link == b.link &&
               *a.properties == *b.properties;
    }
};

// An inline image, drawn with the borders and colour word of the run
// properties in force at its marker (a view, as a run's properties are).
// Width and height are 0 when the image number is not in the image table.
struct ImageItem {
    const RunProperties* properties = &NO_RUN_PROPERTIES;
    std::uint16_t image = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    const props::Borders& borders() const { return properties->borders; }
    std::uint32_t colour() const { return properties->text_colour; }
    friend bool operator==(const ImageItem& a, const ImageItem& b) {
        return a.borders() == b.borders() && a.colour() == b.colour() && a.image == b.image && a.width == b.width &&
               a.height == b.height;
    }
};

struct LineBreak {
    friend bool operator==(const LineBreak&, const LineBreak&) = default;
};

using BlockItem = std::variant<TextRun, ImageItem, LineBreak>;

struct ListLabel {
    enum class Kind : std::uint8_t { None, Bullet, Number, Text };
    Kind kind = Kind::None;
    std::uint32_t number = 0;  // Number
    std::string text;          // Text, UTF-8
    friend bool operator==(const ListLabel&, const ListLabel&) = default;
};

struct Paragraph {
    Paragraph() = default;
    explicit Paragraph(std::pmr::memory_resource* arena)
        : spans(arena), items(arena), break_properties(arena), offset_fixes(arena) {}

    PageList<GroupSpan> spans;  // enclosing the block's start, outermost first, at most 32
    PageList<BlockItem> items;
    // Run properties at each newline inside the block, also one ending it
    // (views, as a run's properties are).
    PageList<const RunProperties*> break_properties;
    PageList<mbcs::OffsetFix> offset_fixes;  // multibyte charsets only
    ListLabel label;
    std::optional<std::uint32_t> label_end;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    PropertySet properties;  // section 2 in force at the start

    // The innermost group span enclosing the block's start; none outside
    // every group.
    const GroupSpan* innermost_span() const { return spans.empty() ? nullptr : &spans.back(); }

    friend bool operator==(const Paragraph& a, const Paragraph& b) {
        return a.spans == b.spans && a.items == b.items &&
               std::equal(a.break_properties.begin(), a.break_properties.end(), b.break_properties.begin(),
                          b.break_properties.end(), [](const auto* x, const auto* y) { return *x == *y; }) &&
               a.offset_fixes == b.offset_fixes && a.label == b.label && a.label_end == b.label_end &&
               a.start == b.start && a.end == b.end && a.properties == b.properties;
    }
};

struct PageTable;

struct PageBlock {
    enum class Kind : std::uint8_t { Paragraph = 0, Table = 1, Preformatted = 2 };
    Kind kind = Kind::Paragraph;
    Paragraph paragraph;                     // Paragraph and Preformatted
    std::shared_ptr<const PageTable> table;  // Table; immutable, shared by copies

    bool is_table() const { return kind == Kind::Table; }
};

// A table block: the cell grid, the caption's blocks, each cell's blocks (in
// cell order) and the section-2 properties in force at the table's start.
struct PageTable {
    PageArena arena;  // first: outlives the lists below
    cells::CellTable table;
    PageList<PageBlock> caption_blocks;
    PageList<PageList<PageBlock>> cell_blocks;
    PropertySet properties;
};

struct PageLink {
    LinkValueTarget target;
    std::uint32_t start = 0;  // the link row's own range, not clipped to the page
    std::uint32_t end = 0;
};

// The class of a special link value and what it carries.
struct SpecialLink {
    // By the value's top bits: 0x7FF0 a menu and 0x7FF1 a clickable image
    // (16 bits carried), 0x70 and 0x71 embedded objects (24 bits carried).
    enum class Kind : std::uint8_t { Menu = 0, ClickableImage = 1, Object70 = 2, Object71 = 3 };
    Kind kind = Kind::Menu;
    std::uint32_t value = 0;
    friend bool operator==(const SpecialLink&, const SpecialLink&) = default;
};

struct PageAnchor {
    std::optional<names::ByteString> name;  // as the name records spell it; none: a link target
    std::uint32_t offset = 0;
    friend bool operator==(const PageAnchor&, const PageAnchor&) = default;
};

struct Page {
    Page() = default;
    explicit Page(PageArena a) : arena(std::move(a)), blocks(arena.get()) {}
    Page(const Page&) = default;
    Page(Page&&) noexcept = default;
    // Member-wise assignment would let go of the arena before the lists that
    // live in it; a page is replaced whole instead.
    Page& operator=(Page&& other) noexcept {
        if (this != &other) {
            std::destroy_at(this);
            std::construct_at(this, std::move(other));
        }
        return *this;
    }
    Page& operator=(const Page& other) { return *this = Page(other); }

    PageArena arena;  // first: outlives the lists below
    PageList<PageBlock> blocks;
    std::vector<PageAnchor> anchors;  // by offset
    std::vector<PageLink> links;      // in section-5 row order
    std::vector<std::pair<std::size_t, SpecialLink>> special_links;
    std::vector<FormatError> warnings;  // no two equal
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t background = 0;  // of the page's own properties
    std::uint32_t index = 0;
    PropertySet properties;
};

// The document's page starts, computed once (PalmDoc: at opening).
const Result<std::vector<std::uint32_t>>& page_starts(const Document& document);
// [start, end) of a page; none when the page starts are in error or the page
// does not exist.
std::optional<std::pair<std::uint32_t, std::uint32_t>> page_range(const Document& document, std::uint32_t page);
// The last page starting at or before `offset`; 0 when there is none.
std::uint32_t page_of_offset(const Document& document, std::uint32_t offset);

Result<Page> decode_page(const Document& document, std::uint32_t page);

// Appends unless an equal warning is already there.
void push_warning(std::vector<FormatError>& warnings, const FormatError& warning);

std::optional<SpecialLink> classify_special_link(std::uint32_t value);

// The block-property entry `index` of the tables; none for an unusable slot
// or an index past the table.
PropertySet block_properties(const PropertyTables& tables, std::uint32_t index);
RunProperties run_properties(const PropertyTables& tables, std::uint32_t index);

// Table steps of page decoding.

// A table of a page: its grid, start offset and the block properties there.
struct PageTableEntry {
    cells::CellTable table;
    std::uint32_t start = 0;
    PropertySet properties;
    bool taken = false;  // placed in a table block already
};

// An inner range [start, end) of a table, where newlines cut blocks.
struct InnerRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

Result<std::vector<TableRow>> table_rows(const Document& document, std::uint32_t group, std::uint32_t low,
                                         std::uint32_t high);
Result<std::vector<CellRegion>> section6_regions(const Document& document, std::uint32_t start, std::uint32_t end);
Result<std::vector<PreformattedBlock>> section7_blocks(const Document& document, std::uint32_t start,
                                                       std::uint32_t end);
// The entry named by the last row at or before `offset`.
PropertySet properties_at(const std::vector<tables::Row>& rows, const PropertyTables& tables, std::uint32_t offset);

// Reads the tables lying on the page [page_start, page_end): adds their break
// offsets, hidden positions and inner ranges, and returns the tables of
// groups 0 to 15, one list per group.
std::vector<std::vector<PageTableEntry>> collect_tables(
    const Document& document, std::uint32_t page_start, std::uint32_t page_end, std::uint32_t unit,
    const std::vector<tables::Row>& block_rows, const PropertyTables& tables, std::vector<std::uint32_t>& breaks,
    std::vector<std::uint32_t>& hidden, std::vector<InnerRange>& inner, std::vector<FormatError>& warnings);

// The blocks whose start lies in [low, high), with the tables of the first
// list of `groups` gathered into table blocks (nested tables from the lists
// after it). Taken tables and blocks are moved out.
PageList<PageBlock> place_tables(PageList<PageBlock>& blocks, const std::vector<std::uint32_t>& starts,
                                 std::span<std::vector<PageTableEntry>> groups, std::uint32_t low, std::uint32_t high,
                                 const PageArena& arena, std::vector<FormatError>& warnings);

}  // namespace folivex::read::page
