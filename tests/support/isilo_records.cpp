// Record writers for tests: plain big-endian byte assembly, no validation, so
// tests can also write records that are wrong on purpose.
#include "tests/support/isilo_records.hpp"

namespace folivex::testsupport {

namespace {

void put16(ByteVec& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void set16(ByteVec& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

ByteVec header(const BitmapSpec& s, bool compressed, std::uint8_t type) {
    ByteVec out;
    put16(out, s.width);
    put16(out, s.height);
    put16(out, row_bytes_of(s));
    std::uint16_t flags = s.flags;
    if (s.depth == 16) flags |= 0x0400;
    if (compressed) flags |= 0x8000;
    put16(out, flags);
    out.push_back(s.depth);
    out.push_back(s.version);
    put16(out, 0);
    out.push_back(s.transparent_index);
    out.push_back(type);
    put16(out, 0);
    if (s.depth == 16)
        out.insert(out.end(), {5, 6, 5, 0, 0, s.transparent_rgb[0], s.transparent_rgb[1], s.transparent_rgb[2]});
    return out;
}

}  // namespace

std::uint16_t row_bytes_of(const BitmapSpec& s) {
    if (s.row_bytes != 0) return s.row_bytes;
    const std::uint32_t bytes = (std::uint32_t{s.width} * s.depth + 7) / 8;
    return static_cast<std::uint16_t>((bytes + 1) & ~1u);
}

ByteVec palm_bitmap(const BitmapSpec& s) {
    ByteVec out = header(s, false, 0);
    ByteVec rows = s.rows;
    rows.resize(std::size_t{row_bytes_of(s)} * s.height);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

ByteVec palm_bitmap_compressed(const BitmapSpec& s, std::uint8_t type, const ByteVec& packed) {
    ByteVec out = header(s, true, type);
    put16(out, static_cast<std::uint32_t>(packed.size() + 2));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

ByteVec tile_record(const std::vector<ByteVec>& family) {
    ByteVec out{0x04, 0x04, 0x00, 0x00};
    for (std::size_t i = 0; i < family.size(); ++i) {
        const std::size_t start = out.size();
        out.insert(out.end(), family[i].begin(), family[i].end());
        if (i + 1 == family.size()) break;
        while ((out.size() - start) % 4) out.push_back(0);
        set16(out, start + 10, static_cast<std::uint32_t>((out.size() - start) / 4));
    }
    return out;
}

ByteVec image_table_record(std::uint16_t first, const std::vector<ImageEntrySpec>& entries, ExtraWord word) {
    ByteVec out{0x04, 0x05, 0x00, 0x00, 6, 0};
    put16(out, first);
    put16(out, static_cast<std::uint32_t>(first + entries.size() - 1));
    ByteVec list, sizes, extras;
    for (const ImageEntrySpec& e : entries) {
        list.insert(list.end(),
                    {e.flags, e.source, static_cast<std::uint8_t>(e.width), static_cast<std::uint8_t>(e.height)});
        put16(list, e.first_record);
        put16(list, e.aux_word);
        if (e.flags & 0x10)
            sizes.insert(sizes.end(),
                         {static_cast<std::uint8_t>(e.width >> 8), static_cast<std::uint8_t>(e.height >> 8),
                          e.tile_width_log2, e.tile_height_log2});
        if (e.flags & 0x20) extras.insert(extras.end(), {e.aux_byte, 0, 0, 0});
    }
    put16(out, static_cast<std::uint32_t>(list.size()));
    const std::size_t extra_start = list.size() + sizes.size();
    put16(out, static_cast<std::uint32_t>(word == ExtraWord::ExtraStart ? extra_start : extra_start + extras.size()));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), sizes.begin(), sizes.end());
    out.insert(out.end(), extras.begin(), extras.end());
    return out;
}

ByteVec property_directory(const std::vector<DirectorySpec>& entries) {
    ByteVec out{0x04, 0x06, 0x00, 0x00, 4, 0, static_cast<std::uint8_t>(entries.size()), 8};
    for (const DirectorySpec& e : entries) {
        out.push_back(e.kind);
        out.push_back(static_cast<std::uint8_t>(e.widths.size() - 1));
        put16(out, e.word);
        put16(out, e.first_record);
        put16(out, e.record_count);
        out.insert(out.end(), e.widths.begin(), e.widths.end());
        if (out.size() % 2) out.push_back(0);
    }
    return out;
}

ByteVec kind_widths(std::uint8_t kind) {
    switch (kind) {
        case 0:
            return {2};
        case 1:
            return {4};
        case 2:
            return {2, 2, 1};
        case 3:
            return {2, 4, 4};
        case 4:
            return {2, 1, 2};
        case 5:
            return {4, 8, 6};
        case 6:
            return {4, 4, 4, 4};
        case 7:
            return {4, 4, 4};
        case 8:
            return {2, 4, 4};
        case 9:
            return {8, 4, 4};
        case 11:
            return {6, 6};
        default:
            return {0};
    }
}

ByteVec property_record(std::uint8_t kind, std::uint16_t first, const std::vector<PropertyEntrySpec>& entries) {
    const std::size_t areas = kind_widths(kind).size() - 1;
    ByteVec out{0x04, 0x01, 0x00, 0x00, 6, kind};
    put16(out, first);
    put16(out, static_cast<std::uint32_t>(first + entries.size() - 1));
    ByteVec body;
    std::array<ByteVec, 3> area{};
    constexpr std::uint8_t flag[3] = {0x10, 0x20, 0x40};
    for (const PropertyEntrySpec& e : entries) {
        ByteVec bytes = e.bytes;
        for (std::size_t a = 0; a < 3; ++a) {
            if (!e.items[a]) continue;
            bytes[0] |= flag[a];
            area[a].insert(area[a].end(), e.items[a]->begin(), e.items[a]->end());
        }
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    std::size_t offset = body.size();
    for (std::size_t a = 0; a < areas; ++a) {
        put16(out, static_cast<std::uint32_t>(offset));
        offset += area[a].size();
    }
    out.insert(out.end(), body.begin(), body.end());
    for (std::size_t a = 0; a < areas; ++a) out.insert(out.end(), area[a].begin(), area[a].end());
    return out;
}

ByteVec class_record(std::uint16_t first, const std::vector<ByteVec>& entries) {
    ByteVec out{0x04, 0x08, 0x00, 0x00, 6, 0};
    put16(out, first);
    put16(out, static_cast<std::uint32_t>(first + entries.size()));
    std::size_t offset = 0;
    put16(out, 0);
    for (const ByteVec& e : entries) put16(out, static_cast<std::uint32_t>(offset += e.size()));
    for (const ByteVec& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

ByteVec class_header_record() { return {0x04, 0x07, 0x00, 0x00, 6, 0, 0, 0, 0, 0}; }

ByteVec instance_record(std::uint16_t first, const std::vector<InstanceSpec>& instances) {
    ByteVec out{0x04, 0x05, 0x00, 0x00, 6, 1};
    put16(out, first);
    put16(out, static_cast<std::uint32_t>(first + instances.size() - 1));
    ByteVec list, ext;
    for (const InstanceSpec& i : instances) {
        list.push_back(static_cast<std::uint8_t>(i.flags | (i.extension ? 0x10 : 0)));
        list.push_back(static_cast<std::uint8_t>(i.table_class));
        put16(list, i.layout_record);
        put16(list, i.layout_offset);
        if (i.extension) {
            ext.push_back(static_cast<std::uint8_t>((*i.extension)[0]));
            ext.push_back(static_cast<std::uint8_t>(i.table_class >> 8));
            put16(ext, (*i.extension)[1]);
            put16(ext, (*i.extension)[2]);
        }
    }
    put16(out, static_cast<std::uint32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), ext.begin(), ext.end());
    return out;
}

}  // namespace folivex::testsupport
