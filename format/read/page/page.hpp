// Pages of a document: where each page starts, which page holds an offset,
// and the decoding of one page into blocks of text runs, images and line
// breaks (held in the page's store, page_store.hpp), with its block and run
// properties, links, anchors and tables.
//
// Sections of this file
// ---------------------
//   [SECTION] Blocks and tables
//   [SECTION] Links, anchors and the page
//   [SECTION] Entries
//   [SECTION] Table steps of page decoding
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/name_lookup.hpp"
#include "format/read/page/page_store.hpp"
#include "format/read/page_tables.hpp"
#include "format/read/props.hpp"

namespace folivex::read::page {

// [SECTION] Blocks and tables

struct PageTable;

// The table of a table block: a handle of four bytes on a table kept by a
// process-wide registry, counting its holders like a shared pointer (a dense
// page has a block for every few dozen bytes of text, and most are not
// tables). Made from a shared pointer, whose table it shares.
class TableRef {
public:
    TableRef() = default;
    template <class T>
    requires std::is_convertible_v<std::shared_ptr<T>, std::shared_ptr<const PageTable>> TableRef(
        std::shared_ptr<T> table)
        : TableRef(std::shared_ptr<const PageTable>(std::move(table)), 0) {}
    TableRef(const TableRef& other);
    TableRef(TableRef&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    TableRef& operator=(TableRef other) noexcept {
        std::swap(id_, other.id_);
        return *this;
    }
    ~TableRef() {
        if (id_) release();
    }

    void reset() {
        if (id_) release();
    }
    const PageTable* get() const;
    const PageTable& operator*() const { return *get(); }
    const PageTable* operator->() const { return get(); }
    explicit operator bool() const { return id_ != 0; }
    // A shared pointer to the same table, alive as long as either is.
    operator std::shared_ptr<const PageTable>() const;

private:
    TableRef(std::shared_ptr<const PageTable> table, int);
    void release();
    std::uint32_t id_ = 0;  // none
};

struct PageBlock {
    enum class Kind : std::uint8_t { Paragraph = 0, Table = 1, Preformatted = 2 };
    // The kind and the table sit in the paragraph's tail padding: a dense
    // page has a block for every few dozen bytes of text.
    [[no_unique_address]] Paragraph paragraph;  // Paragraph and Preformatted
    Kind kind = Kind::Paragraph;
    TableRef table;  // Table; immutable, shared by copies

    bool is_table() const { return kind == Kind::Table; }
};
static_assert(sizeof(PageBlock) <= 40);

// A table block: the cell grid, the caption's blocks, each cell's blocks (in
// cell order) and the section-2 properties in force at the table's start.
struct PageTable {
    PageArena arena;  // first: outlives the lists below
    cells::CellTable table;
    PageList<PageBlock> caption_blocks;
    PageList<PageList<PageBlock>> cell_blocks;
    PropertySet properties;
    std::shared_ptr<const PageStore> store;  // what the blocks' paragraphs read
};

// [SECTION] Links, anchors and the page

// A section-5 link: its range and its target, kept in 32 bytes (a dense page
// has a link every few hundred bytes of text): an offset or special value in
// a word, an external target shared.
class PageLink {
public:
    PageLink() = default;
    PageLink(const LinkValueTarget& target, std::uint32_t start, std::uint32_t end);
    LinkValueTarget target() const;
    // The value of a special target; none for another.
    std::optional<std::uint32_t> special_value() const {
        return kind_ == Kind::Special ? std::optional(value_) : std::nullopt;
    }

    std::uint32_t start = 0;  // the link row's own range, not clipped to the page
    std::uint32_t end = 0;

private:
    enum class Kind : std::uint8_t { Offset, External, Special };
    std::shared_ptr<const ExternalTarget> external_;  // External
    std::uint32_t value_ = 0;                         // Offset: the offset; Special: the value
    Kind kind_ = Kind::Offset;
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

// An anchor of a page: 8 bytes, its name (if any) kept by the page.
struct PageAnchor {
    static constexpr std::uint32_t NO_NAME = 0xFFFFFFFF;
    std::uint32_t offset = 0;
    std::uint32_t name = NO_NAME;  // index into Page::anchor_names; none: a link target
    friend bool operator==(const PageAnchor&, const PageAnchor&) = default;
};

struct Page {
    Page() = default;
    explicit Page(PageArena a) : arena(std::move(a)), blocks(arena.get()), links(arena.get()) {}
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

    PageArena arena;                         // first: outlives the lists below
    std::shared_ptr<const PageStore> store;  // what the blocks' paragraphs read
    PageList<PageBlock> blocks;
    std::vector<PageAnchor> anchors;  // by offset
    // The names of the named anchors, as the name records spell them.
    std::vector<names::ByteString> anchor_names;
    PageList<PageLink> links;  // in section-5 row order
    std::vector<std::pair<std::size_t, SpecialLink>> special_links;
    Anomalies anomalies;  // no two equal
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t background = 0;  // of the page's own properties
    std::uint32_t index = 0;
    PropertySet properties;

    // The name of an anchor of the page; none for a link target.
    const names::ByteString* anchor_name(const PageAnchor& a) const {
        return a.name == PageAnchor::NO_NAME ? nullptr : &anchor_names[a.name];
    }
};

// [SECTION] Entries

// The document's page starts, computed once (PalmDoc: at opening).
const Result<std::vector<std::uint32_t>>& page_starts(const Document& document);
// [start, end) of a page; none when the page starts are in error or the page
// does not exist.
std::optional<std::pair<std::uint32_t, std::uint32_t>> page_range(const Document& document, std::uint32_t page);
// The last page starting at or before `offset`; 0 when there is none.
std::uint32_t page_of_offset(const Document& document, std::uint32_t offset);

Result<Page> decode_page(const Document& document, std::uint32_t page);

std::optional<SpecialLink> classify_special_link(std::uint32_t value);

// The block-property entry `index` of the tables; none for an unusable slot
// or an index past the table.
PropertySet block_properties(const PropertyTables& tables, std::uint32_t index);
RunProperties run_properties(const PropertyTables& tables, std::uint32_t index);

// [SECTION] Table steps of page decoding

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

// The entry named by the last row at or before `offset`.
PropertySet properties_at(std::span<const tables::KeyValue> rows, const PropertyTables& tables, std::uint32_t offset);

// Reads the tables lying on the page [page_start, page_end): adds their break
// offsets, hidden positions and inner ranges, and returns the tables of
// groups 0 to 15, one list per group.
std::vector<std::vector<PageTableEntry>> collect_tables(
    const Document& document, std::uint32_t page_start, std::uint32_t page_end, std::uint32_t unit,
    std::span<const tables::KeyValue> block_rows, const PropertyTables& tables, std::pmr::vector<std::uint32_t>& breaks,
    std::pmr::vector<std::uint32_t>& hidden, std::pmr::vector<InnerRange>& inner, Anomalies& anomalies);

// The blocks whose start lies in [low, high), with the tables of the first
// list of `groups` gathered into table blocks (nested tables from the lists
// after it). Taken tables and blocks are moved out.
PageList<PageBlock> place_tables(PageList<PageBlock>& blocks, std::span<const std::uint32_t> starts,
                                 std::span<std::vector<PageTableEntry>> groups, std::uint32_t low, std::uint32_t high,
                                 const PageArena& arena, const std::shared_ptr<const PageStore>& store,
                                 Anomalies& anomalies);

}  // namespace folivex::read::page
