// Image maps and link rows.
//
// An area is coded as a shape byte (| 0x10 with a link, then the link's value
// as be32), for a polygon its point count, then the sign bits of its
// coordinates and each coordinate in one or two bytes. A coordinate's bit 31
// (a percentage, or a negative number) travels only in the sign bits; any
// magnitude past 0x7FFF is written as 0x7FFF.
#include "engine/doc/assembly/map_rows.hpp"

#include <algorithm>

#include "platform/base/bytes.hpp"

namespace folivex::doc::assembly {

namespace {

// Appends the code of one area to what `out` already holds. Only a polygon carries a count; for
// the other shapes all collected coordinates are written and nothing in the bytes says how many.
// Both coordinate loops must run over the same `m`, or signs and magnitudes would no longer pair
// up.
void encode_area(const CollectedArea& a, Bytes& out) {
    out.push_back(static_cast<std::uint8_t>(a.shape | (a.has_link ? 0x10 : 0)));
    if (a.has_link) bytes::put32(out, a.value);
    std::size_t m = a.coordinates.size();
    if (a.shape == builder::map_shape::POLY) {
        // Polygon coordinates come in pairs, so an odd last one is dropped: 7 coordinates give m =
        // 6, three points. The cap 0xFFFE keeps the point count within the 15 bits of the two-byte
        // form.
        m = std::min<std::size_t>(m & ~std::size_t{1}, 0xFFFE);
        // Below 256 coordinates the count is at most 127 and leaves bit 7 clear; from 256 on, bit
        // 7 of the first byte marks a two-byte count. 300 coordinates are 150 points, written
        // 0x80, 0x96.
        if (a.coordinates.size() < 256) {
            out.push_back(static_cast<std::uint8_t>(m / 2));
        } else {
            out.push_back(static_cast<std::uint8_t>(0x80 | (m >> 9)));
            out.push_back(static_cast<std::uint8_t>((m >> 1) & 0xFF));
        }
    }
    // One byte holds the signs of eight coordinates, the first in bit 0. Ten coordinates take two
    // bytes; if only the tenth has bit 31 set, they are 0x00, 0x02.
    for (std::size_t j = 0; j < m; j += 8) {
        std::uint8_t signs = 0;
        for (std::size_t k = j; k < std::min(m, j + 8); ++k)
            if (a.coordinates[k] & builder::COORDINATE_PERCENT)
                signs = static_cast<std::uint8_t>(signs | (1u << (k - j)));
        out.push_back(signs);
    }
    for (std::size_t j = 0; j < m; ++j) {
        std::uint32_t v = a.coordinates[j];
        // Bit 31 is left out of this test, so 0x80000005 is not clamped; the mask on the next line
        // then drops the bit and leaves 5.
        if (v & 0x7FFF8000u) v = 0x7FFF;
        v &= 0xFFFF;
        // Bit 7 of the first byte marks the two-byte form: 300 (0x012C) becomes 0x81, 0x2C, while
        // 127 stays the single byte 0x7F.
        if (v >= 128) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (v >> 8)));
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
}

}  // namespace

// Collects the used maps' identifiers in a pass of their own, since an area of the first map may
// link to a later one and `link_value` needs the complete list. That list is binary-searched, so
// the Builder's maps must be in ascending order of offset.
EngineResult<MapAreas> map_areas(const builder::Builder& b) {
    MapAreas out;
    for (const builder::ImageMap& m : b.image_maps)
        if (m.uses != 0) out.identifiers.push_back(m.offset);
    out.maps.reserve(b.image_maps.size());
    for (const builder::ImageMap& m : b.image_maps) {
        CollectedMap collected;
        collected.identifier = m.offset;
        if (m.uses != 0) {
            std::vector<CollectedArea> areas;
            const std::size_t n = std::min(m.areas.size(), m.links.size());
            areas.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                CollectedArea a;
                if (m.links[i] != -1) {
                    // The link is a byte offset into records of 28 bytes, with -1 for no link:
                    // offset 56 names link record 2. One link that cannot be decoded fails the
                    // whole call.
                    auto v = link_value(b, out.identifiers, static_cast<std::uint32_t>(m.links[i]) / 28);
                    if (!v) return std::unexpected(v.error());
                    a.has_link = true;
                    a.value = v->value;
                }
                a.coordinates = m.areas[i].coordinates;
                a.shape = m.areas[i].shape;
                areas.push_back(std::move(a));
            }
            // A used map without areas still gets an engaged, empty list; `map_table` tells used
            // from unused by the optional alone.
            collected.areas = std::move(areas);
        }
        out.maps.push_back(std::move(collected));
    }
    return out;
}

// Writes the identifiers of the used maps first, then their areas in the same order, so the n-th
// identifier belongs to the n-th length word. The size limit counts unused maps too.
EngineResult<MapTables> map_table(const MapAreas& areas) {
    MapTables out;
    if (areas.maps.empty()) return out;
    if (areas.maps.size() >= 0xFFFF) return std::unexpected(engine::EngineError(TOO_MANY_MAPS));
    for (const CollectedMap& m : areas.maps)
        if (m.areas) bytes::put32_le(out.bytes, m.identifier), ++out.count;
    // Taken before any area is written, so it is exactly 4 bytes per used map; `link_rows` relies
    // on it to find the end of the identifiers.
    out.index_size = static_cast<std::uint32_t>(out.bytes.size());
    Bytes coded;
    for (const CollectedMap& m : areas.maps) {
        if (!m.areas) continue;
        coded.clear();
        // Areas with a shape above 3 are left out. The length word comes from the coded bytes, so
        // it stays right when some are skipped.
        for (const CollectedArea& a : *m.areas)
            if (a.shape <= 3) encode_area(a, coded);
        bytes::put32_le(out.bytes, static_cast<std::uint32_t>(coded.size()));
        out.bytes.insert(out.bytes.end(), coded.begin(), coded.end());
    }
    return out;
}

EngineResult<LinkValue> link_value(const builder::Builder& b, std::span<const std::uint32_t> identifiers,
                                   std::uint32_t index) {
    if (index >= b.link_records.size()) return std::unexpected(engine::EngineError(engine::Status::INTERNAL_CHECK));
    const builder::LinkRecord& r = b.link_records[index];
    LinkValue v;
    if (r.target == builder::NONE) {
        v = {r.fragment, r.start, r.end, r.reserved};
    } else if (r.source_page == builder::NONE) {
        // Here the record's `end` field supplies the kind word as well. For a map fragment it is
        // therefore no text position, and the end is set to one past the start.
        v = {r.end, r.start, r.end, r.reserved};
        if ((r.end & KIND_MASK) == KIND_MAP_FRAGMENT) {
            v.end = r.start + 1;
            auto it = std::lower_bound(identifiers.begin(), identifiers.end(), r.reserved);
            const auto position = static_cast<std::size_t>(it - identifiers.begin());
            // The value is the map's position among the used maps: the third one gives 0x7FF10002.
            // An identifier that is not listed gives 0xFFFFFFFF.
            v.value = it != identifiers.end() && *it == r.reserved && position < 0x10000
                          ? MAP_VALUE_BASE + static_cast<std::uint32_t>(position)
                          : 0xFFFFFFFF;
        }
    } else {
        v = {0, r.start, r.end, r.reserved};
    }
    // Bit 31 of the kind word is ignored. Kinds 2 and 4 end the conversion with an error rather
    // than being skipped.
    switch ((v.kind >> 16) & 0x7FFF) {
        case 2:
        case 4:
            return std::unexpected(engine::EngineError::internal(LINKS_ORIGIN, LINK_KIND_REFUSED));
        case 5:
            if (v.start < v.end) v.value |= 0x40000000;
            break;
        default:
            break;
    }
    return v;
}

EngineResult<std::vector<Row>> link_rows(const builder::Builder& b, const MapTables& maps) {
    std::vector<std::uint32_t> identifiers;
    identifiers.reserve(maps.index_size / 4);
    // Reads the identifiers back from the table's index, so positions found here match the order
    // in which the maps were written.
    for (std::size_t at = 0; at + 4 <= maps.index_size && at + 4 <= maps.bytes.size(); at += 4)
        identifiers.push_back(std::uint32_t{maps.bytes[at]} | std::uint32_t{maps.bytes[at + 1]} << 8 |
                              std::uint32_t{maps.bytes[at + 2]} << 16 | std::uint32_t{maps.bytes[at + 3]} << 24);
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < b.link_records.size(); ++i) {
        auto v = link_value(b, identifiers, i);
        if (!v) return std::unexpected(v.error());
        const std::uint32_t kind = v->kind & KIND_MASK;
        if (kind != 0 && kind != KIND_EXTERNAL && kind != KIND_MAP_FRAGMENT) continue;
        // Map fragments skip both tests, so they keep their row even when their value is
        // 0xFFFFFFFF.
        if (kind != KIND_MAP_FRAGMENT) {
            if (v->start >= v->end) continue;
            // A link to a page that is not in the document, when no page
            // lists such links: its text stays, without a link.
            if (v->value == 0xFFFFFFFF) continue;
        }
        // Compares with the last row written, so skipped links do not affect the order; two rows
        // with the same start are an error.
        if (!rows.empty() && v->start <= rows.back().start)
            return std::unexpected(engine::EngineError::internal(LINKS_ORIGIN, LINK_STARTS_DO_NOT_GROW));
        rows.push_back({v->start, v->end - v->start, v->value});
    }
    return rows;
}

}  // namespace folivex::doc::assembly
