// The node arena, its name tables and the operations that link nodes.
#include "engine/html/model.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/base/ascii.hpp"
#include "platform/base/fault.hpp"

namespace folivex::html {

// A name's position here is its tag number, so inserting or moving a row renumbers tags. Within
// each of the two runs the order must stay ascending, because the binary search finds nothing
// reliably in an unsorted run, and a row it misses is left out of the hash table too.
const std::array<std::string_view, tag::COUNT> TAG_NAMES = {
    "",        "a",        "abbr",       "acronym",  "address",    "applet",
    "area",    "b",        "base",       "basefont", "bdo",        "bgsound",
    "big",     "blink",    "blockquote", "body",     "br",         "button",
    "caption", "center",   "cite",       "code",     "col",        "colgroup",
    "comment", "dd",       "del",        "dfn",      "dir",        "div",
    "dl",      "dt",       "em",         "embed",    "fieldset",   "font",
    "form",    "frame",    "frameset",   "h1",       "h2",         "h3",
    "h4",      "h5",       "h6",         "head",     "hr",         "html",
    "i",       "iframe",   "ilayer",     "image",    "img",        "input",
    "ins",     "isindex",  "kbd",        "keygen",   "label",      "layer",
    "legend",  "li",       "link",       "listing",  "map",        "marquee",
    "menu",    "meta",     "multicol",   "nobr",     "noembed",    "noframes",
    "nolayer", "noscript", "object",     "ol",       "optgroup",   "option",
    "p",       "param",    "plaintext",  "pre",      "q",          "rt",
    "ruby",    "s",        "samp",       "script",   "select",     "server",
    "small",   "spacer",   "span",       "strike",   "strong",     "style",
    "sub",     "sup",      "table",      "tbody",    "td",         "textarea",
    "tfoot",   "th",       "thead",      "title",    "tr",         "tt",
    "u",       "ul",       "var",        "wbr",      "xmp",        "_saved_from_url",
    "article", "aside",    "details",    "dialog",   "figcaption", "figure",
    "footer",  "header",   "hgroup",     "main",     "math",       "nav",
    "search",  "section",  "summary",    "svg",      "template",
};

// The position is the attribute number, and row 0 stands for a name that is not listed. The order
// is by byte, with a prefix before its longer forms: "accept" comes before "accept-charset", and
// "color" before "cols".
const std::array<std::string_view, 121> ATTR_NAMES = {
    "",           "abbr",         "accept",      "accept-charset",
    "accesskey",  "action",       "align",       "alink",
    "alt",        "archive",      "axis",        "background",
    "bgcolor",    "border",       "cellpadding", "cellspacing",
    "char",       "charoff",      "charset",     "checked",
    "cite",       "class",        "classid",     "clear",
    "code",       "codebase",     "codetype",    "color",
    "cols",       "colspan",      "compact",     "content",
    "coords",     "data",         "datetime",    "declare",
    "defer",      "dir",          "disabled",    "enctype",
    "face",       "for",          "frame",       "frameborder",
    "headers",    "height",       "href",        "hreflang",
    "hspace",     "http-equiv",   "id",          "ismap",
    "label",      "lang",         "language",    "link",
    "longdesc",   "marginheight", "marginwidth", "maxlength",
    "media",      "method",       "multiple",    "name",
    "nohref",     "noresize",     "noshade",     "nowrap",
    "object",     "onblur",       "onchange",    "onclick",
    "ondblclick", "onfocus",      "onkeydown",   "onkeypress",
    "onkeyup",    "onload",       "onmousedown", "onmousemove",
    "onmouseout", "onmouseover",  "onmouseup",   "onreset",
    "onselect",   "onsubmit",     "onunload",    "profile",
    "prompt",     "readonly",     "rel",         "rev",
    "rows",       "rowspan",      "rules",       "scheme",
    "scope",      "scrolling",    "selected",    "shape",
    "size",       "span",         "src",         "standby",
    "start",      "style",        "summary",     "tabindex",
    "target",     "text",         "title",       "type",
    "usemap",     "valign",       "value",       "valuetype",
    "version",    "vlink",        "vspace",      "weight",
    "width",
};

// Bytes are compared as unsigned values, so those from 0x80 up sort after ASCII whatever the
// signedness of char.
int compare_ascii_folded(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = ascii::lower(static_cast<std::uint8_t>(a[i])),
                           y = ascii::lower(static_cast<std::uint8_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With the common part equal, the shorter name comes first, as "col" before "colgroup".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

namespace {

// Both bounds are inclusive and lo must be at least 1: then mid is never 0 and mid - 1 cannot
// wrap. The answer 0 means not found, which works because row 0 is never searched. Looking for "b"
// in the tags' first run, 1 to 112, probes row 56 "kbd", row 28 "dir", row 14 "blockquote" and
// then row 7, the match.
std::uint32_t search_run(std::span<const std::string_view> rows, std::size_t lo, std::size_t hi,
                         std::string_view name) {
    while (lo <= hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = compare_ascii_folded(name, rows[mid]);
        if (c == 0) return static_cast<std::uint32_t>(mid);
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return 0;
}

// rows[0] is the empty row 0. The element names are two sorted runs around
// the out-of-place row 113, which neither run holds; the attribute names
// are one run.
std::uint32_t search(std::span<const std::string_view> rows, std::string_view name) {
    // The attribute table also has more than 113 rows, so its size alone does not tell it from the
    // tags. Its row 113 is "valign", and the comparison sends it to the single-run search.
    if (rows.size() <= tag::SAVED_FROM_URL || rows[tag::SAVED_FROM_URL] != "_saved_from_url")
        return search_run(rows, 1, rows.size() - 1, name);
    if (const std::uint32_t r = search_run(rows, 1, tag::SAVED_FROM_URL - 1, name); r != 0) return r;
    return search_run(rows, tag::SAVED_FROM_URL + 1, rows.size() - 1, name);
}

using detail::new_last_child;
using detail::new_node;
using detail::pool_position;

}  // namespace

// The binary search's answers, from a hash table: every tag and attribute
// name of a page is looked up. A row is entered only when the search finds
// it, so a row out of place answers 0 as before; a name that equals a row
// with ASCII letters folded takes the search's path for that row, so the
// two agree on every name.
//
// Every row is at most 16 bytes, so a name is its length and two 64-bit
// words of its bytes (zero past the end) with A-Z folded eight at a time;
// a probe compares those three and never loops over the letters. A longer
// name equals no row.
namespace {
// Open addressing with linear probing over a fixed array. The constructor does all the filling and
// lookups are const. Rows are never removed, so the first free slot on a probe path proves that a
// name is absent.
class NameTable {
public:
    static constexpr std::size_t MAX_NAME = 16;

    // The names most pages use most are entered first, so that they take
    // the first slot they probe.
    NameTable(std::span<const std::string_view> rows, std::span<const std::string_view> first) {
        // A common name the search does not find gives 0 and is passed over.
        for (const std::string_view name : first)
            if (const std::uint32_t i = search(rows, name); i != 0) enter(rows, i);
        // Rows entered by the loop above are left out here, or they would take a second slot. The
        // comparison is exact, so the common names must be spelled as the rows are.
        for (std::uint32_t i = 1; i < rows.size(); ++i)
            if (std::find(first.begin(), first.end(), rows[i]) == first.end()) enter(rows, i);
    }
    std::uint32_t find(std::string_view name) const {
        // The length is checked before the copy, which would otherwise run past the 16-byte array.
        if (name.size() > MAX_NAME) return 0;
        std::array<std::uint8_t, MAX_NAME> bytes{};
        // The name is copied because key() reads 16 bytes whatever the length, and a short string
        // view need not have that many behind it.
        std::memcpy(bytes.data(), name.data(), name.size());
        return find_padded(bytes.data(), name.size());
    }
    // The buffer must have 16 readable bytes even for a one-letter name. What stands after the
    // name does not matter, since key() clears it.
    [[gnu::always_inline]] std::uint32_t find_padded(const std::uint8_t* buffer, std::size_t length) const {
        if (length > MAX_NAME) return 0;
        const Key k = key(buffer, length);
        // The probe wraps from slot 255 to slot 0. It ends at a match or a free slot, and free
        // slots must exist: the larger table, the tags, has at most 130 rows to enter in 256
        // slots. Growing a table towards 256 rows would lengthen the probes and finally leave
        // absent names without an end.
        for (std::size_t at = slot(k);; at = (at + 1) & MASK) {
            const Slot& s = slots_[at];
            if (s.row == 0) return 0;
            if (s.key == k) return s.row;
        }
    }

private:
    void enter(std::span<const std::string_view> rows, std::uint32_t i) {
        // These checks run while the table is built, which is at the first lookup that needs it.
        for (const char c : rows[i])
            if (ascii::lower(static_cast<std::uint8_t>(c)) != static_cast<std::uint8_t>(c))
                fault("a name table row in upper case");
        if (rows[i].size() > MAX_NAME) fault("a name table row past 16 bytes");
        // Row 113 of the tags stops here, as the search answers 0 for it. If two rows held the
        // same name, just the one the search finds would be entered.
        if (search(rows, rows[i]) != i) return;
        std::array<std::uint8_t, MAX_NAME> bytes{};
        std::memcpy(bytes.data(), rows[i].data(), rows[i].size());
        const Key k = key(bytes.data(), rows[i].size());
        std::size_t at = slot(k);
        while (slots_[at].row != 0) at = (at + 1) & MASK;
        slots_[at] = {k, static_cast<std::uint16_t>(i)};
    }

    // The length takes part in the comparison because cleared bytes are zero: without it "p" and
    // "p" followed by a zero byte would be the same key.
    struct Key {
        std::uint64_t low = 0, high = 0, length = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // Row 0 marks a free slot, which is why the empty row 0 is never entered.
    struct Slot {
        Key key;
        std::uint16_t row = 0;
    };
    // MASK needs SLOTS to be a power of two. The shift in slot() yields eight bits, so a larger
    // SLOTS would need a smaller shift there to have its upper slots used as starting points.
    static constexpr std::size_t SLOTS = 256, MASK = SLOTS - 1;

    // The name's bytes from a buffer of 16 readable bytes, those past the
    // name cleared.
    static Key key(const std::uint8_t* buffer, std::size_t length) {
        Key k;
        std::memcpy(&k.low, buffer, 8);
        std::memcpy(&k.high, buffer + 8, 8);
        // A shift by 64 bits is undefined in C++, so a full word gets its mask by a separate case.
        // For two bytes the mask is 0xFFFF.
        const auto mask = [](std::size_t bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; };
        // Most names are eight bytes or fewer.
        if (length <= 8) {
            // For "TD" the mask keeps two bytes and folding makes them "td"; any leftovers behind
            // them in the buffer are gone before the comparison.
            k.low = ascii::lower8(k.low & mask(length));
            k.high = 0;
        } else {
            // A ten-byte name such as "blockquote" fills the low word with "blockquo" and leaves
            // "te" in the high word, masked to 10 - 8 = 2 bytes.
            k.low = ascii::lower8(k.low);
            k.high = ascii::lower8(k.high & mask(length - 8));
        }
        k.length = length;
        return k;
    }
    static std::size_t slot(const Key& k) {
        // The high word is multiplied before it is mixed in, so that two equal words do not cancel
        // each other. The slot comes from the top eight bits of the product, which the lower bits
        // of the input also reach.
        std::uint64_t h = (k.low ^ (k.high * 0xC2B2AE3D27D4EB4Full) ^ k.length) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 56) & MASK;
    }
    std::array<Slot, SLOTS> slots_{};
};

// The order matters: when two of these hash to the same slot, the earlier one keeps it and the
// later one moves along.
constexpr std::array<std::string_view, 24> COMMON_TAGS = {
    "span", "a",   "p",    "div", "li", "td",     "tr",    "ul", "dt", "dd", "br",   "b",
    "i",    "img", "code", "pre", "em", "strong", "table", "th", "h1", "h2", "font", "tt",
};
constexpr std::array<std::string_view, 12> COMMON_ATTRIBUTES = {
    "style", "href", "class", "id", "src", "alt", "title", "name", "width", "height", "type", "colspan",
};

// The function-local static is built once, at the first call, and C++ makes that initialisation
// safe when several threads arrive together.
[[gnu::always_inline]] inline const NameTable& tag_table() {
    static const NameTable table(TAG_NAMES, COMMON_TAGS);
    return table;
}

[[gnu::always_inline]] inline const NameTable& attr_table() {
    static const NameTable table(ATTR_NAMES, COMMON_ATTRIBUTES);
    return table;
}
}  // namespace

// An empty name and an unlisted name both answer 0, so a caller cannot tell them apart by the
// number.
TagId lookup_tag(std::string_view name) { return name.empty() ? 0 : tag_table().find(name); }

AttrId lookup_attr(std::string_view name) { return name.empty() ? 0 : attr_table().find(name); }

// This form spares the copy that the string view form makes, in return for a buffer with 16
// readable bytes. A length over 16 answers 0 before anything is read.
TagId lookup_tag(const std::uint8_t* buffer, std::size_t length) {
    return length == 0 ? 0 : tag_table().find_padded(buffer, length);
}

AttrId lookup_attr(const std::uint8_t* buffer, std::size_t length) {
    return length == 0 ? 0 : attr_table().find_padded(buffer, length);
}

void NodeArena::out_of_range(std::uint32_t i) { fault("node index " + std::to_string(i) + " is outside the arena"); }

namespace detail {
void payload_pool_full() { fault("a payload pool past 2^32 entries"); }
void node_arena_full() { fault("the node arena is full"); }
void text_node_parent() { fault("a child linked below a text node"); }
}  // namespace detail

// The nodes are pushed in the order of the list, title first and body last, and that order decides
// their indices. Changing it would renumber them. They are not linked to a parent here.
HtmlDocument::HtmlDocument() {
    constexpr std::array<TagId, 8> kinds{tag::TITLE, tag::META, tag::BASE,     tag::LINK,
                                         tag::STYLE, tag::MAP,  tag::FRAMESET, tag::BODY};
    for (TagId t : kinds) {
        DomNode n;
        // The node keeps its tag in one byte; the highest tag number is 130, so the cast loses
        // nothing.
        n.tag = static_cast<std::uint8_t>(t);
        nodes.push(n);
    }
}

// For a text node child_or_length is the number of units, while for an element it is the first
// child; the kind must therefore be checked before the field is read. The span points into the
// pool, so do not hold it across an append.
std::span<const std::uint8_t> HtmlDocument::text8(std::uint32_t node) const {
    const DomNode& n = nodes[node];
    if (n.kind != NodeKind::Text8) return {};
    return std::span(text8_pool).subspan(n.data_offset, n.child_or_length);
}

// Offset and length count 32-bit entries here, not bytes.
std::span<const std::uint32_t> HtmlDocument::text32(std::uint32_t node) const {
    const DomNode& n = nodes[node];
    if (n.kind != NodeKind::Text32) return {};
    return std::span(text32_pool).subspan(n.data_offset, n.child_or_length);
}

std::string_view HtmlDocument::bytes(ByteRange r) const {
    // The offset is tested first so that the subtraction cannot wrap. In a pool of 10 bytes,
    // offset 8 with length 5 faults because 5 is more than 2, while an empty range at offset 10
    // passes.
    if (r.offset > byte_pool.size() || r.length > byte_pool.size() - r.offset) fault("byte range outside the pool");
    return {reinterpret_cast<const char*>(byte_pool.data()) + r.offset, r.length};
}

// Small counts live in the node itself. The value LONG_ATTRIBUTE_LIST in the node means that the
// real count is in long_attribute_counts, so a count equal to that value must go to the map as
// well.
void HtmlDocument::set_attribute_count(std::uint32_t node, std::uint32_t count) {
    DomNode& n = nodes[node];
    if (n.kind != NodeKind::Element) fault("attributes on a text node");
    if (count < LONG_ATTRIBUTE_LIST) {
        // A list that shrinks back below the limit drops its map entry, so no outdated count stays
        // behind.
        if (n.short_attribute_count == LONG_ATTRIBUTE_LIST) long_attribute_counts.erase(node);
        n.short_attribute_count = static_cast<std::uint16_t>(count);
        return;
    }
    n.short_attribute_count = LONG_ATTRIBUTE_LIST;
    long_attribute_counts[node] = count;
}

// Siblings are chained forward by next_sibling, and back names the previous sibling, except that
// the first child's back names the last child. That makes appending constant in time. Adding C
// below a parent with A and B finds B through A.back, then sets C.back to B, B.next_sibling to C
// and A.back to C. The node must not be linked elsewhere, as its old links are simply overwritten.
void link_last(HtmlDocument& doc, std::uint32_t parent, std::uint32_t node) {
    DomNode& n = doc.nodes[node];
    n.parent = parent;
    n.next_sibling = NONE;
    n.back = NONE;
    if (parent == NONE) return;
    DomNode& p = doc.nodes[parent];
    // A text node's child_or_length is a length, and following it as a child index would damage an
    // unrelated node.
    if (p.kind != NodeKind::Element) detail::text_node_parent();
    const std::uint32_t first = p.child_or_length;
    if (first == NONE) {
        p.child_or_length = node;
        // An only child is both first and last, so its back is itself.
        n.back = node;
        return;
    }
    const std::uint32_t last = doc.nodes[first].back;
    n.back = last;
    doc.nodes[last].next_sibling = node;
    doc.nodes[first].back = node;
}

// The node leaves its parent with its own children still attached, and can then be given to
// link_last. The relinks count rises even when the node had no parent.
void unlink(HtmlDocument& doc, std::uint32_t node) {
    ++doc.relinks;
    DomNode& n = doc.nodes[node];
    // A node without a parent has no siblings.
    if (n.parent != NONE) {
        DomNode& p = doc.nodes[n.parent];
        const std::uint32_t first = p.child_or_length;
        const std::uint32_t last = doc.nodes[first].back;
        // The first child's back is the last child, not a predecessor, so it has to be turned into
        // NONE here.
        const std::uint32_t prev = node == first ? NONE : n.back;
        const std::uint32_t next = n.next_sibling;
        if (prev == NONE) {
            p.child_or_length = next;
        } else {
            doc.nodes[prev].next_sibling = next;
        }
        if (next != NONE) {
            // A new first child takes the last child as its back.
            doc.nodes[next].back = prev == NONE ? last : prev;
        } else if (prev != NONE) {
            // The last child was removed, so the first child must name the new last one. With A
            // and B, removing B sets A.back to A.
            doc.nodes[first].back = prev;
        }
    }
    n.parent = n.back = n.next_sibling = NONE;
}

std::uint32_t append_text32_node(HtmlDocument& doc, std::uint32_t parent, std::span<const std::uint32_t> chars) {
    DomNode n;
    n.kind = NodeKind::Text32;
    // The position is taken before the insert, while the pool's end is still where the new text
    // will start.
    n.data_offset = pool_position(doc.text32_pool, chars.size());
    n.child_or_length = static_cast<std::uint32_t>(chars.size());
    doc.text32_pool.insert(doc.text32_pool.end(), chars.begin(), chars.end());
    return new_last_child(doc, n, parent);
}

std::uint32_t append_child(HtmlDocument& doc, std::uint32_t parent, const NodeData& data) {
    // The parent is read just for the arena's index check, so a bad index is caught before any
    // payload is added.
    if (parent != NONE) (void)doc.nodes[parent];
    if (const auto* t8 = std::get_if<Text8Data>(&data)) return append_text8_node(doc, parent, t8->chars);
    if (const auto* t32 = std::get_if<Text32Data>(&data)) return append_text32_node(doc, parent, t32->chars);
    const auto& e = std::get<ElementData>(data);
    const std::uint32_t i = append_element(doc, parent, e.tag);
    for (const auto& a : e.attributes) {
        // A listed attribute is known by its number, so its name is not stored; a name's bytes are
        // kept when the number is 0.
        const std::uint32_t k = add_attribute(doc, i, a.id, a.id == 0 ? a.name : std::string_view{});
        append_attribute_value(doc, i, k,
                               std::span(reinterpret_cast<const std::uint8_t*>(a.value.data()), a.value.size()));
    }
    return i;
}

namespace {

// Moves a payload to the end of its pool, so that it can grow in place.
template <class T, class Offset>
void to_pool_end(PodVector<T>& pool, Offset& offset, Offset length) {
    // A payload already at the end stays put. Otherwise it is copied and the old entries remain
    // unused: in a pool of 20, three entries at offset 5 are copied to 20 to 22 and the offset
    // becomes 20. Leaving the old entries in place keeps other nodes that share them intact.
    if (offset + length == pool.size()) return;
    const std::uint64_t start = pool.size();
    pool.reserve(pool.size() + length);
    for (std::uint64_t k = 0; k < length; ++k) pool.push_back(pool[offset + k]);
    offset = static_cast<Offset>(start);
}

}  // namespace

void append_text(HtmlDocument& doc, std::uint32_t node, std::span<const std::uint8_t> chars) {
    DomNode& n = doc.nodes[node];
    if (n.kind != NodeKind::Text8) return;
    // The old length is counted along with the new text, because the next step may copy the old
    // text to the end first.
    pool_position(doc.text8_pool, std::uint64_t{n.child_or_length} + chars.size());
    to_pool_end(doc.text8_pool, n.data_offset, n.child_or_length);
    doc.text8_pool.insert(doc.text8_pool.end(), chars.begin(), chars.end());
    n.child_or_length += static_cast<std::uint32_t>(chars.size());
}

void append_text(HtmlDocument& doc, std::uint32_t node, std::span<const std::uint32_t> chars) {
    DomNode& n = doc.nodes[node];
    if (n.kind != NodeKind::Text32) return;
    pool_position(doc.text32_pool, std::uint64_t{n.child_or_length} + chars.size());
    to_pool_end(doc.text32_pool, n.data_offset, n.child_or_length);
    doc.text32_pool.insert(doc.text32_pool.end(), chars.begin(), chars.end());
    n.child_or_length += static_cast<std::uint32_t>(chars.size());
}

// Both nodes then refer to the same records. A value extended through one is seen through the
// other, but an attribute added to one raises that node's count alone. When the other adds its
// own, its records no longer end the pool and are copied first.
void share_attributes(HtmlDocument& doc, std::uint32_t from, std::uint32_t to) {
    if (doc.nodes[from].kind != NodeKind::Element) fault("attributes of a text node");
    doc.nodes[to].data_offset = doc.nodes[from].data_offset;
    doc.set_attribute_count(to, doc.attribute_count(from));
}

// A new element with the same tag and attributes takes the node's place among its siblings, and
// the node becomes its only child. The index of the new element is returned; the given element
// itself is not moved.
std::uint32_t wrap_node(HtmlDocument& doc, std::uint32_t node, std::uint32_t element) {
    const DomNode& e = doc.nodes[element];
    if (e.kind != NodeKind::Element) fault("wrapping in a text node");
    // The copy shares the original's attribute records: an element's
    // attributes are complete once its tag is read, and only then is it copied.
    DomNode copy;
    copy.tag = e.tag;
    const std::uint32_t w = new_node(doc, copy);
    share_attributes(doc, element, w);
    ++doc.relinks;
    // These references are taken after new_node has added to the arena, so they do not depend on
    // nodes staying where they were.
    DomNode& n = doc.nodes[node];
    DomNode& c = doc.nodes[w];
    c.parent = n.parent;
    c.next_sibling = n.next_sibling;
    c.back = NONE;
    if (n.parent != NONE) {
        DomNode& p = doc.nodes[n.parent];
        const std::uint32_t first = p.child_or_length;
        const bool is_first = first == node, is_last = n.next_sibling == NONE;
        // The wrapper inherits the node's back, or names itself when it is the only child. Among
        // A, B and C, wrapping B gives the wrapper A as its back and makes it C's back; wrapping A
        // gives it C as its back; wrapping C makes it A's back.
        c.back = is_first && is_last ? w : n.back;
        if (is_first) {
            p.child_or_length = w;
        } else {
            doc.nodes[n.back].next_sibling = w;
        }
        if (!is_last) {
            doc.nodes[n.next_sibling].back = w;
        } else if (!is_first) {
            doc.nodes[first].back = w;
        }
    }
    // The node's own links change last, since the steps above still read its parent and siblings.
    n.parent = w;
    n.next_sibling = NONE;
    n.back = node;
    c.child_or_length = node;
    return w;
}

namespace {

// Whether `more` bytes fit the byte pool's 32-bit ranges; when not, the
// document is marked and the parse refused once its pass ends.
bool byte_pool_room(HtmlDocument& doc, std::uint64_t more) {
    if (doc.byte_pool.size() + more <= 0xFFFFFFFFull) return true;
    doc.byte_pool_full = true;
    return false;
}

}  // namespace

// Returns the new attribute's index within the element, or NONE for a text node or a full byte
// pool. The value starts empty and is filled by append_attribute_value.
std::uint32_t add_attribute(HtmlDocument& doc, std::uint32_t element, AttrId id, std::string_view name) {
    DomNode& n = doc.nodes[element];
    if (n.kind != NodeKind::Element) return NONE;
    std::uint32_t count = doc.attribute_count(element);
    pool_position(doc.attr_pool, std::uint64_t{count} + 1);
    to_pool_end(doc.attr_pool, n.data_offset, count);
    DomAttribute a;
    a.id = id;
    // Room is tested before the record is pushed, so a refusal leaves the element's count as it
    // was.
    if (!byte_pool_room(doc, id == 0 ? name.size() : 0)) return NONE;
    if (id == 0) {
        a.name.offset = static_cast<std::uint32_t>(doc.byte_pool.size());
        a.name.length = static_cast<std::uint32_t>(name.size());
        doc.byte_pool.insert(doc.byte_pool.end(), name.begin(), name.end());
    }
    // The value's offset is taken after the name has been stored, so the empty value stands at the
    // pool's end and can grow there without a copy.
    a.value.offset = static_cast<std::uint32_t>(doc.byte_pool.size());
    doc.attr_pool.push_back(a);
    doc.set_attribute_count(element, count + 1);
    return count;
}

void append_attribute_value(HtmlDocument& doc, std::uint32_t element, std::uint32_t index,
                            std::span<const std::uint8_t> bytes) {
    DomNode& n = doc.nodes[element];
    if (n.kind != NodeKind::Element || index >= doc.attribute_count(element)) return;
    DomAttribute& a = doc.attr_pool[n.data_offset + index];
    // The length already held is counted too, since the value may have to be copied to the end. On
    // refusal the value keeps what it had.
    if (!byte_pool_room(doc, std::uint64_t{a.value.length} + bytes.size())) return;
    to_pool_end(doc.byte_pool, a.value.offset, a.value.length);
    doc.byte_pool.insert(doc.byte_pool.end(), bytes.begin(), bytes.end());
    a.value.length += static_cast<std::uint32_t>(bytes.size());
}

std::uint32_t add_attribute(HtmlDocument& doc, std::uint32_t element, AttrId id, std::string_view name,
                            std::span<const std::uint8_t> value) {
    DomNode& n = doc.nodes[element];
    // The limit is one below the marker value because the count is raised directly in the node:
    // the highest count admitted here becomes LONG_ATTRIBUTE_LIST - 1, which is still an ordinary
    // count.
    if (id != 0 && n.kind == NodeKind::Element && n.short_attribute_count < LONG_ATTRIBUTE_LIST - 1 &&
        n.data_offset + std::uint64_t{n.short_attribute_count} == doc.attr_pool.size()) {
        // A known name on the element whose records end the pool (every
        // attribute of a tag just read), whose count stays in the node: its
        // record and value are appended where they stand, with the same
        // bounds as the two steps below.
        pool_position(doc.attr_pool, std::uint64_t{n.short_attribute_count} + 1);
        if (!byte_pool_room(doc, 0)) return NONE;
        DomAttribute a;
        a.id = id;
        a.value.offset = static_cast<std::uint32_t>(doc.byte_pool.size());
        doc.attr_pool.push_back(a);
        // When the value does not fit, the attribute stays with an empty value and the document is
        // marked as full.
        if (!value.empty() && byte_pool_room(doc, value.size())) {
            doc.byte_pool.append(value.begin(), value.end());
            doc.attr_pool.back().value.length = static_cast<std::uint32_t>(value.size());
        }
        // The count before the increment is the index of the record just added.
        return n.short_attribute_count++;
    }
    const std::uint32_t index = add_attribute(doc, element, id, name);
    if (index == NONE || value.empty() || !byte_pool_room(doc, value.size())) return index;
    // The record is the attribute pool's last, and its empty value stands at
    // the byte pool's end.
    doc.byte_pool.append(value.begin(), value.end());
    doc.attr_pool.back().value.length = static_cast<std::uint32_t>(value.size());
    return index;
}

// Nothing is saved outside a table, so the outermost table leaves the stack empty. The matching
// pop then finds no entry and resets the context, while a nested table's pop brings back the
// enclosing one.
void push_table_context(HtmlDocument& doc) {
    if (doc.table.mode != TableMode::None) doc.table_stack.push_back(doc.table);
}

void pop_table_context(HtmlDocument& doc) {
    if (doc.table_stack.empty()) {
        doc.table = TableContext{};
        return;
    }
    doc.table = doc.table_stack.back();
    doc.table_stack.pop_back();
}

// The first of several equal attributes wins. An id of 0 matches the first attribute with an
// unlisted name, whatever that name is.
std::optional<std::uint32_t> find_attribute(const HtmlDocument& doc, std::uint32_t element, AttrId id) {
    const auto attrs = doc.attributes(element);
    for (std::size_t k = 0; k < attrs.size(); ++k)
        if (attrs[k].id == id) return static_cast<std::uint32_t>(k);
    return std::nullopt;
}

std::optional<std::uint32_t> find_attribute(const HtmlDocument& doc, std::uint32_t element, std::string_view name) {
    const auto attrs = doc.attributes(element);
    // Most elements have no attributes: the name is then not looked up.
    if (attrs.empty()) return std::nullopt;
    const AttrId id = lookup_attr(name);
    for (std::size_t k = 0; k < attrs.size(); ++k) {
        // A listed name is matched by number, so "HREF" finds href. An unlisted one is compared
        // byte for byte with the stored name, and case counts.
        if (id != 0 ? attrs[k].id == id : attrs[k].id == 0 && doc.bytes(attrs[k].name) == name) {
            return static_cast<std::uint32_t>(k);
        }
    }
    return std::nullopt;
}

// No value means that the attribute is absent; an attribute without a value gives an empty string.
// The result is a copy, so it outlasts later changes to the byte pool.
std::optional<std::string> attribute_value(const HtmlDocument& doc, std::uint32_t element, std::string_view name) {
    const auto k = find_attribute(doc, element, name);
    if (!k) return std::nullopt;
    return std::string(doc.bytes(doc.attributes(element)[*k].value));
}

std::vector<std::uint32_t> child_indices(const HtmlDocument& doc, std::uint32_t node) {
    std::vector<std::uint32_t> out;
    // The size bound ends the walk even if the sibling links should form a loop.
    for (std::uint32_t c = doc.nodes[node].first_child(); c != NONE && out.size() < doc.nodes.size();
         c = doc.nodes[c].next_sibling) {
        out.push_back(c);
    }
    return out;
}

std::uint32_t child_count(const HtmlDocument& doc, std::uint32_t node) {
    std::uint32_t count = 0;
    for (std::uint32_t c = doc.nodes[node].first_child(); c != NONE && count < doc.nodes.size();
         c = doc.nodes[c].next_sibling) {
        ++count;
    }
    return count;
}

// One step of a walk in document order, without recursion or a stack. With A and B below the root
// and A1 below A, repeated calls from the root give A, A1, B and then NONE.
std::uint32_t next_below(const HtmlDocument& doc, std::uint32_t node, std::uint32_t root) {
    if (const std::uint32_t first = doc.nodes[node].first_child(); first != NONE) return first;
    // Without a child, the walk climbs until a node has a next sibling. It stops at the root
    // before looking at the root's own siblings, which lie outside the subtree.
    while (node != root) {
        if (doc.nodes[node].next_sibling != NONE) return doc.nodes[node].next_sibling;
        node = doc.nodes[node].parent;
        if (node == NONE) break;
    }
    return NONE;
}

}  // namespace folivex::html
