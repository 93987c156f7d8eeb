// Record writers for tests: plain big-endian byte assembly, no validation, so
// tests can also write records that are wrong on purpose.
#include "tests/support/isilo_records.hpp"

#include <algorithm>

#include "format/read/open_document.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::testsupport {

namespace {

// The result is 16 bytes long, or 24 at depth 16, and pixel data must follow it directly. Several
// values have fixed offsets that other code relies on: width and height at 0 and 2, and the
// next-depth word at 10.
ByteVec header(const BitmapSpec& s, bool compressed, std::uint8_t type) {
    ByteVec out;
    bytes::put16(out, s.width);
    bytes::put16(out, s.height);
    bytes::put16(out, row_bytes_of(s));
    std::uint16_t flags = s.flags;
    // This flag and the eight bytes appended at the end both hang on depth 16, so a header never
    // announces the direct-colour block without carrying it.
    if (s.depth == 16) flags |= 0x0400;
    if (compressed) flags |= 0x8000;
    bytes::put16(out, flags);
    out.push_back(s.depth);
    out.push_back(s.version);
    // Next-depth offset: zero ends a family, so a lone bitmap needs no more. tile_record
    // overwrites it when another bitmap follows.
    bytes::put16(out, 0);
    out.push_back(s.transparent_index);
    out.push_back(type);
    bytes::put16(out, 0);
    if (s.depth == 16)
        out.insert(out.end(), {5, 6, 5, 0, 0, s.transparent_rgb[0], s.transparent_rgb[1], s.transparent_rgb[2]});
    return out;
}

}  // namespace

std::uint16_t row_bytes_of(const BitmapSpec& s) {
    if (s.row_bytes != 0) return s.row_bytes;
    // Rounds bits up to whole bytes, then bytes up to an even count. Width 9 at depth 2 is 18
    // bits: (18 + 7) / 8 = 3 bytes, stored as 4. The sum is done in 32 bits because width times
    // depth can exceed 16.
    const std::uint32_t bytes = (std::uint32_t{s.width} * s.depth + 7) / 8;
    return static_cast<std::uint16_t>((bytes + 1) & ~1u);
}

ByteVec palm_bitmap(const BitmapSpec& s) {
    ByteVec out = header(s, false, 0);
    ByteVec rows = s.rows;
    // Makes the data match the header whatever the caller gave: missing bytes become zeros and
    // surplus bytes are cut off.
    rows.resize(std::size_t{row_bytes_of(s)} * s.height);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// The row data comes from `packed` alone; s.rows is not read. The caller must have packed rows of
// row_bytes_of(s) bytes, since that is the count the header states.
ByteVec palm_bitmap_compressed(const BitmapSpec& s, std::uint8_t type, const ByteVec& packed) {
    ByteVec out = header(s, true, type);
    // The size word counts its own two bytes, so five packed bytes are stored as 7.
    bytes::put16(out, static_cast<std::uint32_t>(packed.size() + 2));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// Each group of up to eight bytes becomes a flag byte, highest bit first, followed by just the
// bytes that differ from the row above. With four bytes per row, the rows 1 2 3 4 and 1 9 3 4 pack
// to F0 1 2 3 4 and 40 9.
ByteVec pack_scanline(const ByteVec& rows, std::uint16_t row_bytes) {
    ByteVec out;
    // Testing row_bytes first avoids a division by zero and gives empty output. An incomplete last
    // row is left out by the integer division.
    for (std::size_t row = 0; row_bytes && row < rows.size() / row_bytes; ++row) {
        for (std::size_t group = 0; group < row_bytes; group += 8) {
            // The flag byte is held by index, not by pointer, because the pushes below may
            // reallocate the vector before its bits are set.
            const std::size_t flag_at = out.size();
            out.push_back(0);
            for (std::size_t j = 0; j < 8 && group + j < row_bytes; ++j) {
                const std::size_t at = row * row_bytes + group + j;
                // Row 0 has no row above, so it is stored whole; the test order also keeps at -
                // row_bytes from going below zero.
                if (row == 0 || rows[at] != rows[at - row_bytes]) {
                    out[flag_at] |= static_cast<std::uint8_t>(0x80 >> j);
                    out.push_back(rows[at]);
                }
            }
        }
    }
    return out;
}

ByteVec pack_rle(const ByteVec& rows) {
    ByteVec out;
    // Writes pairs of count and value. Rows are one stream here, so a run may cross a row end. A
    // count starts at 1 and stops at 255 to fit its byte: 300 equal bytes give 255 and then 45.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t n = 1;
        while (i + n < rows.size() && n < 255 && rows[i + n] == rows[i]) ++n;
        out.insert(out.end(), {static_cast<std::uint8_t>(n), rows[i]});
        i += n;
    }
    return out;
}

// Compares and counts whole elements, so two-byte pixels are never split. element_size must not be
// 0, and bytes after the last whole element are dropped. The elements A A B B B pack to 1 A A,
// then 254 B.
ByteVec pack_packbits(const ByteVec& rows, unsigned element_size) {
    const std::size_t count = rows.size() / element_size;
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(rows.begin() + a * element_size, rows.begin() + (a + 1) * element_size,
                          rows.begin() + b * element_size);
    };
    const auto element = [&](ByteVec& out, std::size_t i) {
        out.insert(out.end(), rows.begin() + i * element_size, rows.begin() + (i + 1) * element_size);
    };
    ByteVec out;
    for (std::size_t i = 0; i < count;) {
        std::size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) ++run;
        if (run >= 3) {
            // A control byte above 128 marks a run: 3 repeats give 254 and 128 give 129. Literals
            // use n - 1, from 0 to 127, so the two ranges do not meet.
            out.push_back(static_cast<std::uint8_t>(257 - run));
            element(out, i);
            i += run;
            continue;
        }
        std::size_t n = 0;
        // Extends the literal until three equal elements start, which the next pass writes as a
        // run; a mere pair stays inside. The first element always gets in, because three equal
        // ones at i would have been taken as a run above. So n is at least 1, n - 1 cannot wrap
        // and the loop moves on.
        while (i + n < count && n < 128 && !(i + n + 2 < count && same(i + n, i + n + 1) && same(i + n, i + n + 2)))
            ++n;
        out.push_back(static_cast<std::uint8_t>(n - 1));
        for (std::size_t k = 0; k < n; ++k) element(out, i + k);
        i += n;
    }
    return out;
}

// Every bitmap but the last must have its full header, since the word at its offset 10 is patched.
ByteVec tile_record(const std::vector<ByteVec>& family) {
    ByteVec out{0x04, 0x04, 0x00, 0x00};
    for (std::size_t i = 0; i < family.size(); ++i) {
        const std::size_t start = out.size();
        out.insert(out.end(), family[i].begin(), family[i].end());
        // The last bitmap gets no padding and keeps its next-depth word of zero, which ends the
        // chain.
        if (i + 1 == family.size()) break;
        while ((out.size() - start) % 4) out.push_back(0);
        // The distance is counted in 4-byte units from this bitmap's own start, hence the padding
        // first. A bitmap of 20 bytes gets 5.
        bytes::put16(out, start + 10, static_cast<std::uint32_t>((out.size() - start) / 4));
    }
    return out;
}

// Lays out a 14-byte header, then 8 bytes per entry, then the size items and the extra items.
// Entry flags are written as given, so a caller with a side over 255 must set 0x10 itself or the
// high byte is lost.
ByteVec image_table_record(std::uint16_t first, const std::vector<ImageEntrySpec>& entries, ExtraWord word) {
    ByteVec out{0x04, 0x05, 0x00, 0x00, 6, 0};
    bytes::put16(out, first);
    bytes::put16(out, static_cast<std::uint32_t>(first + entries.size() - 1));
    ByteVec list, sizes, extras;
    for (const ImageEntrySpec& e : entries) {
        list.insert(list.end(),
                    {e.flags, e.source, static_cast<std::uint8_t>(e.width), static_cast<std::uint8_t>(e.height)});
        bytes::put16(list, e.first_record);
        bytes::put16(list, e.aux_word);
        // Only flagged entries take a slot, in entry order, so an item's position depends on how
        // many flagged entries come before it. A width of 300 is split into 44 in the list and 1
        // here.
        if (e.flags & 0x10)
            sizes.insert(sizes.end(),
                         {static_cast<std::uint8_t>(e.width >> 8), static_cast<std::uint8_t>(e.height >> 8),
                          e.tile_width_log2, e.tile_height_log2});
        if (e.flags & 0x20) extras.insert(extras.end(), {e.aux_byte, 0, 0, 0});
    }
    bytes::put16(out, static_cast<std::uint32_t>(list.size()));
    // Both offsets count from the end of the header. Nine entries, one of them with both items,
    // give a list of 72 bytes, extras starting at 76 and a data length of 80.
    const std::size_t extra_start = list.size() + sizes.size();
    bytes::put16(out,
                 static_cast<std::uint32_t>(word == ExtraWord::ExtraStart ? extra_start : extra_start + extras.size()));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), sizes.begin(), sizes.end());
    out.insert(out.end(), extras.begin(), extras.end());
    return out;
}

ByteVec property_directory(const std::vector<DirectorySpec>& entries) {
    ByteVec out{0x04, 0x06, 0x00, 0x00, 4, 0, static_cast<std::uint8_t>(entries.size()), 8};
    for (const DirectorySpec& e : entries) {
        out.push_back(e.kind);
        // Counts the side areas: the first width belongs to the entry itself. `widths` must
        // therefore hold at least one value.
        out.push_back(static_cast<std::uint8_t>(e.widths.size() - 1));
        bytes::put16(out, e.word);
        bytes::put16(out, e.first_record);
        bytes::put16(out, e.record_count);
        out.insert(out.end(), e.widths.begin(), e.widths.end());
        // Keeps the next row on an even offset. The fixed part is 8 bytes, so three widths make 11
        // and need one zero.
        if (out.size() % 2) out.push_back(0);
    }
    return out;
}

// The first width is that of an entry, the others those of its side-area items. property_record
// derives its number of areas from this list, so a change here also changes the record header.
// Kinds without a case get no areas.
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

// Entries come first, then each area's items back to back in entry order. An entry needs at least
// one byte if it has items, and should have items only for areas its kind lists, as no others are
// written.
ByteVec property_record(std::uint8_t kind, std::uint16_t first, const std::vector<PropertyEntrySpec>& entries) {
    const std::size_t areas = kind_widths(kind).size() - 1;
    ByteVec out{0x04, 0x01, 0x00, 0x00, 6, kind};
    bytes::put16(out, first);
    bytes::put16(out, static_cast<std::uint32_t>(first + entries.size() - 1));
    ByteVec body;
    std::array<ByteVec, 3> area{};
    constexpr std::uint8_t flag[3] = {0x10, 0x20, 0x40};
    for (const PropertyEntrySpec& e : entries) {
        ByteVec bytes = e.bytes;
        for (std::size_t a = 0; a < 3; ++a) {
            if (!e.items[a]) continue;
            // Added to the bits already in the first byte: 1 with items in the first and third
            // areas becomes 0x51.
            bytes[0] |= flag[a];
            area[a].insert(area[a].end(), e.items[a]->begin(), e.items[a]->end());
        }
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    std::size_t offset = body.size();
    for (std::size_t a = 0; a < areas; ++a) {
        // Offsets count from the first entry byte. An empty area still gets its word, equal to the
        // next area's start. With 4 bytes of entries and a 1-byte first area, the words are 4 and
        // 5.
        bytes::put16(out, static_cast<std::uint32_t>(offset));
        offset += area[a].size();
    }
    out.insert(out.end(), body.begin(), body.end());
    for (std::size_t a = 0; a < areas; ++a) out.insert(out.end(), area[a].begin(), area[a].end());
    return out;
}

ByteVec class_record(std::uint16_t first, const std::vector<ByteVec>& entries) {
    ByteVec out{0x04, 0x08, 0x00, 0x00, 6, 0};
    bytes::put16(out, first);
    // The end number is exclusive here, while the property, image and instance records store the
    // last number itself.
    bytes::put16(out, static_cast<std::uint32_t>(first + entries.size()));
    std::size_t offset = 0;
    bytes::put16(out, 0);
    // One offset more than there are entries, so each entry's length is the gap to the next
    // offset. Two entries of 2 bytes give 0, 2, 4.
    for (const ByteVec& e : entries) bytes::put16(out, static_cast<std::uint32_t>(offset += e.size()));
    for (const ByteVec& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

ByteVec class_header_record() { return {0x04, 0x07, 0x00, 0x00, 6, 0, 0, 0, 0, 0}; }

ByteVec instance_record(std::uint16_t first, const std::vector<InstanceSpec>& instances) {
    ByteVec out{0x04, 0x05, 0x00, 0x00, 6, 1};
    bytes::put16(out, first);
    bytes::put16(out, static_cast<std::uint32_t>(first + instances.size() - 1));
    ByteVec list, ext;
    for (const InstanceSpec& i : instances) {
        // The list holds only the low byte of the class. The high byte goes into the extension, so
        // a class above 255 needs one.
        list.push_back(static_cast<std::uint8_t>(i.flags | (i.extension ? 0x10 : 0)));
        list.push_back(static_cast<std::uint8_t>(i.table_class));
        bytes::put16(list, i.layout_record);
        bytes::put16(list, i.layout_offset);
        if (i.extension) {
            ext.push_back(static_cast<std::uint8_t>((*i.extension)[0]));
            ext.push_back(static_cast<std::uint8_t>(i.table_class >> 8));
            bytes::put16(ext, (*i.extension)[1]);
            bytes::put16(ext, (*i.extension)[2]);
        }
    }
    // The length of the 6-byte list entries is also where the extensions start.
    bytes::put16(out, static_cast<std::uint32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), ext.begin(), ext.end());
    return out;
}

namespace {

// Rows of a small gradient with a flat band, so the packers find runs.
ByteVec pattern(std::size_t size, std::uint8_t seed) {
    ByteVec rows(size);
    // Three bytes of every seven equal the seed, just enough for a PackBits run of one-byte
    // elements; the others climb by 13 and become literals. Seed 1 gives 1 1 1 40 53 66 79 and
    // then 1 again.
    for (std::size_t i = 0; i < size; ++i) rows[i] = i % 7 < 3 ? seed : static_cast<std::uint8_t>(seed + i * 13);
    return rows;
}

ByteVec compressed(BitmapSpec spec, std::uint8_t type) {
    const ByteVec rows = pattern(std::size_t{row_bytes_of(spec)} * spec.height, static_cast<std::uint8_t>(spec.depth));
    spec.rows = rows;
    // Depth 16 packs by two bytes so that a pixel stays whole. Any type other than 0 and 1 is
    // packed as PackBits.
    const ByteVec packed = type == 0   ? pack_scanline(rows, row_bytes_of(spec))
                           : type == 1 ? pack_rle(rows)
                                       : pack_packbits(rows, spec.depth == 16 ? 2 : 1);
    return palm_bitmap_compressed(spec, type, packed);
}

ByteVec uncompressed(BitmapSpec spec) {
    spec.rows = pattern(std::size_t{row_bytes_of(spec)} * spec.height, static_cast<std::uint8_t>(spec.depth * 3));
    return palm_bitmap(spec);
}

}  // namespace

// The order matters: bitmap_seeds picks entries 0 and 4 by index to get a family of depths 1 and
// 16.
std::vector<ByteVec> sample_bitmaps() {
    return {
        uncompressed({.width = 13, .height = 4, .depth = 1}),
        compressed({.width = 9, .height = 5, .depth = 2}, 0),
        compressed({.width = 11, .height = 3, .depth = 4}, 1),
        compressed({.width = 20, .height = 6, .depth = 8, .flags = 0x2000, .transparent_index = 8}, 2),
        compressed({.width = 7, .height = 3, .depth = 16}, 2),
        uncompressed({.width = 5, .height = 2, .depth = 16, .flags = 0x2000, .transparent_rgb = {16, 8, 8}}),
    };
}

ByteVec sample_document() {
    // Records: 1 and 2 closing, 3 the directory, then properties, images,
    // classes and instances in that order.
    std::vector<ByteVec> records{closing_record(), closing_record(), {}};
    std::vector<DirectorySpec> directory;
    // Record numbers start at 1, so this is the number of the record pushed next. It must be
    // called before the push.
    const auto next = [&] { return static_cast<std::uint16_t>(records.size() + 1); };
    const auto run = [&](std::uint8_t kind, std::vector<ByteVec> run) {
        directory.push_back({.kind = kind,
                             .first_record = next(),
                             .record_count = static_cast<std::uint16_t>(run.size()),
                             .widths = kind_widths(kind)});
        for (ByteVec& r : run) records.push_back(std::move(r));
    };
    using Items = std::array<std::optional<ByteVec>, 3>;
    run(0, {property_record(0, 0, {{{0x10, 12}}, {{0x02, 9}}})});
    // Two records for one kind: the second goes on at entry 2, and the directory row covers both
    // with a count of 2.
    run(1, {property_record(1, 0, {{{0, 0, 0, 0}}, {{0, 0xFF, 0x80, 0}}}), property_record(1, 2, {{{0, 1, 2, 3}}})});
    run(2, {property_record(2, 0, {{{0, 1}, Items{ByteVec{0, 2}}}, {{0, 3}}})});
    run(3, {property_record(3, 0, {{{0, 4}}, {{0, 2}, Items{ByteVec{0, 1, 2, 3}, ByteVec{4, 5, 6, 7}}}})});
    run(4, {property_record(4, 0, {{{0, 2}}, {{0, 1}, Items{ByteVec{3}, ByteVec{4, 5}}}})});
    run(5, {property_record(5, 0, {{{0, 1, 1, 1}}, {{0, 2, 1, 2}, Items{ByteVec(8, 1), ByteVec{0, 1, 0, 2, 0, 3}}}})});
    run(6, {property_record(6, 0,
                            {{{1, 1, 1, 1}, Items{ByteVec{1, 1, 0, 0}, std::nullopt, ByteVec{0, 12, 0, 4}}},
                             {{0, 0, 0, 0}},
                             {{3, 0, 2, 2}, Items{ByteVec{2, 2, 0, 0}}}})});
    run(7, {property_record(7, 0,
                            {{{0x05, 0x01, 1, 1}, Items{ByteVec{0, 0, 1, 1}, ByteVec{0, 0, 0, 1}}}, {{0, 0, 2, 2}}})});
    run(8, {property_record(8, 0, {{{1, 2}, Items{ByteVec{1, 2, 3, 4}}}})});

    // Images: the table first, then its tiles.
    const std::uint16_t table = next();
    directory.push_back({.kind = 9, .first_record = table, .record_count = 1, .widths = kind_widths(9)});
    // Holds the table's place, because its entries need the numbers of tile records that do not
    // exist yet.
    records.emplace_back();
    std::vector<ImageEntrySpec> images;
    for (const ByteVec& b : sample_bitmaps()) {
        // Width and height are read back from the bitmap's own header, so the table cannot
        // disagree with the tile.
        images.push_back({.width = static_cast<std::uint16_t>(b[0] << 8 | b[1]),
                          .height = static_cast<std::uint16_t>(b[2] << 8 | b[3]),
                          .first_record = next()});
        records.push_back(tile_record({b}));
    }
    // A family of two depths, a 20 x 10 image in four 16 x 8 tiles, and a
    // lossy image that is refused.
    images.push_back({.width = 6, .height = 2, .first_record = next()});
    records.push_back(tile_record(
        {uncompressed({.width = 6, .height = 2, .depth = 2}), uncompressed({.width = 6, .height = 2, .depth = 8})}));
    // Flags 0x10 and 0x20 make the writer store the tile sizes, as powers of two (16 and 8), and
    // the extra byte.
    images.push_back({.flags = 0x31,
                      .width = 20,
                      .height = 10,
                      .first_record = next(),
                      .tile_width_log2 = 4,
                      .tile_height_log2 = 3,
                      .aux_byte = 1});
    // Tiles follow each other left to right, then down, from first_record on. Those at the edges
    // hold only the remainder: 20 - 16 = 4 wide and 10 - 8 = 2 high.
    for (std::uint16_t h : {8, 2})
        for (std::uint16_t w : {16, 4})
            records.push_back(tile_record({compressed({.width = w, .height = h, .depth = 16}, 1)}));
    images.push_back({.source = 2, .width = 8, .height = 8});
    records[table - 1] = image_table_record(0, images);

    // Classes and instances.
    const auto section = [&](std::vector<ByteVec> run) {
        // Taken before the records are added; afterwards next() would point past the run.
        const std::pair<std::uint16_t, std::uint16_t> at{next(), static_cast<std::uint16_t>(run.size())};
        for (ByteVec& r : run) records.push_back(std::move(r));
        return at;
    };
    ISiloRecord0 r0;
    r0.property_directory = 3;
    r0.section(read::Section::TableClasses) = section(
        {class_header_record(),
         class_record(0, {ByteVec{14, 0x02, 0x11, 1, 2, 1, 0, 2, 0, 2, 0, 2, 0, 4, 0, 0},
                          ByteVec{14, 0x05, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})});
    r0.section(read::Section::RowGroupClasses) = section(
        {class_record(0, {ByteVec{4, 0x04, 2, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1}, ByteVec{4, 0x10, 3, 1, 0, 1, 1, 3}})});
    r0.section(read::Section::PageClasses) = section({class_record(0, {ByteVec{0, 1}, ByteVec{0, 2}})});
    const std::uint16_t instances = next();
    records.push_back(instance_record(
        0,
        {{.flags = 0x01, .table_class = 0, .layout_record = 1, .layout_offset = 0},
         {.flags = 0x02, .table_class = 1, .layout_record = 1, .extension = std::array<std::uint16_t, 3>{1, 0, 0}}}));
    directory.push_back({.kind = 11, .first_record = instances, .record_count = 1, .widths = kind_widths(11)});

    // Filled in last, when all the record numbers are known. Index 2 is record 3, the number given
    // to record 0 above.
    records[2] = property_directory(directory);
    return isilo_database(r0, std::move(records)).build();
}

std::vector<std::pair<std::string, ByteVec>> record_table_seeds() {
    return {{"sample", sample_document()}, {"plain", isilo_database(ISiloRecord0{}).build()}};
}

std::vector<std::pair<std::string, ByteVec>> bitmap_seeds() {
    std::vector<std::pair<std::string, ByteVec>> seeds;
    const auto bitmaps = sample_bitmaps();
    for (std::size_t i = 0; i < bitmaps.size(); ++i) seeds.emplace_back("bitmap-" + std::to_string(i), bitmaps[i]);
    seeds.emplace_back("family", tile_record({bitmaps[0], bitmaps[4]}));
    return seeds;
}

}  // namespace folivex::testsupport
