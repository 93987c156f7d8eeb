// The parsed HTML page: an arena of nodes addressed by 32-bit index, element
// and attribute names reduced to numbers, the tree builder's state, and the
// operations that link nodes. Text and attribute payloads live in pools per
// document, so a node costs one fixed-size arena entry and no allocation.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::html {

using TagId = std::uint32_t;
using AttrId = std::uint32_t;

inline constexpr std::uint32_t NONE = 0xFFFFFFFF;

// Element names by number; the numbering is fixed (other stages dispatch on it).
namespace tag {
inline constexpr TagId A = 1, ABBR = 2, ACRONYM = 3, ADDRESS = 4, APPLET = 5, AREA = 6, B = 7, BASE = 8, BASEFONT = 9,
                       BDO = 10, BGSOUND = 11, BIG = 12, BLINK = 13, BLOCKQUOTE = 14, BODY = 15, BR = 16, BUTTON = 17,
                       CAPTION = 18, CENTER = 19, CITE = 20, CODE = 21, COL = 22, COLGROUP = 23, COMMENT = 24, DD = 25,
                       DEL = 26, DFN = 27, DIR = 28, DIV = 29, DL = 30, DT = 31, EM = 32, EMBED = 33, FIELDSET = 34,
                       FONT = 35, FORM = 36, FRAME = 37, FRAMESET = 38, H1 = 39, H2 = 40, H3 = 41, H4 = 42, H5 = 43,
                       H6 = 44, HEAD = 45, HR = 46, HTML = 47, I = 48, IFRAME = 49, ILAYER = 50, IMAGE = 51, IMG = 52,
                       INPUT = 53, INS = 54, ISINDEX = 55, KBD = 56, KEYGEN = 57, LABEL = 58, LAYER = 59, LEGEND = 60,
                       LI = 61, LINK = 62, LISTING = 63, MAP = 64, MARQUEE = 65, MENU = 66, META = 67, MULTICOL = 68,
                       NOBR = 69, NOEMBED = 70, NOFRAMES = 71, NOLAYER = 72, NOSCRIPT = 73, OBJECT = 74, OL = 75,
                       OPTGROUP = 76, OPTION = 77, P = 78, PARAM = 79, PLAINTEXT = 80, PRE = 81, Q = 82, RT = 83,
                       RUBY = 84, S = 85, SAMP = 86, SCRIPT = 87, SELECT = 88, SERVER = 89, SMALL = 90, SPACER = 91,
                       SPAN = 92, STRIKE = 93, STRONG = 94, STYLE = 95, SUB = 96, SUP = 97, TABLE = 98, TBODY = 99,
                       TD = 100, TEXTAREA = 101, TFOOT = 102, TH = 103, THEAD = 104, TITLE = 105, TR = 106, TT = 107,
                       U = 108, UL = 109, VAR = 110, WBR = 111, XMP = 112, SAVED_FROM_URL = 113;
// Later names, after the fixed row 113 and in ascending order of their own:
// the sections, groupings and interactive blocks of later HTML, and the
// roots of the two foreign vocabularies a page may hold inline.
inline constexpr TagId ARTICLE = 114, ASIDE = 115, DETAILS = 116, DIALOG = 117, FIGCAPTION = 118, FIGURE = 119,
                       FOOTER = 120, HEADER = 121, HGROUP = 122, MAIN = 123, MATH = 124, NAV = 125, SEARCH = 126,
                       SECTION = 127, SUMMARY = 128, SVG = 129, TEMPLATE = 130;
inline constexpr std::size_t COUNT = 131;  // rows of TAG_NAMES, row 0 included
}  // namespace tag

namespace attr {
inline constexpr AttrId CHARSET = 18, CONTENT = 31, HREF = 46, HTTP_EQUIV = 49, ID = 50;
}

// Row n of each table is the name of number n (row 0 is empty).
extern const std::array<std::string_view, tag::COUNT> TAG_NAMES;
extern const std::array<std::string_view, 121> ATTR_NAMES;

// Binary search with A-Z folded on both sides; 0 for a miss. TAG_NAMES is
// searched as two sorted runs, rows 1..112 and the rows after 113; row 113
// stands between them out of place and is never found.
// Negative, zero or positive as a sorts before, with or after b, ASCII
// letters folded to lower case (the order of the name tables).
int compare_ascii_folded(std::string_view a, std::string_view b);

TagId lookup_tag(std::string_view name);
AttrId lookup_attr(std::string_view name);
// The same for a name of `length` bytes at the start of a buffer of at
// least 16 readable bytes (what follows the name is not read as part of it):
// the tokenizer's name buffers, read without a copy.
TagId lookup_tag(const std::uint8_t* buffer, std::size_t length);
AttrId lookup_attr(const std::uint8_t* buffer, std::size_t length);

// A byte range in the document's byte pool, which stays below 2^32 bytes
// (a parse that would pass that is refused).
struct ByteRange {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// 24 bytes: one per attribute of a page.
struct DomAttribute {
    ByteRange name;   // as written, only for an unknown name (id 0)
    ByteRange value;  // UTF-8
    std::uint32_t extra = 0;
    AttrId id = 0;
};
static_assert(sizeof(DomAttribute) == 24);

enum class NodeKind : std::uint8_t { Element, Text8, Text32 };

// One arena entry (24 bytes: a page makes one per few bytes of input, and
// memory first touched is what a conversion pays for most). For an element,
// data_offset and its attribute count give its attributes in the attribute
// pool; for a text node, data_offset and its length its characters in the
// 8-bit or 32-bit pool. The parse keeps these pools below 2^32 entries by
// refusing larger inputs.
//
// A child list is its first child and the sibling links; nothing keeps its
// length. Two fields serve two purposes, which is how the entry stays small:
//   - child_or_length is an element's first child and a text node's length
//     (a text node has no children);
//   - back is a node's previous sibling, except for a first child, whose back
//     is the last child of its parent (itself when it is the only one). So the
//     last child is found from the first in one step, and a node is a first
//     child exactly when its back has no next sibling. A node without a
//     parent has no siblings and a back of NONE.
// Read the links through first_child(), prev_sibling() and last_child(),
// which know these rules; only the operations below write them.
struct DomNode {
    NodeKind kind = NodeKind::Element;
    std::uint8_t tag = 0;  // a TagId: the name table has tag::COUNT rows
    // An element's attribute count up to LONG_ATTRIBUTE_LIST; from that
    // value on, the count is kept by the document (see attribute_count).
    std::uint16_t short_attribute_count = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t parent = NONE, child_or_length = NONE, back = NONE, next_sibling = NONE;

    std::uint32_t first_child() const { return kind == NodeKind::Element ? child_or_length : NONE; }
    bool has_attributes() const { return kind == NodeKind::Element && short_attribute_count != 0; }
};
static_assert(sizeof(DomNode) == 24, "an arena entry stays small: hostile pages make one per input byte");
static_assert(tag::COUNT <= 256, "a tag number fits an arena entry's byte");
inline constexpr std::uint16_t LONG_ATTRIBUTE_LIST = 0xFFFF;

// The arena: one array that grows by moving its pages (see PodVector), so
// growing copies no nodes past the first megabyte and never needs twice
// the arena at once; a node is found by plain indexing.
class NodeArena {
public:
    std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
    DomNode& operator[](std::uint32_t i) {
        if (i >= nodes_.size()) out_of_range(i);
        return nodes_[i];
    }
    const DomNode& operator[](std::uint32_t i) const {
        if (i >= nodes_.size()) out_of_range(i);
        return nodes_[i];
    }
    std::uint32_t push(const DomNode& n) {
        nodes_.push_back(n);
        return size() - 1;
    }

private:
    [[noreturn]] static void out_of_range(std::uint32_t i);
    PodVector<DomNode> nodes_;
};

enum class TableMode : std::uint32_t {
    None = 0,
    Table = 1,
    Caption = 2,
    Colgroup = 3,
    RowGroup = 4,
    Row = 5,
    Cell = 6
};

struct TableContext {
    std::uint32_t saved_insert_parent = NONE, saved_block_node = NONE, saved_block_tag = 0, saved_open_a = NONE,
                  saved_open_option = NONE;
    TableMode mode = TableMode::None;
    std::uint32_t table_node = NONE, colgroup_node = NONE;
    TagId row_group_tag = 0;
    std::uint32_t row_group_node = NONE, row_node = NONE;
    TagId cell_tag = 0;
    std::uint32_t cell_node = NONE;
};

inline constexpr std::uint32_t CHARSET_SWITCH = 0x2, CHARSET_DECLARED = 0x4, HAS_ID = 0x8;

enum Container : std::uint32_t { TITLE = 0, META = 1, BASE = 2, LINK = 3, STYLE = 4, MAP = 5, FRAMESET = 6, BODY = 7 };

// Per-pass limits on the copies that misnested inline elements make.
struct CopyBudget {
    std::uint32_t copies = 0;
    std::uint64_t attribute_bytes = 0;
};

// The last end-tag search that found nothing. It changed nothing, so the same
// search from the same node over the same links finds nothing again.
struct FailedSearch {
    std::uint32_t from = NONE;
    TagId tag = 0;
    bool by_inline = false;
    std::uint32_t nodes = 0;
    std::uint64_t relinks = 0;
    friend bool operator==(const FailedSearch&, const FailedSearch&) = default;
};

struct HtmlDocument {
    NodeArena nodes;
    std::vector<TableContext> table_stack;
    std::uint32_t declared_set = 0;
    text::CharsetId declared_charset = 0;
    bool charset_named = false;  // a meta element named a charset we decode, switching or not
    std::array<std::uint32_t, 8> containers{0, 1, 2, 3, 4, 5, 6, 7};
    std::array<std::uint32_t, 8> container_counts{};
    std::uint32_t flags = 0;
    text::CharsetId used_charset = 0;
    // What the parse entry tells the pass: the charset it reads the page in
    // (0 for its bytes), whether every byte of the page is ASCII, and whether
    // a byte from 0x80 to 0x9F occurs (whose windows-1252 character is not
    // the byte's own).
    text::CharsetId pass_charset = 0;
    bool ascii_only = false;
    bool windows_1252_high = false;
    // A comment a browser leaves in a page it saved, naming the address the
    // page came from; read as any other comment.
    bool saved_from_url = false;
    // How the bytes alone chose the charset of an undeclared page that is
    // neither ASCII nor UTF-8, for the log; empty when nothing is to say.
    std::string charset_choice;

    TagId special_tag = 0;
    std::uint32_t special_active = 0;
    std::uint32_t special_target = NONE;
    TagId last_tag = 0;
    std::uint32_t last_element = NONE;
    AttrId attr_id = 0;
    std::uint32_t attr_index = NONE;
    std::uint32_t text_is_wide = 0;
    std::uint32_t text_node = NONE;
    std::uint32_t open_map = NONE;
    std::uint32_t open_frameset = NONE;
    std::uint32_t comment_scan = 0;
    std::uint32_t insert_parent = BODY;
    std::uint32_t block_node = BODY;
    TagId block_tag = tag::BODY;
    std::uint32_t open_a = NONE;
    std::uint32_t open_option = NONE;
    TableContext table;
    // Foreign content: an inline svg or math element (NONE outside one),
    // the names of the elements open inside it, innermost last (they make
    // no nodes), and the depth from which their text is no page text (a
    // title, description, style or script; NONE when it is).
    std::uint32_t foreign_root = NONE;
    std::vector<std::string> foreign_open;
    std::uint32_t foreign_hidden_from = NONE;

    // Payload pools, which grow to the size of the page and more.
    PodVector<std::uint8_t> text8_pool;
    PodVector<std::uint32_t> text32_pool;
    PodVector<DomAttribute> attr_pool;
    PodVector<std::uint8_t> byte_pool;
    bool byte_pool_full = false;  // an attribute was cut short at the pool's bound
    // Attribute counts of elements whose count passed the node's own field,
    // by node (rare: a tag of tens of thousands of attributes).
    std::unordered_map<std::uint32_t, std::uint32_t> long_attribute_counts;
    CopyBudget copy_budget;
    std::uint64_t relinks = 0;  // ancestor chains changed: a node unlinked or wrapped
    FailedSearch failed_search;
    // What the tree builder last learnt of a few nodes' ancestor chains.
    struct ChainInfo {
        std::uint32_t node = NONE;
        std::uint64_t relinks = 0;
        std::uint32_t inline_depth = 0;           // open inline, select and option elements, up to the bound
        std::uint32_t nearest_non_inline = NONE;  // ancestor-or-self
        std::uint32_t nearest_block = NONE;       // ancestor-or-self
    };
    std::array<ChainInfo, 4> chain_cache{};
    std::uint32_t chain_cache_next = 0;

    HtmlDocument();
    static HtmlDocument make() { return HtmlDocument(); }

    std::span<const std::uint8_t> text8(std::uint32_t node) const;
    std::span<const std::uint32_t> text32(std::uint32_t node) const;
    std::span<const DomAttribute> attributes(std::uint32_t node) const {
        const DomNode& n = nodes[node];
        if (n.kind != NodeKind::Element) return {};
        return std::span(attr_pool).subspan(n.data_offset, attribute_count(node));
    }
    // An element's attribute count (0 for a text node). A count that does
    // not fit the node's 16 bits (a page may give one tag millions of
    // attributes) is kept in long_attribute_counts.
    std::uint32_t attribute_count(std::uint32_t node) const {
        const DomNode& n = nodes[node];
        if (n.kind != NodeKind::Element) return 0;
        if (n.short_attribute_count != LONG_ATTRIBUTE_LIST) return n.short_attribute_count;
        return long_attribute_counts.at(node);
    }
    void set_attribute_count(std::uint32_t node, std::uint32_t count);
    // A text node's length in its pool's units (0 for an element).
    std::uint32_t text_length(std::uint32_t node) const {
        const DomNode& n = nodes[node];
        return n.kind == NodeKind::Element ? 0 : n.child_or_length;
    }
    std::string_view bytes(ByteRange r) const;
};

// The payload of a new node.
struct ElementData {
    TagId tag = 0;
    struct Attribute {
        std::string name;  // kept only when the id is 0
        std::string value;
        AttrId id = 0;
    };
    std::vector<Attribute> attributes;
};
struct Text8Data {
    std::vector<std::uint8_t> chars;
};
struct Text32Data {
    std::vector<std::uint32_t> chars;
};
using NodeData = std::variant<ElementData, Text8Data, Text32Data>;

std::uint32_t append_child(HtmlDocument& doc, std::uint32_t parent, const NodeData& data);

// The steps of making a node, in line: the parse makes one per few bytes of
// a page, and a call into another file for each costs a tenth of its work.
namespace detail {
[[noreturn]] void payload_pool_full();
[[noreturn]] void node_arena_full();
[[noreturn]] void text_node_parent();

// A node's payload position must fit its 32-bit fields.
template <class T>
std::uint32_t pool_position(const PodVector<T>& pool, std::size_t more) {
    if (pool.size() + more > 0xFFFFFFFFull) payload_pool_full();
    return static_cast<std::uint32_t>(pool.size());
}

inline std::uint32_t new_node(HtmlDocument& doc, const DomNode& n) {
    if (doc.nodes.size() == NONE - 1) node_arena_full();
    return doc.nodes.push(n);
}

// A new node as the last child of `parent` (NONE for none): its links are
// written with its other fields in one store, and only the parent and its
// first and (previous) last child are touched after it.
[[gnu::always_inline]] inline std::uint32_t new_last_child(HtmlDocument& doc, DomNode n, std::uint32_t parent) {
    n.parent = parent;
    n.next_sibling = NONE;
    if (parent == NONE) {
        n.back = NONE;
        return new_node(doc, n);
    }
    const std::uint32_t i = doc.nodes.size();
    const DomNode& p = doc.nodes[parent];
    if (p.kind != NodeKind::Element) text_node_parent();
    const std::uint32_t first = p.child_or_length;
    if (first == NONE) {
        n.back = i;
        new_node(doc, n);
        doc.nodes[parent].child_or_length = i;
        return i;
    }
    const std::uint32_t last = doc.nodes[first].back;
    n.back = last;
    new_node(doc, n);
    doc.nodes[last].next_sibling = i;
    doc.nodes[first].back = i;
    return i;
}
}  // namespace detail

// The tree builder's fast forms: an element without attributes, a text node.
[[gnu::always_inline]] inline std::uint32_t append_element(HtmlDocument& doc, std::uint32_t parent, TagId tag) {
    DomNode n;
    n.tag = static_cast<std::uint8_t>(tag);
    n.data_offset = detail::pool_position(doc.attr_pool, 0);
    return detail::new_last_child(doc, n, parent);
}
[[gnu::always_inline]] inline std::uint32_t append_text8_node(HtmlDocument& doc, std::uint32_t parent,
                                                              std::span<const std::uint8_t> chars) {
    DomNode n;
    n.kind = NodeKind::Text8;
    n.data_offset = detail::pool_position(doc.text8_pool, chars.size());
    n.child_or_length = static_cast<std::uint32_t>(chars.size());
    // A word between two tags is copied in line, not by a call.
    if (chars.size() <= 4) {
        for (const std::uint8_t b : chars) doc.text8_pool.push_back(b);
    } else {
        doc.text8_pool.append(chars.begin(), chars.end());
    }
    return detail::new_last_child(doc, n, parent);
}
std::uint32_t append_text32_node(HtmlDocument& doc, std::uint32_t parent, std::span<const std::uint32_t> chars);

void append_text(HtmlDocument& doc, std::uint32_t node, std::span<const std::uint8_t> chars);
void append_text(HtmlDocument& doc, std::uint32_t node, std::span<const std::uint32_t> chars);

// The links of a child list, read through the rules at DomNode.
inline std::uint32_t prev_sibling(const HtmlDocument& doc, std::uint32_t node) {
    const std::uint32_t b = doc.nodes[node].back;
    return b != NONE && doc.nodes[b].next_sibling != NONE ? b : NONE;
}
inline std::uint32_t last_child(const HtmlDocument& doc, std::uint32_t node) {
    const std::uint32_t first = doc.nodes[node].first_child();
    return first == NONE ? NONE : doc.nodes[first].back;
}

// Links `node` (which must be unlinked) as the last child of `parent`.
void link_last(HtmlDocument& doc, std::uint32_t parent, std::uint32_t node);
// Takes `node` out of its parent's child list.
void unlink(HtmlDocument& doc, std::uint32_t node);

std::uint32_t wrap_node(HtmlDocument& doc, std::uint32_t node, std::uint32_t element);
// Gives element `to` the attribute records of element `from` (shared, not copied).
void share_attributes(HtmlDocument& doc, std::uint32_t from, std::uint32_t to);

// Adds an attribute (empty value) to an element and answers its index.
std::uint32_t add_attribute(HtmlDocument& doc, std::uint32_t element, AttrId id, std::string_view name);
void append_attribute_value(HtmlDocument& doc, std::uint32_t element, std::uint32_t index,
                            std::span<const std::uint8_t> bytes);
// Adds an attribute with its whole value: append_attribute_value's result
// after add_attribute, in one step.
std::uint32_t add_attribute(HtmlDocument& doc, std::uint32_t element, AttrId id, std::string_view name,
                            std::span<const std::uint8_t> value);

void push_table_context(HtmlDocument& doc);
void pop_table_context(HtmlDocument& doc);

std::optional<std::uint32_t> find_attribute(const HtmlDocument& doc, std::uint32_t element, std::string_view name);
// The same for a known name (an id other than 0).
std::optional<std::uint32_t> find_attribute(const HtmlDocument& doc, std::uint32_t element, AttrId id);
std::optional<std::string> attribute_value(const HtmlDocument& doc, std::uint32_t element, std::string_view name);

// The node after `node` in a depth-first walk of the nodes below `root`;
// NONE past the last. A loop, not a recursion: a page decides the depth.
std::uint32_t next_below(const HtmlDocument& doc, std::uint32_t node, std::uint32_t root);
std::vector<std::uint32_t> child_indices(const HtmlDocument& doc, std::uint32_t node);
std::uint32_t child_count(const HtmlDocument& doc, std::uint32_t node);

}  // namespace folivex::html
