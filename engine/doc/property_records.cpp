// Property records and the property directory. A property record holds the
// main entries end to end, then each sub-array area; every area is padded to
// an even length and the header gives each sub-array area's offset.
#include "engine/doc/property_records.hpp"

#include <algorithm>

#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"

namespace folivex::doc {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row must agree with what encode_entry emits for that kind: `width` is the length of a main
// part and `fields` the lengths of its sub-array parts, as with borders, whose main part takes 4
// bytes and whose sub-parts take 8 and 6.
struct KindShape {
    std::uint16_t constant;
    std::uint8_t width;
    std::vector<std::uint8_t> fields;
};

const KindShape& shape_of(std::uint8_t kind) {
    static const KindShape SHAPES[12] = {
        {0x0800, 2, {}},     {0x0400, 4, {}},     {0x0800, 2, {2, 1}},    {0x0400, 2, {4, 4}},
        {0x0800, 2, {1, 2}}, {0x0400, 4, {8, 6}}, {0x0400, 4, {4, 4, 4}}, {0x0400, 4, {4, 4}},
        {0x0800, 2, {4, 4}}, {0x0200, 8, {4, 4}}, {0x0400, 4, {2}},       {0x0200, 6, {6}},
    };
    if (kind >= 12) folivex::fault("a property kind above 11 reached the property records");
    return SHAPES[kind];
}

// Computed once for both property_record and property_record_trace, so the two place every area at
// the same offset. Lengths here are unpadded; the padding shows only in `where` and `data_length`.
struct Layout {
    Bytes head;                        // the payload's first 6 bytes
    Bytes offsets;                     // be16 sub-array offsets
    Bytes main;                        // main entries, unpadded
    std::vector<Bytes> areas;          // sub-array areas, unpadded
    std::vector<std::uint32_t> where;  // each area's offset in the data area
    std::uint32_t data_length = 0;
};

Layout layout_of(const EncodedKind& k) {
    Layout l;
    const std::size_t areas = shape_of(k.kind).fields.size();
    l.head = {0x06, k.kind, 0x00, 0x00};
    // The index of the last main entry, not the count; the test for empty keeps 0 - 1 from
    // wrapping to 0xFFFF.
    bytes::put16(l.head, k.main.empty() ? 0 : static_cast<std::uint32_t>(k.main.size() - 1));
    for (const auto& m : k.main) l.main.insert(l.main.end(), m.begin(), m.end());
    // Offsets count from the start of the data area, not of the payload. Three colour pairs give 6
    // main bytes; a 2-byte first area then sits at 6, a 1-byte second area at 8, and `data_length`
    // ends at 10 after padding.
    std::uint32_t at = static_cast<std::uint32_t>(l.main.size() + l.main.size() % 2);
    for (std::size_t i = 0; i < areas; ++i) {
        Bytes area;
        // An area without parts still gets its offset, because the header holds one for each field
        // of the shape; it takes no space, so the next area starts at the same place.
        if (i < k.sub.size())
            for (const auto& part : k.sub[i]) area.insert(area.end(), part.begin(), part.end());
        l.where.push_back(at);
        bytes::put16(l.offsets, at);
        at += static_cast<std::uint32_t>(area.size() + area.size() % 2);
        l.areas.push_back(std::move(area));
    }
    l.data_length = at;
    return l;
}

}  // namespace

Bytes property_record(const EncodedKind& k) {
    const Layout l = layout_of(k);
    Bytes p = l.head;
    p.insert(p.end(), l.offsets.begin(), l.offsets.end());
    const std::size_t data = p.size();
    // The zero fill supplies the pad bytes, so the copies below need only the unpadded areas.
    p.resize(data + l.data_length, 0);
    std::copy(l.main.begin(), l.main.end(), p.begin() + static_cast<std::ptrdiff_t>(data));
    for (std::size_t i = 0; i < l.areas.size(); ++i)
        std::copy(l.areas[i].begin(), l.areas[i].end(), p.begin() + static_cast<std::ptrdiff_t>(data + l.where[i]));
    return write::framing::frame_record(write::framing::RecordKind::Properties, p);
}

std::vector<write::store::RecordPiece> property_record_trace(const EncodedKind& k) {
    using P = write::store::RecordPiece;
    const Layout l = layout_of(k);
    // Record offsets here include 4 leading bytes before the 6-byte head, hence 10.
    const std::uint32_t data = 10 + static_cast<std::uint32_t>(l.offsets.size());
    const std::uint32_t length = data + l.data_length;
    std::vector<P> t;
    t.push_back(P::CreateOpen{length, 0});
    t.push_back(P::Fill{0, 4, 0});
    write::store::push_write_piece(t, 4, l.head);
    // Kinds without sub-arrays, such as fonts and colours, have no offsets to write.
    if (!l.offsets.empty()) write::store::push_write_piece(t, 10, l.offsets);
    write::store::push_write_piece(t, data, l.main);
    for (std::size_t i = 0; i < l.areas.size(); ++i)
        if (!l.areas[i].empty()) write::store::push_write_piece(t, data + l.where[i], l.areas[i]);
    t.push_back(P::Seal{length, 0, static_cast<std::uint8_t>(write::framing::RecordKind::Properties)});
    t.push_back(P::Close{0});
    return t;
}

Bytes property_directory_record(std::vector<DirectoryEntry> entries) {
    // Entries of equal kind keep the caller's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.kind < b.kind; });
    Bytes p{0x04, 0x00, static_cast<std::uint8_t>(entries.size()), 0x08};
    for (const DirectoryEntry& e : entries) {
        const KindShape& s = shape_of(e.kind);
        p.push_back(e.kind);
        p.push_back(static_cast<std::uint8_t>(s.fields.size()));
        bytes::put16(p, s.constant);
        bytes::put16(p, e.first);
        bytes::put16(p, e.count);
        p.push_back(s.width);
        p.insert(p.end(), s.fields.begin(), s.fields.end());
        // Nine fixed bytes plus the field widths: an even number of fields leaves an odd length,
        // so two fields make 11 bytes, padded to 12.
        if (s.fields.size() % 2 == 0) p.push_back(0);
    }
    return write::framing::frame_record(write::framing::RecordKind::PropertyDirectory, p);
}

}  // namespace folivex::doc
