// Client-side image maps: areas gathered into the pending map, then stored
// (or an equal stored map reused) with one link record per linked area.
// Map offsets follow the sizes the map table will give the stored maps.
#include <algorithm>

#include "engine/doc/builder/builder.hpp"

namespace folivex::doc::builder {

namespace {
constexpr std::size_t URL_LIMIT = 2048;

// Bytes one map takes: 16, plus 4 per area, plus for each area 20, its href, its fragment and 4
// per coordinate. One rectangle with a 10-byte href and no fragment gives 16 + 4 + 20 + 10 + 16 =
// 66. Text counts at full length, not cut to URL_LIMIT.
std::uint32_t map_size(const std::vector<MapArea>& areas) {
    std::uint64_t n = 16 + 4 * areas.size();
    for (const MapArea& a : areas) n += 20 + a.href.size() + a.fragment.size() + 4 * a.coordinates.size();
    return static_cast<std::uint32_t>(n);
}
}  // namespace

Status_or<void> add_map_area(Builder& b, std::uint16_t shape, std::optional<ByteView> href,
                             std::optional<ByteView> fragment, std::span<const std::uint32_t> c) {
    // An unknown shape or too few coordinates drops the area and still reports success, even with
    // no map pending.
    if (shape > map_shape::POLY) return {};
    const std::size_t n = c.size();
    std::size_t keep = 0;
    switch (shape) {
        case map_shape::RECT:
            if (n < 4) return {};
            keep = 4;
            break;
        case map_shape::CIRCLE:
            if (n < 3) return {};
            keep = std::min<std::size_t>(n, 4);
            break;
        case map_shape::POLY: {
            if (n < 6) return {};
            // An odd last coordinate is dropped, then a last point repeating the first. Nine
            // values ending where they began give m = 8 and keep = 6; with n under 8, fewer than
            // three points would be left.
            const std::size_t m = n & ~std::size_t{1};
            if (c[m - 2] == c[0] && c[m - 1] == c[1]) {
                if (n < 8) return {};
                keep = m - 2;
            } else {
                keep = m;
            }
            break;
        }
        // Other shapes up to POLY are kept without coordinates.
        default:
            break;
    }
    if (!b.pending_map) return std::unexpected(Status::FAIL);
    // An area's link carries the area's number within its map in 16 bits.
    if (b.pending_map->areas.size() >= MAP_AREAS_MAX) {
        b.warnings.add("the areas of an image map past its first 65,536");
        return {};
    }
    MapArea a;
    if (href && !href->empty()) {
        a.href.assign(href->begin(), href->end());
        // A fragment counts only beside a non-empty href, so an area without an href has no link.
        if (fragment && !fragment->empty()) a.fragment.assign(fragment->begin(), fragment->end());
    }
    a.coordinates.assign(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(keep));
    a.shape = shape;
    a.value = -1;
    b.pending_map->areas.push_back(std::move(a));
    return {};
}

Status_or<void> finish_image_map(Builder& b) {
    if (!b.pending_map) return {};
    // Taken and reset before any return, so an empty or failing map is not left pending.
    PendingMap map = std::move(*b.pending_map);
    b.pending_map.reset();
    if (map.areas.empty()) return {};

    std::uint32_t offset = NONE;
    // A reused map adds no link records and leaves next_map_offset alone.
    for (const ImageMap& m : b.image_maps) {
        if (m.areas == map.areas) {
            offset = m.offset;
            break;
        }
    }
    if (offset == NONE) {
        offset = b.next_map_offset;
        ImageMap stored;
        stored.offset = offset;
        for (std::size_t i = 0; i < map.areas.size(); ++i) {
            const MapArea& a = map.areas[i];
            const std::size_t h = std::min(a.href.size(), URL_LIMIT);
            // The href and fragment share URL_LIMIT, href first: 2000 and 100 bytes are interned
            // as 2000 and 48.
            const std::size_t f = std::min(URL_LIMIT - h, a.fragment.size());
            if (h == 0 && f == 0) {
                stored.links.push_back(-1);
                continue;
            }
            // intern_name works through link_build and open_link, so the page's own link state is
            // set aside and put back before the error check.
            const LinkRecord saved = b.link_build;
            const std::uint32_t saved_open = b.open_link;
            b.link_build = LinkRecord{NONE, NONE, NONE, NONE, 0, 0, NONE};
            std::optional<ByteView> frag;
            if (f > 0) frag = ByteView(a.fragment.data(), f);
            const auto s = intern_name(b, ByteView(a.href.data(), h), 1, frag, static_cast<std::uint32_t>(a.value));
            const LinkRecord got = b.link_build;
            b.link_build = saved;
            b.open_link = saved_open;
            if (!s) return std::unexpected(s.error());
            stored.links.push_back(static_cast<std::int32_t>(b.link_stream_size));
            b.link_records.push_back({got.target, got.fragment, got.previous, NONE, offset,
                                      MAP_LINK_END + static_cast<std::uint32_t>(i), NONE});
            // Advanced only after interning, which records the current size as the name's last
            // link.
            b.link_stream_size += 28;
        }
        // Measured before the areas are moved out.
        b.next_map_offset = offset + map_size(map.areas);
        stored.areas = std::move(map.areas);
        b.image_maps.push_back(std::move(stored));
    }
    const std::uint32_t t = b.page_state.map_table;
    // The table number is one-based, with 0 for none; a named map's anchor entry gets the offset,
    // new or reused.
    if (t != 0 && t <= b.anchor_tables.size() && map.named != 0) {
        std::vector<AnchorEntry>& table = b.anchor_tables[t - 1];
        if (map.name_entry < table.size()) table[map.name_entry].value = offset;
    }
    return {};
}

}  // namespace folivex::doc::builder
