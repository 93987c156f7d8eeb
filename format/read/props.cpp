// Property directory and records: packed entries with side areas of optional
// items, decoded once per document, then resolved into the block and run
// property tables. A bad entry or run is a problem of its own, never of the
// whole cache; only an unreadable directory fails it.
#include "format/read/props.hpp"

#include <memory>

#include "format/read/open_document.hpp"

namespace folivex::read::props {

namespace {

using bytes::Bytes;

// Entry size and side-area item widths of kinds 0 to 8.
struct KindLayout {
    // Packed::e holds four bytes and decode_all copies this many into it, so no entry size may
    // exceed 4.
    std::uint8_t entry_size;
    std::uint8_t areas;
    // Widths past `areas` stay 0 and are not read.
    std::array<std::uint8_t, 3> item_width;
};
// Rows are indexed by kind, so their order is part of the format: row 3 says a margins entry takes
// 2 bytes, plus 4 more for each of its two items that is present.
constexpr std::array<KindLayout, 9> LAYOUTS{{
    {2, 0, {}},
    {4, 0, {}},
    {2, 2, {2, 1, 0}},
    {2, 2, {4, 4, 0}},
    {2, 2, {1, 2, 0}},
    {4, 2, {8, 6, 0}},
    {4, 3, {4, 4, 4}},
    {4, 2, {4, 4, 0}},
    {2, 2, {4, 4, 0}},
}};
// Bits of an entry's first byte: a set bit says the entry has an item in that side area. They
// count as flags just for the areas a kind has; in a font entry, which has none, 0x10 is data.
constexpr std::uint8_t AREA_FLAG[3] = {0x10, 0x20, 0x40};

// The directory lists the entry size first, then one width per area, so kind 2 must give 2, 2, 1.
// `kind` indexes LAYOUTS unchecked and must be at most 8.
bool widths_match(std::uint8_t kind, const std::vector<std::uint8_t>& widths) {
    const KindLayout& l = LAYOUTS[kind];
    if (widths.size() != 1u + l.areas || widths[0] != l.entry_size) return false;
    for (std::size_t a = 0; a < l.areas; ++a)
        if (widths[a + 1] != l.item_width[a]) return false;
    return true;
}

// One entry's bytes and its items (null when absent).
struct Packed {
    // The entry's fixed part, with the area flags already cleared from e[0]; bytes past the entry
    // size stay 0.
    std::array<std::uint8_t, 4> e{};
    // Pointers into the record's own bytes, so a Packed must not outlive the record.
    std::array<const std::uint8_t*, 3> item{};
    // An absent item reads as zeros, which lets most decoders skip the test for presence. `k` is
    // not checked, so a decoder must stay below the item width LAYOUTS gives for its kind.
    std::uint8_t a(std::size_t k) const { return item[0] ? item[0][k] : 0; }
    std::uint8_t b(std::size_t k) const { return item[1] ? item[1][k] : 0; }
    std::uint8_t c(std::size_t k) const { return item[2] ? item[2][k] : 0; }
};

// Joins an index whose low and high bytes are stored apart. With the item holding the high byte
// absent, the index is the low byte alone; low 5 and high 1 give 261.
std::uint16_t word(std::uint8_t low, std::uint8_t high) { return static_cast<std::uint16_t>(low + 256 * high); }

// One specialisation per kind turns the packed bytes into a plain value. Indexes into other kinds
// are kept as numbers here and are checked when a block or run is resolved.
template <class T>
T decode(const Packed& p);

template <>
Font decode(const Packed& p) {
    // Bit 4 of the first byte is split off as a flag of its own: 0x13 gives 3 and flag 1.
    return {static_cast<std::uint8_t>(p.e[0] & ~0x10), static_cast<std::uint8_t>((p.e[0] >> 4) & 1), p.e[1]};
}
template <>
Colour decode(const Packed& p) {
    return {p.e[1], p.e[2], p.e[3]};
}
template <>
ColourPair decode(const Packed& p) {
    // The second index is spread over both items, low byte in the first and high byte in the
    // second; with neither present it is 0, which stands for no colour.
    return {word(p.e[1], p.a(0)), word(p.a(1), p.b(0))};
}
template <>
Margins decode(const Packed& p) {
    // Without the first item, e[1] serves two of the first four values and the other two are 0.
    // With it, e[1] keeps the second place and the item's bytes 1 to 3 fill the rest.
    if (!p.item[0]) return {0, p.e[1], 0, p.e[1], p.b(0), p.b(1), p.b(2), p.b(3)};
    return {p.a(1), p.e[1], p.a(2), p.a(3), p.b(0), p.b(1), p.b(2), p.b(3)};
}
template <>
Paddings decode(const Packed& p) {
    const std::uint8_t p1 = p.e[1];
    // Missing values repeat earlier ones: e[1] = 5 alone gives 5, 5, 5, 5; a first item of 3 gives
    // 5, 3, 5, 3; a second item of 1, 2 gives 5, 3, 1, 2.
    const std::uint8_t p2 = p.item[0] ? p.a(0) : p1;
    if (!p.item[1]) return {p1, p2, p1, p2};
    return {p1, p2, p.b(0), p.b(1)};
}
template <>
BorderEntry decode(const Packed& p) {
    BorderEntry out;
    // Edge 0 lies in the entry itself, except for the high byte of its colour index, which comes
    // from the first item.
    const std::uint16_t first = word(p.e[1], p.a(1));
    out.edges[0] = {first, p.e[2], p.e[3]};
    // Edges 1 to 3 fall back on edge 0, colour apart from width and style, since these come from
    // different items. The second item stores its colours high byte first: edge 1 at bytes 0 and
    // 1, edge 3 at 4 and 5. The first item holds the three widths at bytes 2 to 4 and the three
    // styles at 5 to 7.
    for (std::size_t k = 1; k < 4; ++k) {
        out.edges[k].colour = p.item[1] ? word(p.b(2 * k - 1), p.b(2 * k - 2)) : first;
        out.edges[k].width = p.item[0] ? p.a(1 + k) : p.e[2];
        out.edges[k].style = p.item[0] ? p.a(4 + k) : p.e[3];
    }
    return out;
}
template <>
BlockEntry decode(const Packed& p) {
    BlockEntry out;
    out.alignment = p.e[0];
    out.flags = p.e[1];
    // The four indexes have their high bytes in the second item. The low bytes of the first two
    // are in the entry, those of borders and paddings in the first item, so an entry with no items
    // can still name a pair and margins up to 255.
    out.pair = word(p.e[2], p.b(0));
    out.margins = word(p.e[3], p.b(1));
    out.borders = word(p.a(0), p.b(2));
    out.paddings = word(p.a(1), p.b(3));
    out.extra = {p.a(2), p.a(3)};
    // The third item holds two big-endian words; when it is absent both are 0.
    out.line_spacing = static_cast<std::uint16_t>(p.c(0) << 8 | p.c(1));
    out.first_line_indent = static_cast<std::uint16_t>(p.c(2) << 8 | p.c(3));
    return out;
}
template <>
RunEntry decode(const Packed& p) {
    RunEntry out;
    out.flags1 = p.e[0];
    out.flags2 = p.e[1];
    out.font = word(p.e[2], p.a(0));
    out.pair = word(p.e[3], p.a(1));
    out.margins = word(p.a(2), p.b(0));
    out.borders = word(p.a(3), p.b(1));
    // Unlike the indexes above, this one lies wholly in the second item, high byte first.
    out.paddings = word(p.b(3), p.b(2));
    return out;
}
template <>
CellFormat decode(const Packed& p) {
    return {p.e[0], p.a(0), p.e[1], p.b(0), p.a(1), p.b(1), p.a(2), p.b(2), p.a(3), p.b(3)};
}

// Unpacks `n` entries of kind K. Nothing is bounds-checked here: the caller must have shown that
// `entries` holds n entries and that each area holds one item for every entry flagging it.
template <std::size_t K>
KindEntries decode_all(Bytes entries, std::uint64_t n, const std::array<Bytes, 3>& areas) {
    using T = typename std::variant_alternative_t<K, KindEntries>::value_type;
    const KindLayout& l = LAYOUTS[K];
    std::vector<T> out;
    out.reserve(n);  // the entries' bytes were checked to be present
    // Items lie packed in entry order with no gap for entries lacking one, so an entry's item is
    // found by counting the earlier entries that flagged the same area.
    std::array<std::uint64_t, 3> taken{};
    for (std::uint64_t i = 0; i < n; ++i) {
        Packed p;
        for (std::size_t k = 0; k < l.entry_size; ++k) p.e[k] = entries[i * l.entry_size + k];
        if (l.areas > 0) {
            for (std::size_t a = 0; a < l.areas; ++a) {
                // With width 4 and entries 0 and 2 flagged, their items start at bytes 0 and 4 of
                // the area.
                if (p.e[0] & AREA_FLAG[a]) p.item[a] = areas[a].data() + l.item_width[a] * taken[a]++;
                // The flag is cleared once tested, so that decoders see the value bits alone: a
                // block's first byte 0x12 becomes alignment 2.
                p.e[0] &= static_cast<std::uint8_t>(~AREA_FLAG[a]);
            }
        }
        out.push_back(decode<T>(p));
    }
    return out;
}

// Turns the run-time kind into a template argument: the fold tests every K and decodes for the one
// that matches. It relies on the alternatives of KindEntries standing in the same order as the
// rows of LAYOUTS.
template <std::size_t... K>
KindEntries decode_kind(std::uint8_t kind, Bytes entries, std::uint64_t n, const std::array<Bytes, 3>& areas,
                        std::index_sequence<K...>) {
    KindEntries out;
    ((kind == K ? (out = decode_all<K>(entries, n, areas), 0) : 0), ...);
    return out;
}

template <class T>
void append(std::vector<T>& to, KindEntries&& from) {
    // std::get throws if the variant holds another type, so the kind given to append_entries must
    // be the one the entries were decoded as.
    auto& v = std::get<std::vector<T>>(from);
    to.insert(to.end(), v.begin(), v.end());
}

// Entries go at the end because their position is their number: later lookups use index - 1 into
// these vectors. The default case takes kind 8, parse_property_record having refused anything
// higher.
void append_entries(Kinds& kinds, std::uint8_t kind, KindEntries&& e) {
    switch (static_cast<DirectoryKind>(kind)) {
        case DirectoryKind::Font:
            append(kinds.fonts, std::move(e));
            break;
        case DirectoryKind::Colour:
            append(kinds.colours, std::move(e));
            break;
        case DirectoryKind::ColourPair:
            append(kinds.pairs, std::move(e));
            break;
        case DirectoryKind::Margins:
            append(kinds.margins, std::move(e));
            break;
        case DirectoryKind::Paddings:
            append(kinds.paddings, std::move(e));
            break;
        case DirectoryKind::Borders:
            append(kinds.borders, std::move(e));
            break;
        case DirectoryKind::Block:
            append(kinds.blocks, std::move(e));
            break;
        case DirectoryKind::Run:
            append(kinds.runs, std::move(e));
            break;
        default:
            append(kinds.cell_formats, std::move(e));
            break;
    }
}

// Indexes between kinds count from 1, and 0 means none: index 3 reads colours[2], and an index
// equal to the size is still valid.
Result<std::uint32_t> colour(const PropertyTables& t, std::uint32_t index) {
    if (index == 0) return 0u;
    if (index > t.kinds.colours.size())
        return std::unexpected(FormatError::damaged("kind-1 index past the last colour"));
    const Colour& c = t.kinds.colours[index - 1];
    return colour_word(c.red, c.green, c.blue);
}

// Follows every index of a block entry to its values. The first bad index fails the whole set, and
// the caller then puts a stand-alone default in its place.
Result<PropertySet> resolve_block(const PropertyTables& t, const BlockEntry& e) {
    PropertySet out;
    if (e.alignment > 3) return std::unexpected(FormatError::damaged("kind-6 alignment"));
    auto pair = pair_colours(t, e.pair);
    if (!pair) return std::unexpected(pair.error());
    auto m = margins(t.kinds.margins, e.margins);
    if (!m) return std::unexpected(m.error());
    auto b = borders(t, e.borders);
    if (!b) return std::unexpected(b.error());
    auto p = paddings(t.kinds.paddings, e.paddings);
    if (!p) return std::unexpected(p.error());
    out.text_format = (*pair)[0];
    out.background = (*pair)[1];
    out.borders = *b;
    out.margins = *m;
    out.paddings = *p;
    out.line_spacing = e.line_spacing;
    // The stored word is reinterpreted as signed, so 0xFFF6 is an indent of -10.
    out.first_line_indent = static_cast<std::int16_t>(e.first_line_indent);
    out.flag = e.flags & 1;
    out.alignment = static_cast<Alignment>(e.alignment);  // at most 3: checked above
    out.flags = e.flags;
    out.extra = e.extra;
    return out;
}

Result<RunProperties> resolve_run(const PropertyTables& t, const RunEntry& e) {
    RunProperties out;
    // A run without a font keeps the font defaults of RunProperties.
    if (e.font != 0) {
        if (e.font > t.kinds.fonts.size())
            return std::unexpected(FormatError::damaged("kind-0 index past the last font"));
        const Font& f = t.kinds.fonts[e.font - 1];
        // Checked here and not while decoding, so a bad font costs just the runs that use it.
        if (f.family > 4) return std::unexpected(FormatError::damaged("kind-0 font family"));
        out.font_flag = f.flag;
        out.family = f.family;
        out.size = f.size;
    }
    auto pair = pair_colours(t, e.pair);
    if (!pair) return std::unexpected(pair.error());
    auto m = margins(t.kinds.margins, e.margins);
    if (!m) return std::unexpected(m.error());
    auto b = borders(t, e.borders);
    if (!b) return std::unexpected(b.error());
    auto p = paddings(t.kinds.paddings, e.paddings);
    if (!p) return std::unexpected(p.error());
    const auto bit = [](std::uint8_t v, int n) { return static_cast<std::uint8_t>((v >> n) & 1); };
    // Bits 4 and 5 of flags1 were the area flags and are already cleared; flags2 is the entry's
    // second byte and arrives whole. A flags1 of 5 gives italic and bold.
    out.italic = bit(e.flags1, 0);
    out.underline = bit(e.flags1, 1);
    out.bold = bit(e.flags1, 2);
    out.dotted_underline = bit(e.flags1, 3);
    out.second_italic = bit(e.flags2, 0);
    out.flags2_bit1 = bit(e.flags2, 1);
    out.flags2_bit2 = bit(e.flags2, 2);
    out.strike_out = bit(e.flags2, 3);
    out.subscript = bit(e.flags2, 4);
    out.superscript = bit(e.flags2, 5);
    out.text_colour = (*pair)[0];
    out.background_colour = (*pair)[1];
    out.borders = *b;
    out.margins = *m;
    out.paddings = *p;
    return out;
}

// Reads the directory's entries, which vary in length and must be walked in order. Kinds and
// widths are passed on unjudged; read_property_tables decides which it can use.
Result<std::vector<DirectoryEntry>> parse_directory(Bytes rec) {
    if (rec.size() < 8) return std::unexpected(FormatError::truncated("04 06 directory"));
    if (!is_record(rec, RecordKind::PropertyDirectory))
        return std::unexpected(FormatError::damaged("not a 04 06 record"));
    if (rec[4] != 4 || rec[7] != 8) return std::unexpected(FormatError::damaged("04 06 header"));
    std::vector<DirectoryEntry> out;
    std::uint64_t at = 8;
    // Byte 6 is the number of entries, each starting where the one before it ended.
    for (unsigned i = 0; i < rec[6]; ++i) {
        const auto n = bytes::u8_at(rec, at + 1);
        if (!n) return std::unexpected(FormatError::truncated("04 06 directory"));
        // The count byte leaves out the entry size, hence one width more than it says.
        const std::uint64_t widths = std::uint64_t{*n} + 1;
        // Entries are padded to an even length: two areas give 8 + 3 = 11 bytes, rounded up to 12,
        // and three areas give 12 exactly.
        const std::uint64_t length = (8 + widths + 1) & ~std::uint64_t{1};
        if (!bytes::in_bounds(rec.size(), at, length))
            return std::unexpected(FormatError::truncated("04 06 directory"));
        DirectoryEntry e;
        e.kind = rec[at];
        // The bounds check above covers the whole entry, so these reads cannot come back empty.
        e.word = *bytes::be16_at(rec, at + 2);
        e.first_record = *bytes::be16_at(rec, at + 4);
        e.record_count = *bytes::be16_at(rec, at + 6);
        e.widths.assign(rec.begin() + at + 8, rec.begin() + at + 8 + widths);
        out.push_back(std::move(e));
        at += length;
    }
    return out;
}

}  // namespace

// Besides being a size, this is the number the next record's first entry must carry. A kind past 8
// counts 0.
std::size_t Kinds::count(std::uint8_t kind) const {
    switch (static_cast<DirectoryKind>(kind)) {
        case DirectoryKind::Font:
            return fonts.size();
        case DirectoryKind::Colour:
            return colours.size();
        case DirectoryKind::ColourPair:
            return pairs.size();
        case DirectoryKind::Margins:
            return margins.size();
        case DirectoryKind::Paddings:
            return paddings.size();
        case DirectoryKind::Borders:
            return borders.size();
        case DirectoryKind::Block:
            return blocks.size();
        case DirectoryKind::Run:
            return runs.size();
        case DirectoryKind::CellFormat:
            return cell_formats.size();
        default:
            return 0;
    }
}

// Decodes one record on its own: a 10-byte header, one offset word per side area, the entries, and
// the areas. Whether it continues the previous record is for the caller to check.
Result<PropertyRecord> parse_property_record(Bytes rec) {
    const auto truncated = [] { return std::unexpected(FormatError::truncated("04 01 property record")); };
    // Ten bytes cover the header up to the last-entry word, so the reads at 6 and 8 below can be
    // dereferenced.
    if (rec.size() < 10) return truncated();
    if (!is_record(rec, RecordKind::Properties)) return std::unexpected(FormatError::damaged("not a 04 01 record"));
    if (rec[4] != 6) return std::unexpected(FormatError::damaged("04 01 header length"));
    const std::uint8_t kind = rec[5];
    // Must come before the LAYOUTS lookup, which has nine rows.
    if (kind > 8) return std::unexpected(FormatError::unsupported("04 01 property kind past 8"));
    const std::uint16_t first = *bytes::be16_at(rec, 6);
    const std::uint16_t last = *bytes::be16_at(rec, 8);
    if (last < first) return std::unexpected(FormatError::damaged("04 01 last entry before the first"));

    const KindLayout& l = LAYOUTS[kind];
    // Both ends are included, and the sum is taken in 64 bits: 0 to 65535 gives 65536 entries,
    // which 16 bits would wrap to 0.
    const std::uint64_t n = std::uint64_t{last} - first + 1;
    const std::uint64_t entries_at = 10 + 2 * std::uint64_t{l.areas};
    // A slice that succeeds also proves that the offset words before the entries lie in the
    // record, which the area loop below relies on.
    const auto entries = bytes::slice(rec, entries_at, n * l.entry_size);
    if (!entries) return truncated();
    std::array<std::uint64_t, 3> flagged{};
    // The record does not state how long its areas are; the number of entries flagging an area,
    // times its item width, gives the length to check.
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < l.areas; ++a) flagged[a] += ((*entries)[i * l.entry_size] & AREA_FLAG[a]) != 0;
    std::array<Bytes, 3> areas{};
    for (std::size_t a = 0; a < l.areas; ++a) {
        // Area offsets count from the start of the entries, not of the record.
        const std::uint64_t offset = *bytes::be16_at(rec, 10 + 2 * a);
        const auto area = bytes::slice(rec, entries_at + offset, flagged[a] * l.item_width[a]);
        if (!area) return truncated();
        areas[a] = *area;
    }
    // The decoded entries are plain values, so the result does not depend on the record's bytes
    // staying in memory.
    return PropertyRecord{first, kind, decode_kind(kind, *entries, n, areas, std::make_index_sequence<9>{})};
}

// Two lookups in a row: the pair, then each of its colours, where a 0 again gives 0. Callers take
// element 0 as the text colour and element 1 as the background.
Result<std::array<std::uint32_t, 2>> pair_colours(const PropertyTables& t, std::uint32_t index) {
    if (index == 0) return std::array<std::uint32_t, 2>{};
    if (index > t.kinds.pairs.size()) return std::unexpected(FormatError::damaged("kind-2 index past the last pair"));
    const ColourPair& p = t.kinds.pairs[index - 1];
    auto first = colour(t, p.first);
    if (!first) return std::unexpected(first.error());
    auto second = colour(t, p.second);
    if (!second) return std::unexpected(second.error());
    return std::array<std::uint32_t, 2>{*first, *second};
}

// Margins refer to no other kind, so the bare vector is enough here, where pairs and borders need
// the whole tables.
Result<Margins> margins(const std::vector<Margins>& entries, std::uint32_t index) {
    if (index == 0) return Margins{};
    if (index > entries.size()) return std::unexpected(FormatError::damaged("kind-3 index past the last margins"));
    return entries[index - 1];
}

// Each edge looks up its own colour, and one bad colour index fails all four edges.
Result<Borders> borders(const PropertyTables& t, std::uint32_t index) {
    if (index == 0) return Borders{};
    if (index > t.kinds.borders.size())
        return std::unexpected(FormatError::damaged("kind-5 index past the last borders"));
    Borders out;
    const BorderEntry& e = t.kinds.borders[index - 1];
    for (std::size_t k = 0; k < 4; ++k) {
        auto c = colour(t, e.edges[k].colour);
        if (!c) return std::unexpected(c.error());
        out[k] = {*c, e.edges[k].width, e.edges[k].style};
    }
    return out;
}

Result<Paddings> paddings(const std::vector<Paddings>& entries, std::uint32_t index) {
    if (index == 0) return Paddings{};
    if (index > entries.size()) return std::unexpected(FormatError::damaged("kind-4 index past the last padding"));
    return entries[index - 1];
}

// Works in two passes: the directory's records are gathered by kind, then blocks and runs are
// resolved. The second must wait for the first to end, since a block may refer to a kind the
// directory lists after it.
Result<PropertyTables> read_property_tables(const RecordView& records, std::uint16_t directory_record) {
    PropertyTables t;
    // Record 0 stands for no directory: the tables then hold just the default entry at index 0,
    // and that is no error.
    if (directory_record != 0) {
        const auto rec = records.record(directory_record);
        if (!rec) return std::unexpected(FormatError::damaged("04 06 past the last record"));
        auto dir = parse_directory(*rec);
        if (!dir) return std::unexpected(dir.error());
        t.directory = std::move(*dir);
    }

    std::array<bool, 9> seen{};
    for (const DirectoryEntry& entry : t.directory) {
        const std::uint8_t kind = entry.kind;
        // Kinds past 8 are passed over without a problem being noted.
        if (kind > 8) continue;
        // At this level the number is a record number; at the table level below it is the entry's
        // index, counted from 1.
        const auto problem = [&](std::uint32_t number, FormatError e) {
            t.problems.push_back({PropertyProblem::Level::DirectoryEntry, kind, number, e});
        };
        if (seen[kind]) {
            problem(entry.first_record, FormatError::damaged("04 06 kind listed twice"));
            continue;
        }
        // Set before the widths are checked, so a second listing of a kind is refused even when
        // the first proved unusable.
        seen[kind] = true;
        if (!widths_match(kind, entry.widths)) {
            problem(entry.first_record, FormatError::unsupported("04 06 field widths of a property kind"));
            continue;
        }
        for (std::uint32_t k = 0; k < entry.record_count; ++k) {
            // The sum is 32 bits wide, so a range running past 65535 does not wrap round to the
            // first records.
            const std::uint32_t number = entry.first_record + k;
            const auto rec = records.record(number);
            if (!rec) {
                problem(number, FormatError::damaged("04 01 past the last record"));
                // A failure ends this kind, as in the two cases below: entries already gathered
                // stay, but later records would land at the wrong numbers.
                break;
            }
            auto parsed = parse_property_record(*rec);
            if (!parsed) {
                problem(number, parsed.error());
                break;
            }
            // Records of a kind must continue one another: the first starts at 0, and after one
            // holding entries 0 to 99 the next must start at 100.
            if (parsed->kind != kind || parsed->first != t.kinds.count(kind)) {
                problem(number, FormatError::damaged("04 01 records of the 04 06 out of order"));
                break;
            }
            append_entries(t.kinds, kind, std::move(parsed->entries));
        }
    }

    t.block_properties.reserve(t.kinds.blocks.size() + 1);
    // Index 0 is the default set, so entry i lands at i + 1 and indexes that count from 1 can be
    // used directly.
    t.block_properties.emplace_back();
    for (std::size_t i = 0; i < t.kinds.blocks.size(); ++i) {
        auto set = resolve_block(t, t.kinds.blocks[i]);
        if (!set) {
            t.problems.push_back(
                {PropertyProblem::Level::TableEntry, 6, static_cast<std::uint32_t>(i + 1), set.error()});
            // A failed entry still takes its place in the table, or every later index would point
            // one too low. It gets default values with text_format set to 2.
            set = PropertySet{};
            set->text_format = 2;
        }
        t.block_properties.push_back(*set);
    }
    t.run_properties.reserve(t.kinds.runs.size() + 1);
    t.run_properties.emplace_back();
    for (std::size_t i = 0; i < t.kinds.runs.size(); ++i) {
        auto run = resolve_run(t, t.kinds.runs[i]);
        if (!run) {
            t.problems.push_back(
                {PropertyProblem::Level::TableEntry, 7, static_cast<std::uint32_t>(i + 1), run.error()});
            run = RunProperties{};
            // Decoded fonts give a flag of 0 or 1, so 2 tells a failed run from one that was read.
            run->font_flag = 2;
        }
        t.run_properties.push_back(*run);
    }
    return t;
}

// Goes through the document's cache, so the tables are built on first need and shared afterwards.
// The pointer returned is owned by that cache: the caller must not free it or use it after the
// document is gone.
Result<const PropertyTables*> property_tables(const Document& document) {
    const auto& cell =
        document.caches().property_tables.get_or_init([&]() -> Result<std::shared_ptr<const PropertyTables>> {
            auto tables = read_property_tables(RecordView::of(document), document.header().property_directory);
            if (!tables) return std::unexpected(tables.error());
            return std::make_shared<const PropertyTables>(std::move(*tables));
        });
    if (!cell) return std::unexpected(cell.error());
    return cell->get();
}

}  // namespace folivex::read::props
