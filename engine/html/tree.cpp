// Tree construction.
//
// The builder keeps its state in the document: the insertion point
// (`insert_parent`), the current block, the open a/option/map/frameset, the
// special-content element and the table context. Every rule works on a few
// words of that state and on short walks up from the insertion point.
//
// Hostile nesting is bounded so that every tag costs a bounded amount of
// work and the arena grows at most by the input length plus the copies:
// - at most MAX_OPEN_INLINE non-block elements (inline, select, option) stand
//   open above the nearest block; an inline start tag beyond that makes a
//   leaf, and reopening keeps only the outermost copies that fit;
// - an end tag's search for its element looks at MAX_END_TAG_SEARCH
//   ancestors, then gives up as if it had met a table;
// - a pass makes at most MAX_COPIES copies and copies at most
//   MAX_COPIED_ATTRIBUTE_BYTES of attributes when it reopens or wraps inline
//   elements; past that, closing reopens nothing and a misnested end tag
//   moves the subtree without wrapping.
// None of these bounds is reached by ordinary pages.
//
// Index of this file:
// [SECTION] Tag classes, node facts and the copy budget
// [SECTION] Ancestor chains and the insertion point
// [SECTION] Implied ends and the table structure
// [SECTION] Tag classes asked from outside and start tags
// [SECTION] Closing: open elements, misnested inline elements, table levels
// [SECTION] Foreign content
// [SECTION] End tags
#include "engine/html/tree.hpp"

#include <array>
#include <vector>

#include "engine/html/meta_charset.hpp"
#include "engine/text/text.hpp"
#include "platform/base/fault.hpp"

namespace folivex::html {

//-----------------------------------------------------------------------------
// [SECTION] Tag classes, node facts and the copy budget
//-----------------------------------------------------------------------------

namespace {

// FLOW_BLOCK: the blocks of the text's flow, which a start tag opens as a
// block and an end tag closes up to (the blocks but the body, captions and
// cells, which the tree and the tables handle). TABLE_PART: the parts of a
// table that hold rows or cells, and the rows and cells.
enum : std::uint8_t { INLINE = 1, BLOCK = 2, HEADING = 4, RAW = 8, TITLE_TEXT = 16, FLOW_BLOCK = 32, TABLE_PART = 64 };

constexpr std::array<std::uint8_t, tag::COUNT> make_classes() {
    std::array<std::uint8_t, tag::COUNT> c{};
    for (TagId t : {tag::A,    tag::ABBR, tag::ACRONYM, tag::B,     tag::BASEFONT, tag::BDO,    tag::BIG,    tag::CITE,
                    tag::CODE, tag::DEL,  tag::DFN,     tag::EM,    tag::FONT,     tag::I,      tag::INS,    tag::KBD,
                    tag::Q,    tag::S,    tag::SAMP,    tag::SMALL, tag::SPAN,     tag::STRIKE, tag::STRONG, tag::SUB,
                    tag::SUP,  tag::TT,   tag::U,       tag::VAR,   tag::XMP}) {
        c[t] |= INLINE;
    }
    for (TagId t : {tag::ADDRESS, tag::BLOCKQUOTE, tag::BODY, tag::CAPTION, tag::CENTER, tag::DD, tag::DIR, tag::DIV,
                    tag::DL, tag::DT, tag::H1, tag::H2, tag::H3, tag::H4, tag::H5, tag::H6, tag::LI, tag::LISTING,
                    tag::MENU, tag::OL, tag::P, tag::PRE, tag::TD, tag::TH, tag::UL,
                    // Later HTML's sections and groupings are blocks as div is.
                    tag::ARTICLE, tag::ASIDE, tag::DETAILS, tag::DIALOG, tag::FIGCAPTION, tag::FIGURE, tag::FOOTER,
                    tag::HEADER, tag::HGROUP, tag::MAIN, tag::NAV, tag::SEARCH, tag::SECTION, tag::SUMMARY,
                    // A template's content is inert: a block the built-in sheet never shows.
                    tag::TEMPLATE}) {
        c[t] |= BLOCK;
        if (t != tag::BODY && t != tag::CAPTION && t != tag::TD && t != tag::TH) c[t] |= FLOW_BLOCK;
    }
    for (TagId t : {tag::H1, tag::H2, tag::H3, tag::H4, tag::H5, tag::H6}) c[t] |= HEADING;
    for (TagId t : {tag::CAPTION, tag::COLGROUP, tag::TBODY, tag::TFOOT, tag::THEAD, tag::TR, tag::TD, tag::TH})
        c[t] |= TABLE_PART;
    for (TagId t : {tag::LISTING, tag::PLAINTEXT, tag::SCRIPT, tag::SERVER, tag::STYLE, tag::XMP}) c[t] |= RAW;
    c[tag::TITLE] |= TITLE_TEXT;
    c[tag::TEXTAREA] |= TITLE_TEXT;
    return c;
}
constexpr auto CLASSES = make_classes();

bool has(TagId t, std::uint8_t cls) { return t < CLASSES.size() && (CLASSES[t] & cls) != 0; }

bool is_element(const HtmlDocument& doc, std::uint32_t n) { return doc.nodes[n].kind == NodeKind::Element; }
TagId tag_of(const HtmlDocument& doc, std::uint32_t n) {
    const DomNode& d = doc.nodes[n];
    return d.kind == NodeKind::Element ? d.tag : 0;
}
std::uint32_t parent_of(const HtmlDocument& doc, std::uint32_t n) { return doc.nodes[n].parent; }

bool budget_left(const HtmlDocument& doc) {
    return doc.copy_budget.copies < MAX_COPIES && doc.copy_budget.attribute_bytes < MAX_COPIED_ATTRIBUTE_BYTES;
}

// What an attribute's record counts for in the copy budget besides its
// bytes: fixed, so that where the budget runs out does not follow the
// record's layout.
constexpr std::uint64_t ATTRIBUTE_CHARGE = 40;

void charge_copy(HtmlDocument& doc, std::uint32_t original) {
    ++doc.copy_budget.copies;
    for (const DomAttribute& a : doc.attributes(original)) {
        doc.copy_budget.attribute_bytes += ATTRIBUTE_CHARGE + a.name.length + a.value.length;
    }
    ++doc.container_counts[BODY];
}

// Creates an element under `parent`; it becomes the element the tag's
// attributes attach to.
std::uint32_t create(HtmlDocument& doc, std::uint32_t parent, TagId t, bool count_in_body = true) {
    const std::uint32_t e = append_element(doc, parent, t);
    doc.last_element = e;
    doc.last_tag = t;
    if (count_in_body) ++doc.container_counts[BODY];
    return e;
}

// A copy of `original` (tag and attributes) as the last child of `parent`.
std::uint32_t copy_under(HtmlDocument& doc, std::uint32_t parent, std::uint32_t original) {
    const std::uint32_t e = append_element(doc, parent, doc.nodes[original].tag);
    share_attributes(doc, original, e);
    charge_copy(doc, original);
    return e;
}

//-----------------------------------------------------------------------------
// [SECTION] Ancestor chains and the insertion point
//-----------------------------------------------------------------------------

// The facts of `n`'s ancestor chain that the rules ask for again and again,
// found in one walk and kept until a chain changes.
const HtmlDocument::ChainInfo& chain_info(HtmlDocument& doc, std::uint32_t n) {
    for (const auto& c : doc.chain_cache) {
        if (c.node == n && c.relinks == doc.relinks) return c;
    }
    HtmlDocument::ChainInfo info;
    info.node = n;
    info.relinks = doc.relinks;
    bool counting = true;
    for (std::uint32_t k = n; k != NONE; k = parent_of(doc, k)) {
        const TagId t = tag_of(doc, k);
        const bool element = is_element(doc, k);
        if (counting) {
            if (element && (has(t, INLINE) || t == tag::SELECT || t == tag::OPTION) &&
                info.inline_depth < MAX_OPEN_INLINE) {
                ++info.inline_depth;
            } else {
                counting = false;
            }
        }
        if (info.nearest_non_inline == NONE && element && !has(t, INLINE)) info.nearest_non_inline = k;
        if (element && has(t, BLOCK)) {
            info.nearest_block = k;
            if (!counting) break;
        }
        if (!counting && info.nearest_non_inline != NONE && info.nearest_block != NONE) break;
    }
    auto& slot = doc.chain_cache[doc.chain_cache_next++ % doc.chain_cache.size()];
    slot = info;
    return slot;
}

// The number of inline, select and option elements standing open at and
// above `n`, up to MAX_OPEN_INLINE.
std::uint32_t open_inline_depth(HtmlDocument& doc, std::uint32_t n) { return chain_info(doc, n).inline_depth; }

// The nearest block, and the nearest element that is not inline, at or
// above `n` (not NONE). Most of the time `n` is that element itself (a
// paragraph or list item closed, the insertion point is its list or the
// body): its own class answers, and the chain is walked only past it.
std::uint32_t nearest_block(HtmlDocument& doc, std::uint32_t n) {
    const DomNode& d = doc.nodes[n];
    if (d.kind == NodeKind::Element && has(d.tag, BLOCK)) return n;
    return chain_info(doc, n).nearest_block;
}
std::uint32_t nearest_non_inline(HtmlDocument& doc, std::uint32_t n) {
    const DomNode& d = doc.nodes[n];
    if (d.kind == NodeKind::Element && !has(d.tag, INLINE)) return n;
    return chain_info(doc, n).nearest_non_inline;
}

void set_block_to_nearest_non_inline(HtmlDocument& doc) {
    const std::uint32_t b = doc.insert_parent == NONE ? NONE : nearest_non_inline(doc, doc.insert_parent);
    doc.block_node = b;
    doc.block_tag = b == NONE ? 0 : doc.nodes[b].tag;
}

void save_insertion(HtmlDocument& doc) {
    TableContext& tc = doc.table;
    tc.saved_insert_parent = doc.insert_parent;
    tc.saved_block_node = doc.block_node;
    tc.saved_block_tag = doc.block_tag;
    tc.saved_open_a = doc.open_a;
    tc.saved_open_option = doc.open_option;
}

void restore_insertion(HtmlDocument& doc) {
    const TableContext& tc = doc.table;
    doc.insert_parent = tc.saved_insert_parent;
    doc.block_node = tc.saved_block_node;
    doc.block_tag = tc.saved_block_tag;
    doc.open_a = tc.saved_open_a;
    doc.open_option = tc.saved_open_option;
}

// An inline start tag: the element becomes the insertion point unless too
// many inline elements stand open already, when it stays a leaf.
void inline_start(HtmlDocument& doc, TagId t) {
    // Most inline elements open straight inside a block, where none stands
    // open yet and no walk up the chain is needed.
    bool directly_in_block = false;
    if (doc.insert_parent != NONE) {
        const DomNode& p = doc.nodes[doc.insert_parent];
        directly_in_block =
            p.kind == NodeKind::Element && !has(p.tag, INLINE) && p.tag != tag::SELECT && p.tag != tag::OPTION;
    }
    const bool room = directly_in_block || open_inline_depth(doc, doc.insert_parent) < MAX_OPEN_INLINE;
    const std::uint32_t e = create(doc, doc.insert_parent, t);
    if (room) doc.insert_parent = e;
}

//-----------------------------------------------------------------------------
// [SECTION] Implied ends and the table structure
//-----------------------------------------------------------------------------

// Whether the current block with tag `cur` stops, or is closed by, the
// implied-end walk of new tag `t`.
enum class Walk { Stop, Close };
Walk walk_rule(TagId t, TagId cur) {
    const bool heading = has(cur, HEADING);
    switch (t) {
        case tag::P:
            return cur == tag::P || cur == tag::DT ? Walk::Close : Walk::Stop;
        case tag::LI:
            return cur == tag::ADDRESS || cur == tag::LI || cur == tag::DT || cur == tag::P ? Walk::Close : Walk::Stop;
        case tag::DD:
        case tag::DT:
            return cur == tag::ADDRESS || cur == tag::DD || cur == tag::DT || cur == tag::P ? Walk::Close : Walk::Stop;
        default:
            if (cur == tag::ADDRESS || cur == tag::DT || cur == tag::P) return Walk::Close;
            if (heading && has(t, HEADING)) return Walk::Close;
            return Walk::Stop;
    }
}

void implied_end_walk(HtmlDocument& doc, TagId t) {
    const std::uint32_t from = doc.insert_parent;
    std::uint32_t last_closed = NONE;
    while (doc.block_node != NONE && doc.block_tag != tag::BODY && has(doc.block_tag, BLOCK)) {
        if (walk_rule(t, doc.block_tag) == Walk::Stop) break;
        last_closed = doc.block_node;
        doc.insert_parent = parent_of(doc, doc.block_node);
        const std::uint32_t b = doc.insert_parent == NONE ? NONE : nearest_block(doc, doc.insert_parent);
        doc.block_node = b;
        doc.block_tag = b == NONE ? 0 : doc.nodes[b].tag;
        if (doc.insert_parent == NONE) break;
    }
    if (last_closed != NONE) close_to(doc, from, last_closed, 0);
}

void table_start(HtmlDocument& doc) {
    switch (doc.table.mode) {
        case TableMode::Cell:
            push_table_context(doc);
            break;
        case TableMode::Caption:
            restore_insertion(doc);
            doc.table.mode = TableMode::None;
            break;
        case TableMode::None:
            break;
        default:
            doc.table.row_group_node = NONE;
            doc.table.table_node = NONE;
            doc.table.colgroup_node = NONE;
            doc.table.mode = TableMode::None;
            break;
    }
    implied_end_walk(doc, tag::TABLE);
    const std::uint32_t e = create(doc, doc.insert_parent, tag::TABLE);
    doc.table.mode = TableMode::Table;
    doc.table.table_node = e;
}

void implied_tbody(HtmlDocument& doc) {
    const std::uint32_t e = append_element(doc, doc.table.table_node, tag::TBODY);
    ++doc.container_counts[BODY];
    doc.table.row_group_node = e;
    doc.table.row_group_tag = 0;
}

void implied_tr(HtmlDocument& doc) {
    const std::uint32_t e = append_element(doc, doc.table.row_group_node, tag::TR);
    ++doc.container_counts[BODY];
    doc.table.row_node = e;
}

void table_part(HtmlDocument& doc, TagId t) {
    TableContext& tc = doc.table;
    if (tc.mode == TableMode::None) return;
    switch (t) {
        case tag::CAPTION:
        case tag::COLGROUP:
        case tag::TBODY:
        case tag::TFOOT:
        case tag::THEAD: {
            switch (tc.mode) {
                case TableMode::Caption:
                    restore_insertion(doc);
                    break;
                case TableMode::Colgroup:
                case TableMode::RowGroup:
                    tc.row_group_tag = 0;
                    tc.row_group_node = NONE;
                    break;
                case TableMode::Row:
                    tc.row_group_node = NONE;
                    tc.row_node = NONE;
                    break;
                case TableMode::Cell:
                    restore_insertion(doc);
                    tc.row_group_node = NONE;
                    tc.row_node = NONE;
                    tc.cell_tag = 0;
                    tc.cell_node = NONE;
                    break;
                default:
                    break;
            }
            tc.mode = TableMode::Table;
            const std::uint32_t e = create(doc, tc.table_node, t);
            if (t == tag::CAPTION) {
                save_insertion(doc);
                doc.insert_parent = doc.block_node = e;
                doc.block_tag = tag::CAPTION;
                tc.mode = TableMode::Caption;
            } else if (t == tag::COLGROUP) {
                tc.mode = TableMode::Colgroup;
                tc.colgroup_node = e;
            } else {
                tc.row_group_tag = t;
                tc.row_group_node = e;
                tc.mode = TableMode::RowGroup;
            }
            break;
        }
        case tag::COL:
            if (tc.mode == TableMode::Colgroup) {
                create(doc, tc.colgroup_node, t);
            } else {
                if (tc.mode != TableMode::Table) ensure_table_level(doc, TableMode::Table);
                create(doc, tc.table_node, t);
            }
            break;
        case tag::TR: {
            if (tc.mode != TableMode::RowGroup) ensure_table_level(doc, TableMode::RowGroup);
            const std::uint32_t e = create(doc, tc.row_group_node, t);
            tc.mode = TableMode::Row;
            tc.row_node = e;
            break;
        }
        case tag::TD:
        case tag::TH: {
            if (tc.mode != TableMode::Row) ensure_table_level(doc, TableMode::Row);
            const std::uint32_t e = create(doc, tc.row_node, t);
            save_insertion(doc);
            doc.insert_parent = doc.block_node = e;
            doc.block_tag = tc.cell_tag = t;
            tc.cell_node = e;
            tc.mode = TableMode::Cell;
            break;
        }
        default:
            break;
    }
}

// A and OPTION do not nest: a new one closes the open one first.
void reopen_inline(HtmlDocument& doc, TagId t, std::uint32_t& open) {
    if (open != NONE) close_inline(doc, t);
    inline_start(doc, t);
    open = doc.last_element;
}

// Whether the walk of `t` closes the current block and stops at its parent,
// with nothing open inside the block: a paragraph after a paragraph, an item
// after an item of the same list. The block's parent is then the insertion
// point and the block, as the walk and the closing would leave them.
bool closed_one_block(HtmlDocument& doc, TagId t) {
    if (doc.insert_parent != doc.block_node || doc.block_node == NONE || doc.block_tag == tag::BODY ||
        !has(doc.block_tag, BLOCK) || walk_rule(t, doc.block_tag) == Walk::Stop)
        return false;
    const std::uint32_t parent = doc.nodes[doc.block_node].parent;
    if (parent == NONE) return false;
    const DomNode& p = doc.nodes[parent];
    if (p.kind != NodeKind::Element || !has(p.tag, BLOCK) || (p.tag != tag::BODY && walk_rule(t, p.tag) == Walk::Close))
        return false;
    doc.insert_parent = doc.block_node = parent;
    doc.block_tag = p.tag;
    return true;
}

// A block closes what it implies and takes the insertion point.
void block_start(HtmlDocument& doc, TagId t) {
    if (!closed_one_block(doc, t)) implied_end_walk(doc, t);
    const std::uint32_t e = create(doc, doc.insert_parent, t);
    doc.insert_parent = doc.block_node = e;
    doc.block_tag = t;
}

// Elements kept apart from the body's flow: the head's, the raw-text ones
// (whose content the tokenizer hands over whole), image maps and frames.
// Out of line: they are few in a page, and the start of every other tag
// should not pay for their code.
[[gnu::noinline]] void container_start(HtmlDocument& doc, TagId t) {
    switch (t) {
        case tag::BASE:
            create(doc, BASE, t, false);
            ++doc.container_counts[BASE];
            break;
        case tag::LINK:
            create(doc, LINK, t, false);
            ++doc.container_counts[LINK];
            break;
        case tag::META:
            create(doc, META, t, false);
            ++doc.container_counts[META];
            break;
        case tag::TITLE:
        case tag::STYLE:
            if (doc.special_tag == 0) {
                const Container c = t == tag::TITLE ? TITLE : STYLE;
                const std::uint32_t e = create(doc, c, t, false);
                ++doc.container_counts[c];
                doc.special_tag = t;
                doc.special_active = 1;
                doc.special_target = e;
            }
            break;
        case tag::COMMENT:
        case tag::NOFRAMES:
        case tag::SCRIPT:
        case tag::SERVER:
            if (doc.special_tag == 0) {
                doc.special_tag = t;
                doc.special_active = 1;
                doc.special_target = NONE;
            }
            break;
        case tag::MAP:
            doc.open_map = create(doc, MAP, t, false);
            ++doc.container_counts[MAP];
            break;
        case tag::AREA:
            if (doc.open_map != NONE) create(doc, doc.open_map, t, false);
            break;
        case tag::FRAMESET:
            doc.open_frameset = create(doc, doc.open_frameset != NONE ? doc.open_frameset : FRAMESET, t, false);
            ++doc.container_counts[FRAMESET];
            break;
        case tag::FRAME:
            if (doc.open_frameset != NONE) create(doc, doc.open_frameset, t, false);
            break;
        default:
            break;
    }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Tag classes asked from outside and start tags
//-----------------------------------------------------------------------------

bool is_inline_tag(TagId t) { return has(t, INLINE); }
bool is_block_tag(TagId t) { return has(t, BLOCK); }
bool is_raw_content_tag(TagId t) { return has(t, RAW); }
bool is_title_content_tag(TagId t) { return has(t, TITLE_TEXT); }
static_assert([] {
    for (TagId t = 0; t < tag::COUNT; ++t)
        if (is_raw_or_title_content_tag(t) != ((CLASSES[t] & (RAW | TITLE_TEXT)) != 0)) return false;
    return true;
}());

engine::EngineResult<void> start_tag_action(HtmlDocument& doc, TagId t) {
    if (has(t, FLOW_BLOCK) || t == tag::HR) {
        block_start(doc, t);
        return {};
    }
    if (has(t, TABLE_PART) || t == tag::COL) {
        table_part(doc, t);
        return {};
    }
    switch (t) {
        case tag::A:
            reopen_inline(doc, t, doc.open_a);
            break;
        case tag::OPTION:
            reopen_inline(doc, t, doc.open_option);
            break;
        case tag::BR:
        case tag::IMAGE:
        case tag::IMG:
        case tag::INPUT:
            create(doc, doc.insert_parent, t);
            break;
        case tag::TABLE:
            table_start(doc);
            break;
        case tag::SVG:
        case tag::MATH:
            // The root of foreign content: an element, whose attributes are
            // read as any element's; what it holds makes no nodes.
            doc.insert_parent = create(doc, doc.insert_parent, t);
            doc.foreign_root = doc.insert_parent;
            doc.foreign_open.clear();
            doc.foreign_hidden_from = NONE;
            break;
        case tag::BASE:
        case tag::LINK:
        case tag::META:
        case tag::TITLE:
        case tag::STYLE:
        case tag::COMMENT:
        case tag::NOFRAMES:
        case tag::SCRIPT:
        case tag::SERVER:
        case tag::MAP:
        case tag::AREA:
        case tag::FRAMESET:
        case tag::FRAME:
            container_start(doc, t);
            break;
        case tag::BODY:
            if ((doc.flags & CHARSET_SWITCH) && (doc.flags & CHARSET_DECLARED)) {
                return std::unexpected(engine::EngineError(CHARSET_SWITCH_STATUS));
            }
            doc.last_tag = tag::BODY;
            doc.last_element = BODY;
            break;
        default:
            if (has(t, INLINE) || t == tag::SELECT) inline_start(doc, t);
            break;
    }
    return {};
}

void finish_meta_or_hr(HtmlDocument& doc) {
    if (doc.last_tag == tag::META && (doc.flags & CHARSET_SWITCH)) {
        html::meta_charset_check(doc, doc.last_element);
    }
    if (doc.last_tag == tag::HR) close_to(doc, doc.insert_parent, NONE, tag::HR);
}

//-----------------------------------------------------------------------------
// [SECTION] Closing: open elements, misnested inline elements, table levels
//-----------------------------------------------------------------------------

void close_to(HtmlDocument& doc, std::uint32_t from, std::uint32_t target, TagId t) {
    // Most closings end the element the insertion point is: nothing above
    // it is searched, and no inline element is cut off to reopen.
    if (from != NONE) {
        const DomNode& f = doc.nodes[from];
        if (target != NONE ? from == target : (f.kind == NodeKind::Element && f.tag == t)) {
            doc.insert_parent = f.parent;
            set_block_to_nearest_non_inline(doc);
            return;
        }
    }
    const FailedSearch search{from, t, false, doc.nodes.size(), doc.relinks};
    if (target == NONE && doc.failed_search == search) return;
    std::uint32_t n = from;
    std::uint32_t steps = 0;
    while (n != NONE) {
        const TagId nt = tag_of(doc, n);
        if (target != NONE ? n == target : (is_element(doc, n) && nt == t)) break;
        if (nt == tag::TABLE || nt == tag::BODY || (target == NONE && ++steps >= MAX_END_TAG_SEARCH)) {
            n = NONE;
            break;
        }
        n = parent_of(doc, n);
    }
    if (n == NONE) {
        if (target == NONE) doc.failed_search = search;
        return;
    }
    const std::uint32_t stop = n;
    doc.insert_parent = parent_of(doc, stop);
    if (stop != from && doc.insert_parent != NONE && budget_left(doc)) {
        // The inline elements that the closing cut off, innermost first.
        std::vector<std::uint32_t> cut;
        for (std::uint32_t k = from; k != stop; k = parent_of(doc, k)) {
            if (has(tag_of(doc, k), INLINE)) cut.push_back(k);
        }
        const std::uint32_t room = MAX_OPEN_INLINE - open_inline_depth(doc, doc.insert_parent);
        const std::size_t keep = std::min<std::size_t>(cut.size(), room);
        if (keep > 0) {
            const std::size_t first = cut.size() - keep;
            std::uint32_t top = copy_under(doc, doc.insert_parent, cut[first]);
            doc.insert_parent = top;
            for (std::size_t j = first + 1; j < cut.size(); ++j) {
                top = wrap_node(doc, top, cut[j]);
                charge_copy(doc, cut[j]);
            }
        }
    }
    set_block_to_nearest_non_inline(doc);
}

void close_inline(HtmlDocument& doc, TagId t) {
    const std::uint32_t initial = doc.insert_parent;
    // The commonest end tag closes the element it is in: the search below
    // would find it first and do just this.
    if (initial != NONE) {
        const DomNode& cur = doc.nodes[initial];
        if (cur.kind == NodeKind::Element && cur.tag == t) {
            doc.insert_parent = cur.parent;
            return;
        }
    }
    const FailedSearch search{initial, t, true, doc.nodes.size(), doc.relinks};
    if (doc.failed_search == search) return;
    std::uint32_t n = initial, below = NONE;
    std::uint32_t steps = 0;
    while (n != NONE) {
        const TagId nt = tag_of(doc, n);
        if (is_element(doc, n) && nt == t) break;
        if (nt == tag::TABLE || nt == tag::BODY || ++steps >= MAX_END_TAG_SEARCH) {
            n = NONE;
            break;
        }
        below = n;
        n = parent_of(doc, n);
    }
    if (n == NONE) {
        doc.failed_search = search;
        return;
    }
    const std::uint32_t e = n;
    if (e == initial) {
        doc.insert_parent = parent_of(doc, e);
        return;
    }
    const std::uint32_t grand = parent_of(doc, e);
    if (grand == NONE) return;
    const std::uint32_t c = below;
    unlink(doc, c);
    link_last(doc, grand, c);
    if (!budget_left(doc)) return;

    // Wrap what stood inside E along the path down to the insertion point,
    // so that each piece keeps E's formatting.
    std::uint32_t node = c;
    for (std::uint32_t depth = 0; depth <= steps; ++depth) {
        std::uint32_t last = last_child(doc, node);
        while (last != NONE && tag_of(doc, last) == tag::TABLE) last = prev_sibling(doc, last);
        if (last == NONE) return;
        for (std::uint32_t ch = doc.nodes[node].first_child(); ch != last;) {
            const std::uint32_t next = doc.nodes[ch].next_sibling;
            if (tag_of(doc, ch) != tag::TABLE) {
                if (!budget_left(doc)) return;
                wrap_node(doc, ch, e);
                charge_copy(doc, e);
            }
            ch = next;
        }
        if (node == initial) {
            if (!budget_left(doc)) return;
            wrap_node(doc, last, e);
            charge_copy(doc, e);
            return;
        }
        node = last;
    }
}

void ensure_table_level(HtmlDocument& doc, TableMode level) {
    TableContext& tc = doc.table;
    switch (tc.mode) {
        case TableMode::Table:
            if (level >= TableMode::RowGroup) implied_tbody(doc);
            if (level == TableMode::Row) implied_tr(doc);
            break;
        case TableMode::Caption:
            restore_insertion(doc);
            if (level >= TableMode::RowGroup) implied_tbody(doc);
            if (level == TableMode::Row) implied_tr(doc);
            break;
        case TableMode::Colgroup:
            if (level == TableMode::Table) {
                tc.row_group_tag = 0;
                tc.row_group_node = NONE;
            } else {
                tc.colgroup_node = NONE;
                implied_tbody(doc);
                if (level == TableMode::Row) implied_tr(doc);
            }
            break;
        case TableMode::RowGroup:
            if (level == TableMode::Table) {
                tc.row_group_tag = 0;
                tc.row_group_node = NONE;
            } else if (level == TableMode::Row) {
                implied_tr(doc);
            }
            break;
        case TableMode::Row:
            if (level == TableMode::Table) {
                tc.row_group_node = NONE;
                tc.row_node = NONE;
            } else if (level == TableMode::RowGroup) {
                tc.row_node = NONE;
            }
            break;
        case TableMode::Cell:
            restore_insertion(doc);
            if (level == TableMode::Table) {
                tc.row_group_node = NONE;
                tc.row_node = NONE;
            } else if (level == TableMode::RowGroup) {
                tc.row_node = NONE;
            }
            tc.cell_node = NONE;
            tc.cell_tag = 0;
            break;
        case TableMode::None:
            fault("a table level asked for outside any table");
    }
    tc.mode = level == TableMode::Table      ? TableMode::Table
              : level == TableMode::RowGroup ? TableMode::RowGroup
                                             : TableMode::Row;
}

//-----------------------------------------------------------------------------
// [SECTION] Foreign content
//-----------------------------------------------------------------------------
//
// An inline svg or math element holds markup of another vocabulary, read as
// browsers read it: every tag there may close itself with "/>", and no
// element's content is raw text (a title, style or script there is markup
// like any other). Its elements make no nodes, since nothing of them is
// shown but their text; the text of a title, description, style, script or
// annotation is not page text either. The content ends at the root's end
// tag, or where an HTML start tag that cannot stand inside it (a paragraph,
// a list, a table, a line break...), or an end tag of an HTML element open
// outside it, shows the markup went on as HTML, as in browsers.

namespace {

// The start tags that end foreign content and are read as HTML.
bool breaks_out(TagId t) {
    switch (t) {
        case tag::B:
        case tag::BIG:
        case tag::BLOCKQUOTE:
        case tag::BODY:
        case tag::BR:
        case tag::CENTER:
        case tag::CODE:
        case tag::DD:
        case tag::DIV:
        case tag::DL:
        case tag::DT:
        case tag::EM:
        case tag::EMBED:
        case tag::H1:
        case tag::H2:
        case tag::H3:
        case tag::H4:
        case tag::H5:
        case tag::H6:
        case tag::HEAD:
        case tag::HR:
        case tag::I:
        case tag::IMG:
        case tag::LI:
        case tag::LISTING:
        case tag::MENU:
        case tag::META:
        case tag::NOBR:
        case tag::OL:
        case tag::P:
        case tag::PRE:
        case tag::RUBY:
        case tag::S:
        case tag::SMALL:
        case tag::SPAN:
        case tag::STRIKE:
        case tag::STRONG:
        case tag::SUB:
        case tag::SUP:
        case tag::TABLE:
        case tag::TT:
        case tag::U:
        case tag::UL:
        case tag::VAR:
            return true;
        default:
            return false;
    }
}

bool hides_text(std::string_view name) {
    for (const std::string_view n : {"title", "desc", "style", "script", "annotation", "annotation-xml"})
        if (compare_ascii_folded(name, n) == 0) return true;
    return false;
}

}  // namespace

void leave_foreign(HtmlDocument& doc) {
    const std::uint32_t root = doc.foreign_root;
    doc.foreign_root = NONE;
    doc.foreign_open.clear();
    doc.foreign_hidden_from = NONE;
    if (root == NONE) return;
    const std::uint32_t parent = parent_of(doc, root);
    if (parent != NONE) doc.insert_parent = parent;
}

bool foreign_start_tag(HtmlDocument& doc, TagId t, std::string_view name) {
    if (doc.foreign_root == NONE) return false;
    if (breaks_out(t)) {
        leave_foreign(doc);
        return false;
    }
    // Deeper than the bound, elements are not followed: their end tags then
    // close what encloses them, which only a hostile page notices.
    if (doc.foreign_open.size() < MAX_FOREIGN_DEPTH) {
        if (doc.foreign_hidden_from == NONE && hides_text(name))
            doc.foreign_hidden_from = static_cast<std::uint32_t>(doc.foreign_open.size());
        doc.foreign_open.emplace_back(name);
    }
    return true;
}

void foreign_self_closed(HtmlDocument& doc) {
    if (doc.foreign_open.empty()) return;
    doc.foreign_open.pop_back();
    if (doc.foreign_hidden_from != NONE && doc.foreign_open.size() <= doc.foreign_hidden_from)
        doc.foreign_hidden_from = NONE;
}

bool foreign_end_tag(HtmlDocument& doc, TagId t, std::string_view name) {
    if (doc.foreign_root == NONE) return false;
    for (std::size_t i = doc.foreign_open.size(); i-- > 0;) {
        if (compare_ascii_folded(name, doc.foreign_open[i]) != 0) continue;
        doc.foreign_open.resize(i);
        if (doc.foreign_hidden_from != NONE && i <= doc.foreign_hidden_from) doc.foreign_hidden_from = NONE;
        return true;
    }
    if (t == doc.nodes[doc.foreign_root].tag) {
        leave_foreign(doc);
        return true;
    }
    // An end tag of an HTML element that holds the foreign content closes
    // it; any other stray end tag is passed over.
    if (t == tag::P || t == tag::BR || has(t, FLOW_BLOCK | INLINE | TABLE_PART) || t == tag::TABLE ||
        t == tag::SELECT || t == tag::OPTION) {
        leave_foreign(doc);
        return false;
    }
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] End tags
//-----------------------------------------------------------------------------

namespace {

// A table part's end tag closes back to the level above it, when that part
// is open. Out of line, like container_start: end tags are mostly inline
// and block ones.
[[gnu::noinline]] void table_part_end(HtmlDocument& doc, TagId t) {
    TableContext& tc = doc.table;
    switch (t) {
        case tag::CAPTION:
            if (tc.mode == TableMode::Caption) ensure_table_level(doc, TableMode::Table);
            break;
        case tag::COLGROUP:
            if (tc.mode == TableMode::Colgroup) ensure_table_level(doc, TableMode::Table);
            break;
        case tag::TBODY:
        case tag::TFOOT:
        case tag::THEAD:
            if (tc.mode >= TableMode::RowGroup && t == tc.row_group_tag) {
                if (tc.mode == TableMode::Cell) restore_insertion(doc);
                ensure_table_level(doc, TableMode::Table);
            }
            break;
        case tag::TD:
        case tag::TH:
            if (tc.mode == TableMode::Cell && t == tc.cell_tag) {
                restore_insertion(doc);
                ensure_table_level(doc, TableMode::Row);
            }
            break;
        case tag::TR:
            if (tc.mode == TableMode::Row || tc.mode == TableMode::Cell) {
                if (tc.mode == TableMode::Cell) restore_insertion(doc);
                ensure_table_level(doc, TableMode::RowGroup);
            }
            break;
        case tag::TABLE:
            if (tc.mode != TableMode::None) {
                if (tc.mode == TableMode::Cell) restore_insertion(doc);
                ensure_table_level(doc, TableMode::Table);
                pop_table_context(doc);
            }
            break;
        default:
            break;
    }
}

}  // namespace

void end_tag(HtmlDocument& doc, TagId t) {
    if (t == tag::SVG || t == tag::MATH) {
        // Inside its content an end tag goes to foreign_end_tag: here it
        // is either that root's self-closing tag or a stray one.
        if (doc.foreign_root != NONE && doc.nodes[doc.foreign_root].tag == t) leave_foreign(doc);
        return;
    }
    if (has(t, FLOW_BLOCK)) {
        close_to(doc, doc.insert_parent, NONE, t);
        return;
    }
    if (has(t, TABLE_PART) || t == tag::TABLE) {
        table_part_end(doc, t);
        return;
    }
    switch (t) {
        case tag::OPTION:
            close_inline(doc, t);
            doc.open_option = NONE;
            break;
        case tag::A:
            close_inline(doc, t);
            doc.open_a = NONE;
            break;
        case tag::SELECT:
            if (doc.open_option != NONE) {
                close_inline(doc, tag::OPTION);
                doc.open_option = NONE;
            }
            close_inline(doc, tag::SELECT);
            break;
        case tag::COMMENT:
        case tag::NOFRAMES:
        case tag::SCRIPT:
        case tag::SERVER:
        case tag::STYLE:
        case tag::TITLE:
            if (t == doc.special_tag) {
                doc.special_tag = 0;
                doc.special_active = 0;
                doc.special_target = NONE;
            }
            break;
        case tag::FRAMESET:
            if (doc.open_frameset != NONE) {
                const std::uint32_t p = parent_of(doc, doc.open_frameset);
                doc.open_frameset = p == FRAMESET ? NONE : p;
            }
            break;
        case tag::MAP:
            doc.open_map = NONE;
            break;
        default:
            if (has(t, INLINE)) close_inline(doc, t);
            break;
    }
}

}  // namespace folivex::html
