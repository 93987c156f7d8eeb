// The table element handlers: HTML 4 table attributes into the Builder's
// table stream. Records are allocated at `table_cursor` and linked into their
// table's chains; the Builder caches one table, row group and row record at a
// time and writes each back before another of its kind is loaded.
//
// A cell is placed at the first free column of its row (the row's insertion
// point and free gap say where) and, with a row span, carried into the
// following rows as continuation spans; rows that do not exist yet are made
// in advance and taken by the next tr elements.
//
// One change from the table frames as first written: the sides a frame gives
// a `<table border=N>` get their border-width flag with their style flag, so
// the outer frame shows (a side is drawn only with both).
//
// Index of this file:
// [SECTION] Attribute ids, keywords and record helpers
// [SECTION] Tables and their captions
// [SECTION] Row groups and columns
// [SECTION] Rows: tr
// [SECTION] Cells: td, th
// [SECTION] Handling a table tag
#include "engine/convert/walk/table_tags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/convert/converter.hpp"
#include "engine/convert/walk/walk.hpp"
#include "engine/doc/doc.hpp"
#include "engine/html/html.hpp"
#include "engine/limits.hpp"
#include "format/vocabulary.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::walk {

//-----------------------------------------------------------------------------
// [SECTION] Attribute ids, keywords and record helpers
//-----------------------------------------------------------------------------

namespace {

namespace kw = html::keyword;
using engine::EngineError;
using engine::EngineResult;
using walk::builder_error;

namespace at {
constexpr html::AttrId ALIGN = 6, BORDER = 13, CELLPADDING = 14, CELLSPACING = 15, COLSPAN = 29, FRAME = 42,
                       NOWRAP = 67, ROWSPAN = 93, RULES = 94, SPAN = 101;
}
// Codes as `html::attribute_keyword` returns them for a rules value. The walk state keeps this
// code in `rules`, while the table record keeps the different numbering that `rules_code` makes,
// so the two must not be compared with each other.
constexpr std::uint32_t RULES_ALL = 2, RULES_COLS = 19, RULES_GROUPS = 28, RULES_NONE = 41, RULES_ROWS = 57;
constexpr auto OVERLAP = doc::Status::CELLS_OVERLAP;
constexpr std::uint8_t SOLID = css::values::border_style::SOLID;
// Multiplying the flag of side 0 by 15 sets it for sides 0 to 3 at once. Sides are numbered as
// `frame_sides` uses them: 0 top, 1 right, 2 bottom, 3 left. Only the style flags are in this
// mask, so a side with just a width flag does not count as set.
constexpr std::uint32_t BORDER_SIDES = doc::builder::presence::BORDER_STYLE * 0xF;  // the four sides

// A record our own handlers wrote that cannot be read back, or table state
// read before a table start set it: never the page's fault.
#define REFUSE_SLOT(origin) \
    std::unexpected(EngineError::internal(origin, "a table record could not be found in the table stream"))

const EngineError NOT_SET =
    EngineError::internal("convert/table_tags", "a table's state was read before any table started");

std::string_view text_of(const html::HtmlDocument& doc, const html::DomAttribute& a) { return doc.bytes(a.value); }

// Loading fails with FAIL for an offset outside the stream, with a case of
// its own otherwise.
template <std::size_t N>
EngineError load_error(doc::Status s, const char (&origin)[N]) {
    return builder_error(s, origin, "a table record could not be found in the table stream");
}

// Overwrites a record in place or appends it at the end, copying its raw bytes, so R must be
// trivially copyable. Returns false when the offset is out of range and leaves the stream as it
// was.
template <class R>
bool write_record(doc::builder::Builder& b, std::int64_t o, const R& r) {
    // An offset equal to the stream's size is an append. One past it is refused, as it would leave
    // a gap, so slots reserved by moving `table_cursor` have to be written in the order they were
    // reserved.
    if (o < 0 || static_cast<std::uint64_t>(o) > b.table_stream.size()) return false;
    const std::uint64_t end = static_cast<std::uint64_t>(o) + sizeof(R);
    // Offsets are held as signed 32-bit numbers with -1 for none, so no record may reach past 2
    // GiB.
    if (end > 0x80000000ull) return false;
    if (end > b.table_stream.size()) b.table_stream.resize(end, 0);
    std::memcpy(b.table_stream.data() + o, &r, sizeof(R));
    return true;
}

// Returns a copy, so a change to it counts only once it is written back. A negative offset (the -1
// that ends a chain) and a record that would run past the end of the stream both give nullopt.
std::optional<doc::builder::SpanRecord> read_span(const doc::builder::Builder& b, std::int64_t o) {
    if (o < 0 || static_cast<std::uint64_t>(o) + sizeof(doc::builder::SpanRecord) > b.table_stream.size())
        return std::nullopt;
    doc::builder::SpanRecord s;
    std::memcpy(&s, b.table_stream.data() + o, sizeof s);
    return s;
}

// The row, group and table records held in the builder written back to the
// stream; false when one could not be.
bool stored(doc::builder::Builder& b) {
    // Call this before one of the cached records is replaced by a new one. The calls
    // short-circuit: after a failure the later records are not stored, so the callers treat false
    // as the end of the conversion.
    return doc::builder::store_row_record(b) && doc::builder::store_group_record(b) &&
           doc::builder::store_table_record(b);
}

// Fills in the width and a solid style for one side. With `flags` false the presence bits stay
// clear, so the values are in the style but the side still counts as unset for tests such as the
// one against BORDER_SIDES.
void set_side(doc::builder::CellStyle& c, std::uint32_t side, std::uint8_t width, bool flags) {
    c.border_widths[side] = width;
    c.border_styles[side] = SOLID;
    if (flags) c.presence |= (doc::builder::presence::BORDER_WIDTH | doc::builder::presence::BORDER_STYLE) << side;
}

//-----------------------------------------------------------------------------
// [SECTION] Tables and their captions
//-----------------------------------------------------------------------------

// ---------------------------------------------------------------- table

// What a table element's attributes ask for.
struct TableAttributes {
    // The optionals tell a missing attribute from a zero: no padding leaves `pad_cell` at its
    // default of 1, while a padding of 0 is applied as 0. A missing frame or rules gets its
    // default from the border in `table_start`.
    std::uint32_t border = 0;
    std::optional<std::uint32_t> padding;
    std::uint32_t spacing = 0;
    std::optional<std::uint32_t> frame, rules;
};

// Attributes are taken in document order, so of two readable values for the same attribute the
// later one wins, and an unreadable one leaves the earlier value standing.
TableAttributes read_table_attributes(const html::HtmlDocument& doc, std::uint32_t node) {
    TableAttributes t;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        switch (a.id) {
            case at::BORDER: {
                const auto n = html::first_word_number(text_of(doc, a));
                // A border attribute with no number in it still asks for a border, of width 1. So
                // an empty value gives 1, "0" gives 0 and "300" is cut to 255.
                t.border = n.found ? std::min<std::uint32_t>(n.n, 255) : 1;
                break;
            }
            case at::CELLPADDING:
            case at::CELLSPACING: {
                // A value HTML's length rules do not read is ignored, as browsers do.
                const auto l = html::html_length(text_of(doc, a), true);
                if (!l) break;
                if (l->form == html::LengthForm::Percent || l->form == html::LengthForm::None) break;
                // The cap of 127 keeps the padding within the signed byte that `pad_cell` stores
                // it in.
                const std::uint32_t v = std::min<std::uint32_t>(l->magnitude, 127);
                if (a.id == at::CELLPADDING)
                    t.padding = v;
                else
                    t.spacing = v;
                break;
            }
            case at::FRAME:
            case at::RULES: {
                const auto k = html::attribute_keyword(text_of(doc, a));
                // An unknown word leaves the optional empty, so the default for the border
                // applies. A known keyword that is no frame side, such as left, is kept all the
                // same and then draws nothing in `frame_sides`.
                if (k.found) (a.id == at::FRAME ? t.frame : t.rules) = k.code;
                break;
            }
            default:
                break;
        }
    }
    return t;
}

// The table record's code for a rules keyword: 0 for none or unknown.
std::uint8_t rules_code(std::uint32_t rules) {
    switch (rules) {
        case RULES_ALL:
            return 1;
        case RULES_GROUPS:
            return 2;
        case RULES_ROWS:
            return 3;
        case RULES_COLS:
            return 4;
        default:
            return 0;
    }
}

// The sides a frame keyword draws, each with the border's width.
void frame_sides(doc::builder::CellStyle& cell, std::uint32_t frame, std::uint8_t width) {
    switch (frame) {
        case kw::ABOVE:
            set_side(cell, 0, width, true);
            break;
        case kw::BELOW:
            set_side(cell, 2, width, true);
            break;
        case kw::HSIDES:
            set_side(cell, 0, width, true), set_side(cell, 2, width, true);
            break;
        case kw::VSIDES:
            set_side(cell, 1, width, true), set_side(cell, 3, width, true);
            break;
        case kw::LHS:
            set_side(cell, 3, width, true);
            break;
        case kw::RHS:
            set_side(cell, 1, width, true);
            break;
        case kw::BORDER:
        case kw::BOX:
            for (std::uint32_t side = 0; side < 4; ++side) set_side(cell, side, width, true);
            break;
        default:
            break;
    }
}

// The table's record, linked after the last table and made the current one,
// with the line feed that opens the table.
EngineResult<void> open_table_record(Converter& cv, std::uint8_t width, std::uint32_t spacing, std::uint8_t rules) {
    // Reserves the record's slot, links it, fills it in the cache and stores it. The order matters
    // because the cache holds one table: the previous table must be linked and written back before
    // the new record takes its place.
    doc::builder::Builder& b = cv.builder;
    const std::int32_t offset = static_cast<std::int32_t>(b.table_cursor);
    b.table_cursor += sizeof(doc::builder::TableRecord);
    b.table_total += 1;
    b.page_state.table_count += 1;
    // The `next` chain runs through the tables in the order they start, whatever their nesting, so
    // the table linked from here may be a finished one or the one around this. Nesting is kept
    // apart, in `enclosing`.
    if (b.last_table >= 0) {
        if (const auto s = doc::builder::load_table_record(b, b.last_table); !s)
            return std::unexpected(load_error(s.error(), "convert/walk/table_tags: table"));
        b.cached_table.next = offset;
        b.table_flags |= doc::builder::TABLE_DIRTY;
    }
    // Taken before the opening line feed is written, so that line feed belongs to the table's text
    // range, as the closing one does in `table_end`.
    const std::uint32_t start = b.text_offset();
    doc::builder::TableRecord t;
    t.next = -1;
    t.enclosing = b.current_table;
    t.cell_style = doc::builder::intern_cell_style(b, cv.walk.style.cell_style);
    t.cellspacing = static_cast<std::uint8_t>(spacing);
    t.rules = rules;
    t.border = width;
    t.start = t.end = start;
    // The depth is the count of tables already open, so an outermost table has depth 0. Its least
    // and greatest depth start equal to its own, which `table_end` reads as "no table inside has
    // ended yet".
    t.depth = b.table_depth;
    t.min_depth = t.max_depth = b.table_depth;
    b.table_depth += 1;
    // Writes back whatever rows, groups and table are cached, among them the `next` link set
    // above. Without this the assignment to `cached_table` below would lose it.
    if (!stored(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    // No group or column of the table before may be taken for one of this table, so both offsets
    // go back to none and the new table gets its full budget of 65534 columns.
    b.cached_group_offset = -1;
    b.column_budget = 0xFFFE;
    b.open_column_offset = -1;
    b.cached_table = t;
    b.cached_table_offset = offset;
    b.last_table = b.current_table = offset;
    b.table_flags |= doc::builder::TABLE_DIRTY;
    // Stored at once, so the slot reserved at the top is filled before any record of the table's
    // rows or groups is placed behind it.
    if (!doc::builder::store_table_record(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    if (const auto s = doc::builder::write_newline(b); !s)
        return std::unexpected(
            builder_error(s.error(), "convert/walk/table_tags: table", "a table's line feed could not be written"));
    b.page_state.page_flags |= doc::builder::page_flag::HAS_TABLE;
    cv.walk.style.current_table = offset;
    return {};
}

// Saves the walk state of the table around, sets up that of the new one and opens its record. Each
// push onto `table_saves` is matched by the pop in `table_end`, which is how a nested table leaves
// the row and cell around it as they were.
EngineResult<void> table_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    w.table_saves.push_back({w.table_set, w.table_flags, w.cell_set, w.style.current_cell, w.group_set, w.rules,
                             w.style.current_table, w.current_row, w.padding_set, w.padding});
    TableAttributes t = read_table_attributes(doc, node);
    // Three quarters of the border, rounded to the nearest with halves up: 1 gives 5 / 4 = 1, 2
    // gives 8 / 4 = 2, 4 gives 14 / 4 = 3. A border above 0 never rounds to 0, and the largest,
    // 255, gives 191, which fits the byte.
    const std::uint8_t width = static_cast<std::uint8_t>((3 * t.border + 2) / 4);
    // The defaults hang on the border: with one, all four outer sides and all inner rules are
    // drawn; without one, neither. A frame or rules value that was given stays, so `rules` can ask
    // for inner lines without any border.
    if (!t.frame && t.border > 0) t.frame = kw::BORDER;
    if (!t.rules) t.rules = t.border > 0 ? RULES_ALL : RULES_NONE;
    doc::builder::CellStyle& cell = w.style.cell_style;
    // Borders the element's style already sets win as a whole: if even one side has its style
    // flag, the frame adds none of the others. A width of 0 draws no frame, whatever keyword was
    // given.
    if (width > 0 && (cell.presence & BORDER_SIDES) == 0 && t.frame) frame_sides(cell, *t.frame, width);
    w.style.table_depth += 1;
    // A new table has no open row, so a cell that comes before its first tr is refused in
    // `place_cell` and does not land in a row of the table around.
    w.current_row = -1;
    // Clearing the flags drops the cell padding of the table around; only a cellpadding on this
    // very table sets the flag again below.
    w.table_set = 1, w.table_flags = 0;
    w.cell_set = 1, w.style.current_cell = -1;
    w.group_set = 1, w.rules = *t.rules;
    if (t.padding) {
        w.table_flags = walk::table_flag::CELLPADDING;
        w.padding_set = 1, w.padding = static_cast<std::uint8_t>(*t.padding);
    }
    // A paragraph that is open must have its entry in the style list; anything else is an
    // inconsistent Builder and is reported before a record is made.
    if (b.current_paragraph != doc::builder::NONE && b.current_paragraph >= b.paragraph_styles.size())
        return REFUSE_SLOT("convert/walk/table_tags: table");
    if (b.table_depth > 32000) return std::unexpected(EngineError(doc::Status::TABLES_TOO_DEEP));
    return open_table_record(cv, width, t.spacing, rules_code(*t.rules));
}

// Closes the table's record, hands its depth range to the table around, makes that one current and
// restores the walk state saved by `table_start`. The dispatcher calls it only while
// `style.table_depth` is above 0, so the count does not wrap.
EngineResult<void> table_end(Converter& cv) {
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    w.style.table_depth -= 1;
    if (b.table_depth == 0) return std::unexpected(EngineError(doc::Status::NO_TABLE_OPEN));
    if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
        return std::unexpected(load_error(s.error(), "convert/walk/table_tags: table end"));
    // Copied out now because loading the table around replaces `cached_table`, and both values are
    // still needed after that.
    const std::uint16_t low = b.cached_table.min_depth, high = b.cached_table.max_depth;
    if (const auto s = doc::builder::write_newline(b); !s)
        return std::unexpected(
            builder_error(s.error(), "convert/walk/table_tags: table end", "a table's line feed could not be written"));
    b.table_depth -= 1;
    // Measured after the closing line feed, so the range covers it.
    b.cached_table.end = b.text_offset();
    b.table_flags |= doc::builder::TABLE_DIRTY;
    if (!stored(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    b.current_table = b.cached_table.enclosing;
    if (b.current_table >= 0) {
        if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
            return std::unexpected(load_error(s.error(), "convert/walk/table_tags: table end"));
        doc::builder::TableRecord& e = b.cached_table;
        // The first table to end inside replaces the starting value, and later ones can only lower
        // it. With a table at depth 0 around one at 1 around one at 2, the middle record becomes 2
        // to 2 and so does the outer. If a further table at depth 1 with none inside then ends,
        // the outer record becomes 1 to 2.
        if (low < e.min_depth || e.min_depth == e.depth) e.min_depth = low;
        if (high > e.max_depth) e.max_depth = high;
        b.table_flags |= doc::builder::TABLE_DIRTY;
        if (!doc::builder::store_table_record(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    }
    if (w.table_saves.empty())
        return std::unexpected(
            EngineError::internal("convert/walk/table_tags: table end", "a table ended that was never started"));
    // From here on the walk is back in the cell and row around the table, with that table's own
    // rules and padding, so cells that follow are placed and padded as if the nested table had not
    // been there.
    const walk::TableSave s = w.table_saves.back();
    w.table_saves.pop_back();
    w.table_set = s.table_set, w.table_flags = s.table_flags;
    w.cell_set = s.cell_set, w.style.current_cell = s.current_cell;
    w.group_set = s.group_set, w.rules = s.rules;
    w.style.current_table = s.current_table, w.current_row = s.current_row;
    w.padding_set = s.padding_set, w.padding = s.padding;
    // Text after a nested table is still inside the outer one and is marked so; `cell_start`
    // clears the mark for the next cell. After an outermost table no table is current, whatever
    // was saved.
    if (w.style.table_depth > 0)
        w.style.text_flags |= walk::text_flag::TABLE_TEXT;
    else
        w.style.current_table = -1;
    return {};
}

// ---------------------------------------------------------------- caption

EngineResult<void> caption(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node, bool at_end) {
    // Called for both tags. The start sets the side and an empty text range, the end moves the
    // range's end to the current text position. The record is only marked dirty and reaches the
    // stream with a later store. A second caption in the same table replaces the range of the
    // first.
    doc::builder::Builder& b = cv.builder;
    if (at_end) {
        if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
            return std::unexpected(load_error(s.error(), "convert/walk/table_tags: caption"));
        b.cached_table.caption_end = b.text_offset();
        b.table_flags |= doc::builder::TABLE_DIRTY;
        return {};
    }
    std::uint8_t align = doc::builder::caption_side::TOP;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id != at::ALIGN) continue;
        const auto k = html::attribute_keyword(text_of(doc, a));
        if (!k.found) continue;
        // Any other known keyword, such as center or middle, would leave the side as it is, so the
        // caption stays on top unless an earlier align moved it.
        if (k.code == kw::BOTTOM)
            align = doc::builder::caption_side::BOTTOM;
        else if (k.code == kw::LEFT)
            align = doc::builder::caption_side::LEFT;
        else if (k.code == kw::RIGHT)
            align = doc::builder::caption_side::RIGHT;
        else if (k.code == kw::TOP)
            align = doc::builder::caption_side::TOP;
    }
    if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
        return std::unexpected(load_error(s.error(), "convert/walk/table_tags: caption"));
    // Both ends are set, so a caption whose end tag is never handled covers no text instead of
    // keeping a range from before.
    b.cached_table.caption_start = b.cached_table.caption_end = b.text_offset();
    b.cached_table.caption_align = align;
    b.table_flags |= doc::builder::TABLE_DIRTY;
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Row groups and columns
//-----------------------------------------------------------------------------

// ---------------------------------------------------------------- tbody, thead, tfoot

// With the rules keyword groups, the group's sides get width 1 (their
// set-flags stay clear, as the groups' rules are drawn from the table's).
EngineResult<void> group_sides(Converter& cv, std::initializer_list<std::uint32_t> sides) {
    // Changes the style in the walk state, so callers run it before they intern that style for
    // their record. It does nothing when the style already sets the border of any side.
    walk::WalkState& w = cv.walk;
    doc::builder::CellStyle& cell = w.style.cell_style;
    if ((cell.presence & BORDER_SIDES) != 0) return {};
    if (!w.group_set) return std::unexpected(NOT_SET);
    if (w.rules == RULES_GROUPS)
        for (std::uint32_t side : sides) set_side(cell, side, 1, false);
    return {};
}

// Appends a group to the current table's chain and makes it the cached one. The rows that follow
// are counted into it by `row_start` through `last_group`. The end tag does nothing, so a row
// after it still counts into this group until another starts.
EngineResult<void> row_group(Converter& cv, html::TagId tag) {
    doc::builder::Builder& b = cv.builder;
    // The kind in the record: 0 for tbody, 1 for thead, 2 for tfoot.
    const std::uint8_t kind = tag == html::tag::TFOOT ? 2 : tag == html::tag::THEAD ? 1 : 0;
    if (auto r = group_sides(cv, {0, 2}); !r) return r;
    if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
        return std::unexpected(load_error(s.error(), "convert/walk/table_tags: row group"));
    const std::int32_t offset = static_cast<std::int32_t>(b.table_cursor);
    b.table_cursor += sizeof(doc::builder::RowGroupRecord);
    if (b.cached_table.first_group == -1) {
        b.cached_table.first_group = offset;
    } else {
        if (const auto s = doc::builder::load_group_record(b, b.cached_table.last_group); !s)
            return std::unexpected(load_error(s.error(), "convert/walk/table_tags: row group"));
        // The last group is loaded only to get its link to the new one. It has to be stored again
        // before `cached_group` is overwritten below, or the chain would end at it.
        b.cached_group.next = offset;
        b.table_flags |= doc::builder::GROUP_DIRTY;
    }
    if (!doc::builder::store_group_record(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    b.cached_table.last_group = offset;
    b.table_flags |= doc::builder::TABLE_DIRTY;
    doc::builder::RowGroupRecord g;
    g.cell_style = doc::builder::intern_cell_style(b, cv.walk.style.cell_style);
    g.kind = kind;
    b.cached_group = g;
    b.cached_group_offset = offset;
    b.table_flags |= doc::builder::GROUP_DIRTY;
    if (!doc::builder::store_group_record(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    return {};
}

// ---------------------------------------------------------------- col, colgroup

EngineResult<void> column_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node, html::TagId tag) {
    // Handles three cases: a col on its own, a colgroup, and a col inside an open colgroup. The
    // first two are links of the table's column chain, with `open_column` as the cached copy of
    // the last link; the third is only counted in the group's record.
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    if (!w.table_set) return std::unexpected(NOT_SET);
    // A missing, unreadable or zero span counts as 1. The upper limit, 65534, is the same as the
    // column budget a table starts with.
    std::uint32_t span = 1;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id != at::SPAN) continue;
        const auto n = html::first_word_number(text_of(doc, a));
        if (n.found && n.n >= 1) span = std::min<std::uint32_t>(n.n, 65534);
    }
    if (auto r = group_sides(cv, {1, 3}); !r) return r;
    if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
        return std::unexpected(load_error(s.error(), "convert/walk/table_tags: column"));
    const std::int32_t offset = static_cast<std::int32_t>(b.table_cursor);
    b.table_cursor += sizeof(doc::builder::ColumnRecord);
    const std::uint32_t style = doc::builder::intern_cell_style(b, w.style.cell_style);
    const bool group_open = (b.table_flags & doc::builder::COLUMN_GROUP_OPEN) != 0;
    std::uint16_t k = 0;
    if (!group_open || tag == html::tag::COLGROUP) {
        if (!group_open) {
            // With no column record yet, the new one heads the table's chain. Otherwise the
            // previous link, still held in `open_column`, gets its `next` and is written back
            // before it is replaced below.
            if (b.open_column_offset == -1) {
                b.cached_table.first_column = offset;
                b.table_flags |= doc::builder::TABLE_DIRTY;
            } else {
                b.open_column.next = offset;
                if (!write_record(b, b.open_column_offset, b.open_column))
                    return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
            }
        }
        // Cuts the span to the columns the table has left: after a col with span 65530 the budget
        // is 4, so a further span of 10 counts as 4 and the next as 0.
        k = static_cast<std::uint16_t>(std::min<std::uint32_t>(span, b.column_budget));
        if (tag == html::tag::COL) {
            b.cached_table.declared_columns = static_cast<std::uint16_t>(b.cached_table.declared_columns + k);
            b.table_flags |= doc::builder::TABLE_DIRTY;
            b.column_budget = static_cast<std::uint16_t>(b.column_budget - k);
        } else {
            // Starts the group: the col elements up to its end tag take the branch for inner
            // columns. Its offset is kept in the walk state for `colgroup_end`. Neither the budget
            // nor the declared columns change here for a colgroup.
            b.table_flags |= doc::builder::COLUMN_GROUP_OPEN;
            b.group_columns = 0;
            w.colgroup_set = 1, w.open_colgroup = offset;
        }
        b.open_column = {-1, style, 0, k};
        b.open_column_offset = offset;
    } else {
        // Inner columns are measured against the budget less what the group already holds, since
        // the budget itself is not lowered while the group is open. With 65534 left and 3 in the
        // group, at most 65531 more fit.
        k = static_cast<std::uint16_t>(std::min<std::uint32_t>(span, b.column_budget - b.group_columns));
        b.group_columns = static_cast<std::uint16_t>(b.group_columns + k);
        b.open_column.cols += 1;
    }
    // Fills the slot reserved above in each of the cases. For a col or colgroup in the chain the
    // same values are in `open_column`, and later changes to that copy need a write of their own.
    if (!write_record(b, offset, doc::builder::ColumnRecord{-1, style, 0, k}))
        return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    return {};
}

// Passes the offset kept by `column_start` to the Builder, which settles the group's record, and
// then forgets it. An end tag met before any colgroup started is reported as missing state.
EngineResult<void> colgroup_end(Converter& cv) {
    walk::WalkState& w = cv.walk;
    if (!w.colgroup_set) return std::unexpected(NOT_SET);
    if (const auto s = doc::builder::close_column_group(cv.builder, w.open_colgroup); !s)
        return std::unexpected(EngineError(s.error()));
    w.open_colgroup = -1;
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Rows: tr
//-----------------------------------------------------------------------------

EngineResult<void> row_start(Converter& cv) {
    // Finds or makes the row for a tr and makes it current. There are three cases: the table's
    // first row, a row already made ahead by a row span from above, and a new row linked after the
    // current one.
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
        return std::unexpected(load_error(s.error(), "convert/walk/table_tags: row"));
    // This reference stays good through the whole function: loading rows and groups uses their own
    // cache slots, and no other table is loaded here.
    doc::builder::TableRecord& t = b.cached_table;
    std::int32_t row = -1;
    bool made = false;
    if (t.first_row == -1) {
        row = static_cast<std::int32_t>(b.table_cursor);
        b.table_cursor += sizeof(doc::builder::RowRecord);
        t.first_row = row;
        t.rows += 1;
        made = true;
    } else {
        if (const auto s = doc::builder::load_row_record(b, t.current_row); !s)
            return std::unexpected(load_error(s.error(), "convert/walk/table_tags: row"));
        // The row after the current one already exists and holds the continuation spans from
        // above, so it is taken as it is. Making a new one would lose the columns those spans
        // cover. Its offset is read from `next` before the load replaces the cached row.
        if (t.rows_ahead > 0) {
            t.rows_ahead -= 1;
            if (t.rows_ahead == 0) t.last_row_ahead = -1;
            row = b.cached_row.next;
            if (const auto s = doc::builder::load_row_record(b, row); !s)
                return std::unexpected(load_error(s.error(), "convert/walk/table_tags: row"));
        } else {
            row = static_cast<std::int32_t>(b.table_cursor);
            b.table_cursor += sizeof(doc::builder::RowRecord);
            // The link goes into the cached current row, which is why that row was loaded above
            // and is stored below before the new record takes its place.
            b.cached_row.next = row;
            b.table_flags |= doc::builder::ROW_DIRTY;
            t.rows += 1;
            made = true;
        }
    }
    b.table_flags |= doc::builder::TABLE_DIRTY;
    if (made) {
        if (!doc::builder::store_row_record(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
        doc::builder::RowRecord r;
        // A new row is free over its whole width of 65534 columns. `start` notes where its text
        // begins, so that `row_end` can tell whether anything was written in it.
        r.free_gap = 0xFFFE;
        r.start = b.text_offset();
        b.cached_row = r;
        b.cached_row_offset = row;
    }
    // Done for both kinds of row: one made ahead gets the style of its own tr only now, when the
    // tag is met.
    b.cached_row.cell_style = doc::builder::intern_cell_style(b, w.style.cell_style);
    // The record's current row stays set after the row ends, as the place the next tr links from
    // or moves on from. The walk state's `current_row`, set at the end, goes back to -1 in
    // `row_end` so that a cell between rows is refused.
    t.current_row = row;
    b.table_flags |= doc::builder::ROW_DIRTY;
    if (!doc::builder::store_row_record(b)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    if (t.last_group >= 0) {
        if (const auto s = doc::builder::load_group_record(b, t.last_group); !s)
            return std::unexpected(load_error(s.error(), "convert/walk/table_tags: row"));
        // The count stops at 65534 instead of wrapping. Rows before the first group belong to none
        // and are not counted here.
        if (b.cached_group.rows < 0xFFFE) b.cached_group.rows += 1;
        b.table_flags |= doc::builder::GROUP_DIRTY;
    }
    w.current_row = row;
    return {};
}

// Closes the row: the table's widest row is brought up to date and a row without text gets its
// line feed. Failures with status FAIL are reported as an unsupported page, not as an internal
// error.
EngineResult<void> row_end(Converter& cv) {
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    // The row was made ahead for a cell whose rowspan or colspan value ran
    // past the bytes the cell reader keeps.
    const auto refused = EngineError::unsupported("convert/walk/table_tags: row end",
                                                  "a table cell whose colspan or rowspan value is 241 bytes or longer");
    // Both loads run before the first result is looked at, because the list is built first. After
    // the loop the table and the row are both in the cache.
    for (const auto& s :
         {doc::builder::load_table_record(b, b.current_table), doc::builder::load_row_record(b, w.current_row)}) {
        if (!s && s.error() == doc::Status::FAIL) return std::unexpected(refused);
        if (!s) return std::unexpected(EngineError(s.error()));
    }
    b.cached_table.widest_row = std::max(b.cached_table.widest_row, b.cached_row.columns_used);
    b.table_flags |= doc::builder::TABLE_DIRTY;
    if (b.pending_row_cells.contains(static_cast<std::uint32_t>(w.current_row))) return std::unexpected(refused);
    // No text was added since the row began, so a line feed is written to keep the row from taking
    // up an empty range of the text.
    if (b.cached_row.start == b.text_offset()) {
        const auto s = doc::builder::write_newline(b);
        if (!s && s.error() == doc::Status::FAIL) return std::unexpected(refused);
        if (!s)
            return std::unexpected(builder_error(s.error(), "convert/walk/table_tags: row end",
                                                 "a table's line feed could not be written"));
    }
    w.current_row = -1;
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Cells: td, th
//-----------------------------------------------------------------------------

std::size_t first_word_length(std::string_view v) {
    // The length of the first word after leading white space, in bytes: "  12 3" gives 2, and a
    // blank or empty value gives 0.
    std::size_t i = 0;
    while (i < v.size() && ascii::is_html_space(v[i])) ++i;
    std::size_t n = 0;
    while (i + n < v.size() && !ascii::is_html_space(v[i + n])) ++n;
    return n;
}

// What a cell element's attributes ask for; `mode` and `start_value` go to
// the rows made ahead for its row span.
struct CellAttributes {
    std::uint32_t colspan = 1, rowspan = 1;
    std::uint32_t mode = 1, start_value = 0;
};

// Reads the spans and the values for rows made ahead, and also changes `cell`: nowrap is set there
// by its mere presence, whatever its value. It must therefore run before the style is interned.
CellAttributes read_cell_attributes(const html::HtmlDocument& doc, std::uint32_t node, doc::builder::CellStyle& cell) {
    CellAttributes c;
    const auto attributes = doc.attributes(node);
    for (const html::DomAttribute& a : attributes) {
        if (a.id == at::COLSPAN || a.id == at::ROWSPAN) {
            const auto n = html::first_word_number(text_of(doc, a));
            // Zero and values without a number leave the span at 1, so a cell always takes at
            // least one column and one row here; larger values are cut to 32000.
            if (n.found && n.n >= 1)
                (a.id == at::COLSPAN ? c.colspan : c.rowspan) = std::min<std::uint32_t>(n.n, 32000);
        } else if (a.id == at::NOWRAP) {
            cell.options |= doc::builder::cell_option::NOWRAP;
        }
    }
    // Only the last attribute of the element decides, whichever it is. Without attributes, or when
    // the last is a span whose first word has 241 bytes or more, the mode is 0 and the start value
    // stays 0. Otherwise the mode is 1 and the value comes from that attribute's `extra`.
    if (attributes.empty()) {
        c.mode = 0;
    } else {
        const html::DomAttribute& last = attributes.back();
        if ((last.id == at::COLSPAN || last.id == at::ROWSPAN) && first_word_length(text_of(doc, last)) >= 241)
            c.mode = 0;
        else
            c.start_value = last.extra;
    }
    return c;
}

// The table's cell padding on every side the cell's style leaves unset.
EngineResult<void> pad_cell(const walk::WalkState& w, doc::builder::CellStyle& cell) {
    // Without a cellpadding on the table each unset side gets 1. Sides are handled one by one, so
    // a cell whose style sets only its left padding keeps that and takes the table's value on the
    // other three.
    if (!w.table_set) return std::unexpected(NOT_SET);
    std::uint8_t p = 1;
    if (w.table_flags & walk::table_flag::CELLPADDING) {
        if (!w.padding_set) return std::unexpected(NOT_SET);
        p = w.padding;
    }
    for (std::uint32_t side = 0; side < 4; ++side)
        if ((cell.presence & (doc::builder::presence::PADDING << side)) == 0) {
            cell.padding[side].points = static_cast<std::int8_t>(p);
            cell.presence |= doc::builder::presence::PADDING << side;
        }
    return {};
}

EngineError cell_error(doc::Status s) {
    return builder_error(s, "convert/walk/table_tags: cell", "a table cell could not be placed");
}

// A cell's span as placed in its row: its record's offset and the columns
// [start, end) it takes, `columns` wide, over `rows` rows.
struct PlacedCell {
    // `columns` and `rows` are what the cell really got, which can be less than its attributes
    // asked for. `span` is a copy of the record as written, used by `carry_row_span` to build the
    // continuations.
    std::int32_t offset = -1;
    doc::builder::SpanRecord span;
    std::uint32_t start = 0, end = 0, columns = 0, rows = 1;
};

// The cell's span record, linked in at its row's insertion point.
EngineResult<PlacedCell> place_cell(Converter& cv, const doc::builder::CellStyle& cell, std::uint32_t colspan,
                                    std::uint32_t rowspan) {
    // Works on the row the walk is in, loading it again for every cell, since a row span of the
    // cell before may have left a later row in the cache.
    doc::builder::Builder& b = cv.builder;
    if (const auto s = doc::builder::load_table_record(b, b.current_table); !s)
        return std::unexpected(cell_error(s.error()));
    if (cv.walk.current_row == -1) return REFUSE_SLOT("convert/walk/table_tags: cell");
    if (const auto s = doc::builder::load_row_record(b, cv.walk.current_row); !s)
        return std::unexpected(cell_error(s.error()));

    PlacedCell c;
    c.offset = static_cast<std::int32_t>(b.table_cursor);
    b.table_cursor += sizeof(doc::builder::SpanRecord);
    doc::builder::SpanRecord& span = c.span;
    span.cell_style = doc::builder::intern_cell_style(b, cell);
    span.covered = 0;
    // In a cell's own record `value` is where its text starts. In a continuation, marked by
    // `covered` 1, the same field holds the offset of the cell's record.
    span.value = b.text_offset();
    doc::builder::RowRecord& row = b.cached_row;
    // No insertion point means column 0 is free, so the cell goes to the head of the chain, before
    // spans carried in from above. Otherwise it goes right after the insertion span and starts
    // where that one ends: column 2 and 3 columns wide gives a start of 5.
    if (row.insertion == -1) {
        span.next = row.first_span;
        row.first_span = c.offset;
    } else {
        auto previous = read_span(b, row.insertion);
        if (!previous) return REFUSE_SLOT("convert/walk/table_tags: cell");
        span.next = previous->next;
        previous->next = c.offset;
        if (!write_record(b, row.insertion, *previous))
            return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
        c.start = std::uint32_t{previous->column} + previous->columns;
    }
    // A cell never runs into a span carried from above: with colspan 5 and a free gap of 2 it
    // takes 2 columns.
    c.columns = std::min<std::uint32_t>(colspan, row.free_gap);
    c.end = c.start + c.columns;
    // The span must be in the stream before the slot search reads past it.
    span.column = static_cast<std::uint16_t>(c.start);
    span.columns = static_cast<std::uint16_t>(c.columns);
    // A row span of 51 or more is treated as 1, so no more than 49 following rows get a
    // continuation.
    c.rows = rowspan < 51 ? rowspan : 1;
    span.row_span = static_cast<std::uint16_t>(c.rows);
    if (!write_record(b, c.offset, span)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    // The insertion point and free gap are not set in this function; the next cell's place rests
    // on this search, which starts at the spans after the new one and at the column where it ends.
    if (!doc::builder::find_span_slot(b, span.next, static_cast<std::uint16_t>(c.end), c.offset))
        return REFUSE_SLOT("convert/walk/table_tags: cell");
    row.columns_used = static_cast<std::uint16_t>(std::max<std::uint32_t>(row.columns_used, c.end));
    b.table_flags |= doc::builder::ROW_DIRTY;
    return c;
}

// The continuation span `carried`, written at `q`, linked into the loaded
// following row before the first span past the cell's start column.
EngineResult<void> carry_into_row(doc::builder::Builder& b, const PlacedCell& c,
                                  const doc::builder::SpanRecord& carried, std::uint32_t q) {
    // Keeps the row's chain in column order and free of overlaps: the continuation must fit
    // between its neighbours, else the page is refused with CELLS_OVERLAP. The caller has loaded
    // the row and reserved `q`.
    doc::builder::RowRecord& r = b.cached_row;
    r.columns_used = static_cast<std::uint16_t>(std::max<std::uint32_t>(r.columns_used, c.end));
    b.table_flags |= doc::builder::ROW_DIRTY;
    // The spans before the insertion point leave no free column, so the search can begin at it. A
    // row that holds no span at all is refused.
    const std::int32_t from = r.insertion != -1 ? r.insertion : r.first_span;
    if (from == -1) return std::unexpected(EngineError(OVERLAP));
    std::int32_t v = -1, x = from;
    std::optional<doc::builder::SpanRecord> vs, xs;
    // More steps than the stream has room for records means the chain runs in a circle, and the
    // search gives up instead of looping for ever.
    std::uint64_t budget = b.table_stream.size() / sizeof(doc::builder::SpanRecord) + 1;
    // Ends with `v` at the last span that starts at or before the cell and `x` at the first that
    // starts after it. For a cell at column 2 and spans at 0 and 4, `v` is the one at 0 and `x`
    // the one at 4. Resetting `xs` after each step leaves it filled only when the loop broke at
    // `x`.
    while (x != -1) {
        xs = read_span(b, x);
        if (!xs || budget-- == 0) return REFUSE_SLOT("convert/walk/table_tags: cell");
        if (xs->column > c.start) break;
        v = x, vs = xs;
        x = xs->next;
        xs.reset();
    }
    // The span after must not begin before the cell ends: a cell over columns 2 and 3 has end 4,
    // so a neighbour at 4 is fine and one at 3 overlaps.
    if (x != -1 && xs && xs->column < c.end) return std::unexpected(EngineError(OVERLAP));
    doc::builder::SpanRecord here = carried;
    if (v == -1) {
        // With an insertion point set, the search began there, so finding no span before the cell
        // means it lies in the part of the row that is already full.
        if (r.insertion != -1) return std::unexpected(EngineError(OVERLAP));
        const std::int32_t former = r.first_span;
        here.next = former;
        r.first_span = static_cast<std::int32_t>(q);
        r.free_gap = static_cast<std::uint16_t>(r.free_gap - c.columns);
        if (!write_record(b, q, here)) return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
        // A continuation at column 0 takes the row's first free column, so the next one is
        // searched for past it. Start is 0 here, so the width is also the end column. The record
        // was written just above because the search reads it.
        if (c.start == 0 && !doc::builder::find_span_slot(b, former, static_cast<std::uint16_t>(c.columns),
                                                          static_cast<std::int32_t>(q)))
            return REFUSE_SLOT("convert/walk/table_tags: cell");
        return {};
    }
    const std::uint32_t v_end = std::uint32_t{vs->column} + vs->columns;
    if (v_end > c.start) return std::unexpected(EngineError(OVERLAP));
    const std::int32_t former = vs->next;
    here.next = former;
    vs->next = static_cast<std::int32_t>(q);
    if (!doc::builder::write_span_record(b, v, *vs) || !write_record(b, q, here))
        return std::unexpected(EngineError(doc::Status::RECORD_NOT_STORED));
    // Only the gap right after the insertion span is tracked, so a continuation placed behind some
    // later span changes nothing here. One that touches the insertion span uses up the gap's start
    // and the next slot is searched for.
    if (v == r.insertion) {
        if (v_end == c.start) {
            if (!doc::builder::find_span_slot(b, former, static_cast<std::uint16_t>(c.end),
                                              static_cast<std::int32_t>(q)))
                return REFUSE_SLOT("convert/walk/table_tags: cell");
        } else {
            // The gap now ends where the continuation begins: an insertion span ending at column 2
            // and a cell starting at 5 leave 3 free columns.
            r.free_gap = static_cast<std::uint16_t>(c.start - v_end);
        }
    }
    return {};
}

// A row span: continuation spans in the rows that follow, the rows past the
// last one made ahead.
EngineResult<void> carry_row_span(doc::builder::Builder& b, const PlacedCell& c, const CellAttributes& a) {
    // One record serves as the pattern for every following row: it keeps the cell's style, columns
    // and full row span, and points back to the cell's own record through `value`.
    doc::builder::SpanRecord carried;
    carried.cell_style = c.span.cell_style;
    carried.covered = 1;
    carried.column = c.span.column;
    carried.columns = c.span.columns;
    carried.row_span = c.span.row_span;
    carried.value = static_cast<std::uint32_t>(c.offset);
    // `q` runs ahead of `table_cursor`, one span record for each row carried into. The cursor
    // itself catches up only at the end, when all rows existed already.
    std::uint32_t q = b.table_cursor;
    for (std::uint32_t k = 1; k < c.rows; ++k) {
        // No further row exists, so the Builder makes the remaining ones in one call. With a row
        // span of 4 and one row already ahead, that row is served at k = 1, and at k = 2 the call
        // asks for 4 - 2 = 2 rows.
        if (b.cached_row.next == -1) {
            const auto s = doc::builder::add_cells(b, b.current_table, carried, q,
                                                   static_cast<std::uint16_t>(c.rows - k), a.mode, a.start_value);
            if (!s) return std::unexpected(cell_error(s.error()));
            return {};
        }
        // This moves the row cache on to the following row, so after a row span the cached row is
        // no longer the one the cell stands in.
        if (const auto s = doc::builder::load_row_record(b, b.cached_row.next); !s)
            return std::unexpected(cell_error(s.error()));
        if (auto r = carry_into_row(b, c, carried, q); !r) return r;
        q += sizeof(doc::builder::SpanRecord);
    }
    b.table_cursor = q;
    return {};
}

// The order is fixed by the style: attributes and padding both change it, and `place_cell` then
// interns it for the record. The cell becomes current only after its continuations have been
// placed without an overlap.
EngineResult<void> cell_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    walk::WalkState& w = cv.walk;
    doc::builder::CellStyle& cell = w.style.cell_style;
    const CellAttributes a = read_cell_attributes(doc, node, cell);
    if (auto r = pad_cell(w, cell); !r) return r;
    const auto placed = place_cell(cv, cell, a.colspan, a.rowspan);
    if (!placed) return std::unexpected(placed.error());
    if (placed->rows >= 2) {
        if (auto r = carry_row_span(cv.builder, *placed, a); !r) return r;
    }
    w.cell_set = 1, w.style.current_cell = placed->offset;
    w.style.text_flags &= ~walk::text_flag::TABLE_TEXT;
    return {};
}

// Drops one trailing space from the document's text, if there is one, and leaves the cell. Further
// spaces before it stay.
EngineResult<void> cell_end(Converter& cv) {
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    if (!w.cell_set) return std::unexpected(NOT_SET);
    if (!b.text.empty()) {
        const std::uint32_t cs = b.document_charset;
        using format::Charset, format::mib;
        // In UTF-16 a space is two bytes, so the last unit is compared as a pair in the document's
        // byte order; plain UTF-16 is read as little-endian here. Testing the last byte alone
        // would also match other characters. A text of a single byte cannot hold a unit and is an
        // internal error.
        if (cs == mib(Charset::Utf16Be) || cs == mib(Charset::Utf16Le) || cs == mib(Charset::Utf16)) {
            if (b.text.size() == 1) return REFUSE_SLOT("convert/walk/table_tags: cell end");
            const std::uint8_t hi = b.text[b.text.size() - 2], lo = b.text.back();
            const bool space = cs == mib(Charset::Utf16Be) ? (hi == 0 && lo == 0x20) : (hi == 0x20 && lo == 0);
            if (space) b.text.resize(b.text.size() - 2);
        } else if (b.text.back() == 0x20) {
            b.text.pop_back();
        }
    }
    w.style.current_cell = -1;
    return {};
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Handling a table tag
//-----------------------------------------------------------------------------

namespace {

// A table inside as many tables as the format holds makes no records: its
// rows, cells and caption are laid out as the blocks their styles make, in
// the cell around it, and the tables inside it likewise. A table deeper
// than that is always innermost, so one count tells its parts.
bool flattened(Converter& cv, html::TagId tag, bool at_end) {
    // Returns true when the tag belongs to a table without records, and `handle_table_tag` then
    // does nothing for it. The Builder's depth does not change for such tables, so each one
    // started inside comes through the first branch again and adds to the count and the warnings.
    walk::WalkState& w = cv.walk;
    if (tag == html::tag::TABLE && !at_end && cv.builder.table_depth >= engine::MAX_TABLE_DEPTH) {
        w.flattened_tables += 1;
        cv.builder.warnings.add(
            fmt::format("the table layout of tables nested more than {} deep (their cells are "
                        "kept as paragraphs)",
                        engine::MAX_TABLE_DEPTH));
        return true;
    }
    if (w.flattened_tables == 0) return false;
    if (tag == html::tag::TABLE && !at_end) w.flattened_tables += 1;
    // Two flattened tables, one in the other, take the count to 2, and their end tags bring it to
    // 1 and 0. The end tag that reaches 0 still returns true, so `table_end` does not run for a
    // table that has no record.
    if (tag == html::tag::TABLE && at_end) w.flattened_tables -= 1;
    return true;
}

}  // namespace

// The flattening test comes first, as it has to see every start and end tag of a table to keep its
// count right.
EngineResult<void> handle_table_tag(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node, html::TagId tag,
                                    bool at_end) {
    using namespace html::tag;
    if (flattened(cv, tag, at_end)) return {};
    if (tag == TABLE && !at_end) return table_start(cv, doc, node);
    // Table tags outside any table, a stray end tag of a table among them, are ignored without an
    // error. The start of a table is handled before this test, since it is what raises the depth.
    if (cv.walk.style.table_depth == 0) return {};
    switch (tag) {
        case TABLE:
            return table_end(cv);
        case CAPTION:
            return caption(cv, doc, node, at_end);
        case TBODY:
        case THEAD:
        case TFOOT:
            return at_end ? EngineResult<void>{} : row_group(cv, tag);
        case COL:
            return at_end ? EngineResult<void>{} : column_start(cv, doc, node, tag);
        case COLGROUP:
            return at_end ? colgroup_end(cv) : column_start(cv, doc, node, tag);
        case TR:
            return at_end ? row_end(cv) : row_start(cv);
        case TD:
        case TH:
            return at_end ? cell_end(cv) : cell_start(cv, doc, node);
        default:
            return {};
    }
}

}  // namespace folivex::convert::walk
