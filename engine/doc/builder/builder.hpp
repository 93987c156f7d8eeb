// The document under construction: text in the document charset, interned
// styles and their runs, breaks, blocks, pages, the name table, links, anchor
// tables, image maps and table records, all kept as flat fixed-size records in
// host byte order exactly as the assembly reads them.
//
// An operation that can fail answers Status_or<T>, its failure a case of
// doc::Status (engine/doc/doc_status.hpp); what is not a failure (a name
// already in the table, a page converted under its alias, a link the patterns
// exclude) is part of T. Handles are index x record size (anchor tables
// index + 1); every handle is checked.
//
// Index of this file:
// [SECTION] The fixed-size records and their byte sizes
// [SECTION] The Builder and its fields
// [SECTION] Recoding text and URL schemes; pages, titles, line feeds, breaks
// [SECTION] Styles: interning, the style stack, runs and blocks
// [SECTION] The name table, link patterns and links to names
// [SECTION] Id anchors, fragment links and client-side image maps
// [SECTION] The table stream
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/doc/doc_status.hpp"
#include "engine/doc/externals.hpp"
#include "engine/error.hpp"
#include "engine/images/images.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::doc::builder {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint32_t NONE = 0xFFFFFFFF;

// A builder answer: T, or the doc::Status case of its failure.
template <class T>
using Status_or = std::expected<T, doc::Status>;

//-----------------------------------------------------------------------------
// [SECTION] The fixed-size records and their byte sizes
//-----------------------------------------------------------------------------

// A page record's flags: a background colour is given; the page holds a table.
namespace page_flag {
inline constexpr std::uint8_t BACKGROUND = 0x01, HAS_TABLE = 0x02;
}

struct PageRecord {
    std::uint32_t name_entry = NONE;
    std::uint32_t alias_entry = NONE;
    std::uint32_t id_table = 0;
    std::uint32_t id_count = 0;
    std::uint32_t map_table = 0;
    std::uint32_t map_count = 0;
    std::uint32_t first_link = 0;
    std::uint32_t link_count = 0;
    std::uint32_t first_image = 0;
    std::uint32_t image_count = 0;
    std::uint32_t first_break = 0;
    std::uint32_t break_count = 0;
    std::uint32_t reserved = 0;
    std::uint32_t table_count = 0;
    std::uint32_t text_start = 0;
    std::uint32_t text_end = 0;
    std::uint8_t page_flags = 0;  // page_flag bits
    std::array<std::uint8_t, 3> background{};
    std::uint32_t title = NONE;
};
static_assert(sizeof(PageRecord) == 72);

inline constexpr std::uint16_t NAME_ALIASED = 1;    // target is the alias entry
inline constexpr std::uint16_t NAME_CONVERTED = 2;  // already converted under its alias
inline constexpr std::uint16_t NAME_EXCLUDED = 4;   // link patterns exclude it
inline constexpr std::uint16_t NAME_NUMBERED = 8;   // keyed by a document number

struct NameEntry {
    std::uint32_t depth = 0;
    std::uint32_t referrer = NONE;
    std::uint32_t last_link = NONE;
    std::uint32_t link_count = 0;
    std::uint32_t target = NONE;
    std::uint16_t extra = 0;
    std::uint16_t flags = 0;
    friend bool operator==(const NameEntry&, const NameEntry&) = default;
};
static_assert(sizeof(NameEntry) == 24);

struct BreakRecord {
    std::uint32_t offset = 0;
    std::uint32_t zero = 0;
    std::uint32_t kind = 0;  // a break_kind, never 0 (kind 0 writes the line feed alone)
};

// The breaks around a list item's mark.
namespace break_kind {
inline constexpr std::uint32_t BEFORE_OUTSIDE_MARK = 1, AFTER_OUTSIDE_MARK = 2, DISC = 3, CIRCLE = 4, SQUARE = 5;
}
static_assert(sizeof(BreakRecord) == 12);

struct LinkRecord {
    std::uint32_t target = NONE;
    std::uint32_t fragment = NONE;
    std::uint32_t previous = NONE;
    std::uint32_t source_page = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t reserved = NONE;
    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};
static_assert(sizeof(LinkRecord) == 28);

inline constexpr std::uint32_t BOOKMARK_LINK_END = 0x10000;
inline constexpr std::uint32_t FRAGMENT_LINK_END = 0x70000;
inline constexpr std::uint32_t MAP_LINK_END = 0x60000;
// The areas one image map holds: a map area link's end is MAP_LINK_END plus
// the area's number, which must stay below the next kind.
inline constexpr std::size_t MAP_AREAS_MAX = 0x10000;

struct StyleRun {
    std::uint32_t start = 0;
    std::uint32_t style = 0;
    friend bool operator==(const StyleRun&, const StyleRun&) = default;
};

// The flags of a style stack level: it opened a block, a pre-formatted
// block, and the text-transform of its text.
namespace frame_flag {
inline constexpr std::uint32_t BLOCK = 0x01, PRE = 0x02, CAPITALIZE = 0x04, UPPERCASE = 0x08, LOWERCASE = 0x10;
}

struct StyleFrame {
    std::uint32_t flags = 0;
    std::uint32_t paragraph = NONE;
    std::uint32_t character = NONE;
};

struct BlockRecord {
    std::int32_t next = -1;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t style = 0;
    std::uint16_t depth = 0;
    std::uint16_t kind = 0;  // block_kind bits
};
static_assert(sizeof(BlockRecord) == 20);

// The caller gives CAPTION for the block of a table caption; the builder
// sets HAS_CHILD on a block when its first child block opens.
namespace block_kind {
inline constexpr std::uint16_t HAS_CHILD = 0x01, CAPTION = 0x02;
}

// Lists of records a long page makes one of every few nodes: they grow to
// megabytes, in huge pages once they are that large.
template <class T>
using RecordList = std::vector<T, LargeAllocator<T>>;
using BlockList = RecordList<BlockRecord>;

struct BlockValue {
    std::int32_t next = -1;
    std::uint16_t depth = 0;
    std::uint16_t kind = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t style = 0;
};

// Style records: interned by their bytes, so every byte a field does not use
// stays 0. Sides run top, right, bottom, left. Border styles are the codes
// of css::values::border_style (1 hidden .. 9 outset).
using Rgb = std::array<std::uint8_t, 3>;

// Presence bits of the style records: the per-side bits are shifted left by
// the side (0 top .. 3 left).
namespace presence {
inline constexpr std::uint32_t COLOUR = 0x01, BACKGROUND = 0x02, PADDING = 0x10, BORDER_WIDTH = 0x100,
                               BORDER_COLOUR = 0x1000, BORDER_STYLE = 0x10000;
}

namespace paragraph_flag {
inline constexpr std::uint32_t CENTRED = 0x01, RIGHT = 0x02, JUSTIFIED = 0x04, PRE = 0x08, OUTSIDE_MARKER = 0x10,
                               WIDTH_PERCENT = 0x100, HEIGHT_PERCENT = 0x200, RULE = 0x400,
                               IN_OUTSIDE_MARKER_ITEM = 0x800;
}

namespace character_flag {
inline constexpr std::uint32_t SUB = 0x01, SUPER = 0x02, ITALIC = 0x04, OBLIQUE = 0x08, UNDERLINE = 0x10,
                               OVERLINE = 0x20, LINE_THROUGH = 0x40, BLINK = 0x80, SMALL_CAPS = 0x100, BOLD = 0x200,
                               LINK = 0x400, MONOSPACE = 0x1000, SERIF = 0x2000, CURSIVE = 0x4000, FANTASY = 0x8000;
// The text-decoration bits of CSS sit from here on.
inline constexpr unsigned DECORATION_SHIFT = 4;
}  // namespace character_flag

// A cell style's alignment byte: the vertical code in the low nibble, the
// horizontal one in the high nibble.
namespace cell_align {
inline constexpr std::uint8_t BASELINE = 1, TOP = 2, MIDDLE = 3, BOTTOM = 4, VERTICAL_MASK = 0x0F;
inline constexpr std::uint8_t LEFT = 1, RIGHT = 2, CENTER = 3, JUSTIFY = 4;
inline constexpr unsigned HORIZONTAL_SHIFT = 4;
}  // namespace cell_align
namespace cell_option {
inline constexpr std::uint8_t NOWRAP = 0x01;
}

#pragma pack(push, 1)
struct LengthPair {
    std::int8_t points = 0;
    std::int8_t percent = 0;
};

struct ParagraphStyle {
    // paragraph_flag: 0x01 centred, 0x02 right, 0x04 justified, 0x08
    // pre-formatted, 0x10 list item with an outside marker, 0x100 width
    // percent valid, 0x200 height percent valid, 0x400 horizontal rule, 0x800
    // block inside an outside-marker item
    std::uint32_t flags = 0;
    std::int8_t indent_points = 0;  // this byte or the next set: a paragraph run of its own
    std::int8_t indent_percent = 0;
    std::array<std::uint8_t, 2> reserved{};
    std::uint16_t width_percent = 0;
    std::uint16_t height_percent = 0;
    std::uint32_t presence = 0;
    std::array<LengthPair, 4> margins{};
    std::array<LengthPair, 4> padding{};
    std::array<std::uint8_t, 4> border_widths{};
    std::array<Rgb, 4> border_colours{};
    std::array<std::uint8_t, 4> border_styles{};
    std::uint8_t line_height = 0;  // points; 0 normal, 255 for 256 and more
    Rgb colour{};
    Rgb background{};
    std::uint8_t reserved2 = 0;
};

struct CharacterStyle {
    // character_flag: 0x01 sub, 0x02 super, 0x04 italic, 0x08 oblique, 0x10 underline,
    // 0x20 overline, 0x40 line-through, 0x80 blink, 0x100 small capitals,
    // 0x200 bold, 0x400 inside a link, 0x1000 monospace, 0x2000 serif,
    // 0x4000 cursive, 0x8000 fantasy
    std::uint32_t flags = 0;
    std::uint8_t size = 10;  // points; 0 for the text of a horizontal rule
    std::array<std::uint8_t, 3> reserved{};
    std::uint32_t presence = 0;
    std::array<LengthPair, 4> margins{};
    std::array<LengthPair, 4> padding{};
    std::array<std::uint8_t, 4> border_widths{};
    std::array<Rgb, 4> border_colours{};
    std::array<std::uint8_t, 4> border_styles{};
    std::uint8_t reserved2 = 0;
    Rgb colour{};
    Rgb background{};
    std::uint8_t reserved3 = 0;
};

struct CellStyle {
    std::uint32_t presence = 0;
    std::array<LengthPair, 4> padding{};
    std::array<std::uint8_t, 4> border_widths{};
    std::array<Rgb, 4> border_colours{};
    std::array<std::uint8_t, 4> border_styles{};
    Rgb background{};
    // low nibble vertical (1 baseline, 2 top, 3 middle, 4 bottom), high nibble
    // horizontal (1 left, 2 right, 3 center, 4 justify)
    std::uint8_t alignment = 0;
    std::uint16_t width_points = 0;
    std::uint8_t width_percent = 0;
    std::uint8_t plain_width = 0;
    std::uint8_t options = 0;  // cell_option: bit 0 nowrap
    std::array<std::uint8_t, 3> reserved{};
};
#pragma pack(pop)
static_assert(sizeof(ParagraphStyle) == 60 && offsetof(ParagraphStyle, presence) == 12 &&
              offsetof(ParagraphStyle, line_height) == 52 && offsetof(ParagraphStyle, background) == 56);
static_assert(sizeof(CharacterStyle) == 56 && offsetof(CharacterStyle, presence) == 8 &&
              offsetof(CharacterStyle, colour) == 49 && offsetof(CharacterStyle, background) == 52);
static_assert(sizeof(CellStyle) == 44 && offsetof(CellStyle, border_colours) == 16 &&
              offsetof(CellStyle, alignment) == 35 && offsetof(CellStyle, width_points) == 36 &&
              offsetof(CellStyle, options) == 40);

template <class T>
ByteView bytes_of(const T& r) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(&r), sizeof(T));
}

struct AnchorEntry {
    Bytes name;
    std::uint32_t value = 0;
};

inline constexpr std::uint32_t COORDINATE_PERCENT = 1u << 31;

namespace map_shape {
inline constexpr std::uint16_t DEFAULT = 0, RECT = 1, CIRCLE = 2, POLY = 3;
}

struct MapArea {
    Bytes href;
    Bytes fragment;
    std::vector<std::uint32_t> coordinates;  // COORDINATE_PERCENT marks a percentage
    std::uint32_t shape = 0;                 // a map_shape code
    std::int32_t value = -1;
    friend bool operator==(const MapArea&, const MapArea&) = default;
};

struct PendingMap {
    std::vector<MapArea> areas;
    std::uint32_t named = 1;
    std::uint32_t name_entry = 0;
};

struct ImageMap {
    std::vector<MapArea> areas;
    std::vector<std::int32_t> links;
    std::uint32_t offset = 0;
    std::uint32_t uses = 0;
};

struct ExternalDocumentOption {
    Bytes first, second, third;  // the document's name, the URL prefix, a third text not read
    std::uint16_t lookup_mode = 0;
    bool keep_prefix = false;
    bool whole_url = false;
};

// The entries the ExternalDocuments tables work on (externals).
using externals::ExternalDocumentEntry;

struct BookmarkEntry {
    std::array<std::uint32_t, 4> fields{};
};
static_assert(sizeof(BookmarkEntry) == 16);

// Table stream records (little-endian as held in memory on our hosts).
#pragma pack(push, 1)
// Where a table's caption stands (its align attribute).
namespace caption_side {
inline constexpr std::uint8_t TOP = 0, BOTTOM = 1, LEFT = 2, RIGHT = 3;
// Bottom and right: the caption comes after the table.
constexpr bool follows(std::uint8_t side) { return (side & 1) != 0; }
}  // namespace caption_side

struct TableRecord {
    std::int32_t next = -1;
    std::int32_t enclosing = -1;
    std::uint32_t cell_style = 0;
    std::uint8_t cellspacing = 0;
    std::uint8_t rules = 0;
    std::uint8_t border = 0;
    std::uint8_t caption_align = 0;  // caption_side::
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t caption_start = 0;
    std::uint32_t caption_end = 0;
    std::uint16_t depth = 0;
    std::uint16_t widest_row = 0;
    std::uint32_t rows = 0;
    std::int32_t first_row = -1;
    std::int32_t current_row = -1;
    std::uint32_t rows_ahead = 0;
    std::int32_t last_row_ahead = -1;
    std::uint16_t declared_columns = 0;
    std::uint16_t zero = 0;
    std::int32_t first_column = -1;
    std::int32_t first_group = -1;
    std::int32_t last_group = -1;
    std::uint16_t min_depth = 0;
    std::uint16_t max_depth = 0;
};
static_assert(sizeof(TableRecord) == 76);

struct RowGroupRecord {
    std::int32_t next = -1;
    std::uint32_t cell_style = 0;
    std::uint16_t zero = 0;
    std::uint8_t kind = 0;  // 0 tbody, 1 thead, 2 tfoot
    std::uint8_t zero2 = 0;
    std::uint16_t rows = 0;
    std::uint16_t zero3 = 0;
};
static_assert(sizeof(RowGroupRecord) == 16);

struct RowRecord {
    std::int32_t next = -1;
    std::uint32_t cell_style = 0;
    std::int32_t first_span = -1;
    std::uint16_t columns_used = 0;
    std::uint16_t free_gap = 0;
    std::int32_t insertion = -1;
    std::uint32_t start = 0;
};
static_assert(sizeof(RowRecord) == 24);

struct SpanRecord {
    std::int32_t next = -1;
    std::uint32_t cell_style = 0;
    std::uint16_t covered = 0;
    std::uint16_t column = 0;
    std::uint16_t columns = 0;
    std::uint16_t row_span = 0;
    std::uint32_t value = 0;
};
static_assert(sizeof(SpanRecord) == 20);

struct ColumnRecord {
    std::int32_t next = -1;
    std::uint32_t cell_style = 0;
    std::uint16_t cols = 0;
    std::uint16_t columns = 0;
};
static_assert(sizeof(ColumnRecord) == 12);
#pragma pack(pop)

// The offsets the assembly reads.
static_assert(offsetof(PageRecord, table_count) == 52 && offsetof(PageRecord, page_flags) == 64 &&
              offsetof(PageRecord, title) == 68);
static_assert(offsetof(NameEntry, extra) == 20 && offsetof(NameEntry, flags) == 22);
static_assert(offsetof(TableRecord, caption_align) == 15 && offsetof(TableRecord, caption_start) == 24 &&
              offsetof(TableRecord, widest_row) == 34 && offsetof(TableRecord, rows) == 36 &&
              offsetof(TableRecord, rows_ahead) == 48 && offsetof(TableRecord, last_row_ahead) == 52 &&
              offsetof(TableRecord, declared_columns) == 56 && offsetof(TableRecord, first_column) == 60 &&
              offsetof(TableRecord, min_depth) == 72);
static_assert(offsetof(RowGroupRecord, kind) == 10 && offsetof(RowGroupRecord, rows) == 12);
static_assert(offsetof(RowRecord, free_gap) == 14 && offsetof(RowRecord, insertion) == 16 &&
              offsetof(RowRecord, start) == 20);
static_assert(offsetof(SpanRecord, column) == 10 && offsetof(SpanRecord, row_span) == 14 &&
              offsetof(SpanRecord, value) == 16);

inline constexpr std::uint32_t TABLE_DIRTY = 1;
inline constexpr std::uint32_t GROUP_DIRTY = 2;
inline constexpr std::uint32_t ROW_DIRTY = 4;
inline constexpr std::uint32_t COLUMN_GROUP_OPEN = 8;

// The bytes of a record as the assembly reads them.
template <class T>
std::array<std::uint8_t, sizeof(T)> record_bytes(const T& r) {
    std::array<std::uint8_t, sizeof(T)> out;
    std::memcpy(out.data(), &r, sizeof(T));
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] The Builder and its fields
//-----------------------------------------------------------------------------

// What a link pattern answers for a target. A pattern that is not well
// formed, has no options field or ("RE:") cannot be compiled matches
// nothing, and says which.
enum class PatternMatch { MATCH, NO_MATCH, MALFORMED, NO_OPTIONS, NOT_COMPILED };

// What a link pattern "RE:" needs from the regular-expression matcher.
class RegexMatcher {
public:
    virtual ~RegexMatcher() = default;
    // MATCH, NO_MATCH or NOT_COMPILED; fails with PATTERN_OUTSIDE_SUBSET.
    // mode: bit 0 slash form with options allowed, bit 1 match with case.
    virtual Status_or<PatternMatch> match(ByteView pattern, std::uint32_t mode, ByteView target) = 0;
};

// Normalises a file URL key into `key` (its bytes replaced, its room kept:
// a page's links are normalised one after another into one buffer) and
// answers true; answers false, `key` untouched, for a URL already in its
// stored form (no copy for most links); fails with NAME_TOO_LONG for a key
// that would pass the longest address.
using UrlNormaliser = std::function<Status_or<bool>(ByteView url, Bytes& key)>;
// A file URL as a document shows it (the file's own letter case, the
// standard form), into `out` (its bytes replaced: the page of unresolved
// links writes a million of them into one buffer); never fails.
// `key_index`: the name whose stored key the URL is, or NONE for a URL as
// it was given.
using UrlWriter = std::function<void(ByteView url, std::uint32_t key_index, Bytes& out)>;

// Byte-string keys, looked up without building a key (no allocation on a hit).
struct ByteHash {
    using is_transparent = void;
    std::size_t operator()(ByteView b) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    std::size_t operator()(const Bytes& b) const noexcept { return (*this)(ByteView(b)); }
};
struct ByteEq {
    using is_transparent = void;
    bool operator()(ByteView a, ByteView b) const noexcept {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }
};
using ByteIndex = std::unordered_map<Bytes, std::uint32_t, ByteHash, ByteEq>;

// The name table's keys, one after another in one buffer, each found by
// where it starts and its length: a page of a million links holds a
// million keys, which as buffers of their own cost an allocation each and
// twice their bytes. A key is read as a view, valid until the next key is
// added.
class NameList {
public:
    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    ByteView operator[](std::size_t i) const {
        const Span s = spans_[i];
        return s.length == 0 ? ByteView{} : ByteView(bytes_.data() + s.start, s.length);
    }
    ByteView at(std::size_t i) const;  // std::out_of_range past the end
    ByteView back() const { return (*this)[size() - 1]; }
    void push_back(ByteView key);
    // Key `i` replaced by `key` (written after the others).
    void replace(std::size_t i, ByteView key);

private:
    // A key's place in one word: a million keys take 8 MB of spans, not 16.
    // Keys are bounded far below 16 MiB by the name table, and all of them
    // together far below a terabyte; past either bound is an internal fault.
    struct Span {
        std::uint64_t start : 40;
        std::uint64_t length : 24;
    };
    static_assert(sizeof(Span) == 8);
    // Appends `key`, which may lie in the buffer itself; answers its span.
    Span append(ByteView key);
    PodVector<std::uint8_t> bytes_;
    PodVector<Span> spans_;
};

// The name table's index: open addressing over name_list, each slot an
// entry number plus one (0: empty) with the low half of its key's hash.
struct NameSlots {
    // Entry number plus one in the low half, the hash's low half in the
    // high half: one look at a slot finds both.
    std::vector<std::uint64_t> slots;
    std::size_t count = 0;
};

// Style indices by a fold of the style's bytes (styles.cpp).
inline constexpr unsigned RECENT_STYLE_BITS = 6;
// Each entry as an index slot holds it (0 for none).
using RecentStyles = std::array<std::uint64_t, std::size_t{1} << RECENT_STYLE_BITS>;

// The index of one list of interned styles: open addressing on the fold of
// a style's bytes, each slot a position in the list plus one (0: empty) in
// its low half and more bits of the fold in its high half, compared before
// the style is. The list holds the bytes, so a page that gives every
// element a style of its own costs a few bytes of index a style, not a copy.
struct StyleSlots {
    std::vector<std::uint64_t> slots;
};

// A link key met lately and its name entry, by the key's hash (names.cpp).
inline constexpr unsigned KNOWN_KEY_BITS = 12;
struct KnownKey {
    Bytes key;
    // The key's hash, told apart first: keys of one page share most of
    // their bytes, so comparing another key's bytes costs a whole key.
    std::uint64_t hash = 0;
    std::uint32_t index = NONE;
};

inline constexpr std::uint8_t CHOOSE_CHARSET = 0x08;  // in builder_flags

struct Builder {
    Builder();

    // What the conversion leaves out of the document it still writes; every
    // stage that can reach the builder adds to it.
    engine::Warnings warnings;

    // Text, charset and flags.
    Bytes text;
    std::uint32_t document_charset = 0;
    // Set when page text held a character the document charset (a code page)
    // does not: it was written as a best fit or '?'.
    bool text_unfit = false;
    std::uint8_t builder_flags = 0;  // CHOOSE_CHARSET: choose the document charset at the next page start
    // Images larger than the maximum size shrunk to fit it (image loading).
    bool shrink_images_to_fit = false;
    std::uint32_t max_image_width = 0, max_image_height = 0;

    // Styles, runs, stack, blocks.
    // One per element on pages that style each block or span apart: pools
    // that grow to tens of megabytes, moved rather than copied as they grow.
    PodVector<ParagraphStyle> paragraph_styles;
    std::vector<std::uint32_t> paragraph_style_uses;
    StyleSlots paragraph_style_index;
    PodVector<CharacterStyle> character_styles;
    std::vector<std::uint32_t> character_style_uses;
    StyleSlots character_style_index;
    std::vector<StyleRun> paragraph_runs, character_runs;
    // The paragraph, character and cell styles each list interned lately.
    std::array<RecentStyles, 3> recent_styles{};
    std::vector<StyleFrame> style_stack;
    std::uint32_t current_flags = 0, current_paragraph = 0, current_character = 0;
    std::uint32_t pending_paragraph_start = 0, pending_paragraph_style = 0;
    std::uint32_t last_paragraph_start = 0, last_paragraph_style = NONE;
    std::uint32_t pending_character_start = 0, pending_character_style = 0;
    std::uint32_t last_character_start = 0, last_character_style = NONE;
    BlockList blocks;
    std::array<std::int32_t, 256> block_slots;
    std::uint32_t block_depth = 0, max_block_depth = 0, block_count = 0;

    // Breaks, pages, names.
    RecordList<BreakRecord> breaks;
    std::vector<PageRecord> pages;
    PageRecord page_state;
    std::uint32_t open_page = NONE;
    std::uint32_t page_depth = 0;
    std::uint32_t pending_title = NONE;
    Bytes title_stream;
    // A record per fragment, id anchor and map name. Keys and styles are
    // kept in their lists alone: no reader looks for them here, and a copy
    // of each would take tens of megabytes on pages of a million links or of
    // spans styled apart.
    PodVector<std::uint8_t> name_stream;
    std::uint32_t paragraph_style_records = 0, character_style_records = 0, cell_style_records = 0;
    NameList name_list;
    // A record per name and per link: a page of a million links holds a
    // million of each, grown by moving their pages rather than copying them.
    PodVector<NameEntry> name_entries;
    // A name's URL as first given, where its key was normalised from it:
    // keys match without regard to letter case, a URL shown keeps its case.
    std::unordered_map<std::uint32_t, Bytes> names_as_given;
    NameSlots name_index;
    std::vector<KnownKey> known_keys;  // sized at the first link
    Bytes key_scratch;                 // the normalised key of the link being interned
    std::uint32_t name_count = 0;
    std::uint32_t referrer = NONE;

    // Links, anchors, images, maps.
    PodVector<LinkRecord> link_records;
    std::uint32_t link_stream_size = 0;
    std::uint32_t open_link = NONE;
    LinkRecord link_build;
    std::vector<std::vector<AnchorEntry>> anchor_tables;
    std::vector<ByteIndex> anchor_maps;
    images::image_refs::ImageDictionary image_refs;
    std::vector<images::image_refs::ImageSource> image_sources;  // one per distinct image URL
    ByteIndex image_source_index;                                // image_sources by URL
    images::image_refs::LoadedImages loaded_images;              // filled by the image loading
    std::vector<ImageMap> image_maps;
    std::optional<PendingMap> pending_map;
    std::uint32_t next_map_offset = 0;

    // Tables.
    Bytes table_stream;
    std::uint32_t table_cursor = 0;
    TableRecord cached_table;
    std::int32_t cached_table_offset = -1;
    RowGroupRecord cached_group;
    std::int32_t cached_group_offset = -1;
    RowRecord cached_row;
    std::int32_t cached_row_offset = -1;
    ColumnRecord open_column;
    std::int32_t open_column_offset = -1;
    std::uint32_t table_flags = 0;
    std::int32_t last_table = -1, current_table = -1;
    std::uint32_t table_total = 0;
    std::uint16_t table_depth = 0;
    std::uint16_t column_budget = 0xFFFE;
    std::uint16_t group_columns = 0;
    StyleSlots cell_style_index;
    std::vector<CellStyle> cell_styles;
    std::unordered_set<std::uint32_t> pending_row_cells;

    // Bookmarks.
    Bytes bookmark_text;
    std::vector<BookmarkEntry> bookmarks;

    // Link patterns, external documents.
    std::vector<Bytes> exclude_patterns;
    std::vector<Bytes> keep_patterns;
    std::vector<ExternalDocumentEntry> external_documents;
    std::uint32_t external_low = NONE, external_high = 0;

    // Seams set by the Converter.
    UrlNormaliser normalise_url;
    UrlWriter written_url;
    RegexMatcher* regex = nullptr;

    std::uint32_t text_offset() const { return static_cast<std::uint32_t>(text.size()); }
};

//-----------------------------------------------------------------------------
// [SECTION] Recoding text and URL schemes; pages, titles, line feeds, breaks
//-----------------------------------------------------------------------------

// The single-byte charsets the code-page encoder writes (windows-1252 and
// its subsets), where a character may have no byte of its own.
bool is_code_page(std::uint32_t charset);
// 16-bit units into the document charset; FAIL for charsets no recoder writes.
Status_or<Bytes> encode_utf16_text(std::uint32_t charset, std::span<const std::uint16_t> units);
// The same, appending to `out`; on failure `out` is left as it was.
Status_or<void> encode_utf16_text_into(std::uint32_t charset, std::span<const std::uint16_t> units, Bytes& out);
// ISO-8859-1 bytes into the document charset.
Status_or<Bytes> encode_latin1_text(std::uint32_t charset, ByteView bytes);
Status_or<void> encode_latin1_text_into(std::uint32_t charset, ByteView bytes, Bytes& out);
// Room for `more` bytes past the text's end. The text grows by many small
// appends: reserving exactly each time would copy the whole text on every
// call, so the room grows geometrically, in huge pages once it is large.
void reserve_more(Bytes& out, std::size_t more);
// The scheme codes url_scheme answers.
namespace scheme {
inline constexpr std::uint32_t FILE = 5, FTP = 6, GOPHER = 7, HTTP = 8, HTTPS = 9, ISILO = 10, JAVASCRIPT = 11,
                               MAILTO = 12, NEWS = 13, NNTP = 14, PROSPERO = 15, SMS = 16, TEL = 17, TELNET = 18,
                               WAIS = 19;
}
// The scheme code of a URL, 0 for none or another one.
std::uint32_t url_scheme(ByteView url);
void push_external_document(std::vector<ExternalDocumentEntry>& list, const ExternalDocumentOption& option);

// How begin_page left the page: opened under its name, or not opened, as its
// alias was already converted (the name now leads to that page).
enum class PageBegun { OPENED, ALIAS_CONVERTED };
Status_or<PageBegun> begin_page(Builder& b, ByteView name, ByteView alias, std::uint32_t charset);
void close_open_records(Builder& b);
Status_or<void> set_title(Builder& b, std::span<const std::uint16_t> units, std::uint32_t n);
// Answers the line feed's offset.
Status_or<std::uint32_t> write_newline(Builder& b);
void trim_trailing_space(Builder& b);
Status_or<void> line_break(Builder& b, std::uint32_t kind);
Status_or<void> paragraph_break(Builder& b, std::uint32_t kind);

//-----------------------------------------------------------------------------
// [SECTION] Styles: interning, the style stack, runs and blocks
//-----------------------------------------------------------------------------

std::uint32_t intern_paragraph_style(Builder& b, const ParagraphStyle& style);
std::uint32_t intern_character_style(Builder& b, const CharacterStyle& style);
// A fold of a style's first `size` bytes a word at a time, the hash of the
// builder's style indices and of tables keyed by part of a style.
std::uint64_t style_bytes_fold(const void* style, std::size_t size);
void push_style(Builder& b, std::uint32_t flags, const ParagraphStyle* paragraph, const CharacterStyle* character);
// The same with styles interned before (their numbers, both in range), as
// a start met again pushes what an earlier one interned.
void push_interned_style(Builder& b, std::uint32_t flags, std::uint32_t paragraph, std::uint32_t character);
void pop_style(Builder& b);
// At the end of the text: each pending run that covers text becomes a run
// when its style differs from the last run's (an indented paragraph style
// always does); nothing is pending after it.
void flush_pending_runs(Builder& b);
void push_block(Builder& b, std::uint16_t kind);
Status_or<void> set_block_record(BlockList& blocks, std::int32_t handle, const BlockValue& value);
Status_or<BlockValue> get_block_record(const BlockList& blocks, std::int32_t handle);

//-----------------------------------------------------------------------------
// [SECTION] The name table, link patterns and links to names
//-----------------------------------------------------------------------------

// Appends a name-stream record (u16 length, its low 16 bits, then the bytes)
// and answers its offset.
std::uint32_t append_name_record(Builder& b, ByteView bytes);

struct FoundName {
    std::uint32_t index = 0;
    NameEntry entry;
};
// nullopt: not found.
Status_or<std::optional<FoundName>> find_name(const Builder& b, ByteView key);
// added false: the table already held the key (its entry is kept, `index`
// is its).
struct AddedName {
    bool added = false;
    std::uint32_t index = 0;
};
Status_or<AddedName> add_name(Builder& b, ByteView key, const NameEntry& entry);
// What the link patterns make of a link's target: EXCLUDE when an exclude
// pattern matches it and no keep pattern does.
enum class LinkFilter { FOLLOW, EXCLUDE };
// Fails as match_link_pattern does on the first pattern that fails.
Status_or<LinkFilter> filter_link(Builder& b, ByteView target);
// A pattern "WC:options:wildcard" or "RE:options:expression" against a
// target. Fails with FAIL for an empty target or a bare "WC"/"RE" (a pattern
// of the caller's options that cannot be applied), with
// PATTERN_OUTSIDE_SUBSET for an expression beyond the matcher (or with no
// matcher).
Status_or<PatternMatch> match_link_pattern(ByteView pattern, ByteView target, RegexMatcher* regex);
// '*' any run, '?' any byte; letter case matters with option 'C'.
bool match_wildcard(ByteView pattern, ByteView options, ByteView target);
// Opens a link to a name, entering it when new. fragment: nullopt for none;
// number: NONE for none.
Status_or<void> intern_name(Builder& b, ByteView name, std::uint32_t follow, std::optional<ByteView> fragment,
                            std::uint32_t number);

//-----------------------------------------------------------------------------
// [SECTION] Id anchors, fragment links and client-side image maps
//-----------------------------------------------------------------------------

// exists: the page already held the id (its entry is kept, `index` is its).
struct AnchorAnswer {
    bool exists = false;
    std::uint32_t index = 0;
};
Status_or<AnchorAnswer> add_id_anchor(Builder& b, ByteView id);
Status_or<std::uint32_t> add_fragment_link(Builder& b, ByteView name, ByteView fragment);
// Closes the open link, if any (the link half of close_open_records).
void close_open_link(Builder& b);

Status_or<void> add_map_area(Builder& b, std::uint16_t shape, std::optional<ByteView> href,
                             std::optional<ByteView> fragment, std::span<const std::uint32_t> coordinates);
Status_or<void> finish_image_map(Builder& b);

//-----------------------------------------------------------------------------
// [SECTION] The table stream
//-----------------------------------------------------------------------------

Status_or<void> store_table_record(Builder& b);
Status_or<void> store_group_record(Builder& b);
Status_or<void> store_row_record(Builder& b);
Status_or<void> load_table_record(Builder& b, std::int32_t offset);
Status_or<void> load_group_record(Builder& b, std::int32_t offset);
Status_or<void> load_row_record(Builder& b, std::int32_t offset);
Status_or<void> write_span_record(Builder& b, std::int32_t offset, const SpanRecord& span);
// `n` rows made ahead at `first` (44 bytes apart), each holding a copy of
// `span`, chained after the table's last row; start_mode bit 0 gives each
// row `start`, mode 0 marks the rows pending.
Status_or<void> add_cells(Builder& b, std::int32_t table, SpanRecord span, std::uint32_t first, std::uint16_t n,
                          std::uint32_t start_mode, std::uint32_t start);
// The cached row's insertion point and free gap for a cell ending at
// `column`, walking the span chain from `first_span`; FAIL for a chain that
// leaves the stream or loops.
Status_or<void> find_span_slot(Builder& b, std::int32_t first_span, std::uint16_t column, std::int32_t previous);
Status_or<void> close_column_group(Builder& b, std::int32_t offset);
std::uint32_t intern_cell_style(Builder& b, const CellStyle& style);

}  // namespace folivex::doc::builder
