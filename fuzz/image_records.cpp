// libFuzzer target: the image-record writer and the image table. The input
// chooses how images are written (depth, tone curve, dithering, compression)
// and either a few images of up to 256 x 256 laid out as the loader lays
// them out, or a raw loaded-image area. What the
// writer answers must replay into a store with the same bytes, and a
// document of its records must decode every image at its size.
#include "engine/images/image_records.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/read/image.hpp"
#include "format/read/open_document.hpp"
#include "format/write/store.hpp"
#include "platform/base/bytes.hpp"
#include "tests/support/isilo_records.hpp"
#include "tests/support/palmdb.hpp"

namespace {

using namespace folivex;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
    if (!condition) std::abort();
}

// Input bytes taken in order; zeros past the end.
struct Input {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

// Up to four images, their samples drawn from the rest of the input. One-plane
// images (the loader makes none) are refused at depths 8 and 16: they cannot
// be packed or dithered there.
images::image_refs::LoadedImages images_from(Input& in, bool& one_plane) {
    images::image_refs::LoadedImages area;
    const unsigned count = 1 + in.byte() % 4;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t width = 1 + in.byte(), height = 1 + in.byte();
        const std::uint32_t planes = (in.byte() & 1) != 0 ? 3 : 1;
        one_plane = one_plane || planes == 1;
        const std::uint8_t flags = in.byte() & 0x0C;
        const std::uint32_t samples = width * height * planes;
        Bytes& b = area.bytes;
        bytes::put32_le(b, i);
        bytes::put32_le(b, 1);
        bytes::put32_le(b, samples + 24);
        b.insert(b.end(), {in.byte(), 0, 0, 0});
        bytes::put32_le(b, 0);
        bytes::put32_le(b, width);
        bytes::put32_le(b, height);
        bytes::put32_le(b, planes);
        bytes::put32_le(b, flags);
        bytes::put32_le(b, std::uint32_t{in.byte()} << 16 | std::uint32_t{in.byte()} << 8 | in.byte());
        const std::size_t start = in.at;
        for (std::uint32_t s = 0; s < samples; ++s)
            b.push_back(start < in.size ? in.data[start + s % (in.size - start)] : 0);
        ++area.count;
    }
    area.write_offset = area.bytes.size();
    return area;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    constexpr std::uint32_t DEPTHS[] = {1, 2, 4, 8, 16};
    const std::uint8_t choice = in.byte();
    const std::uint8_t flags = in.byte();
    const images::image_records::ImageWriting option{.depth = DEPTHS[choice % 5],
                                                     .tone_curve = (flags & 1) != 0,
                                                     .dither = (flags & 2) != 0,
                                                     .compress = (flags & 4) != 0,
                                                     .lossy_level = 0};
    const bool raw = (choice & 0x80) != 0;
    images::image_refs::LoadedImages area;
    bool one_plane = false;
    if (raw) {
        area.count = in.byte() % 8;
        area.bytes.assign(data + in.at, data + size);
        area.write_offset = area.bytes.size();
    } else {
        area = images_from(in, one_plane);
    }

    const std::uint16_t first = 5;
    const auto records = images::image_records::write_image_records(area, option, first);
    if (!records) {
        require(raw ||
                (one_plane && (records.error() == folivex::images::pixels::NOT_RGB || records.error().is_internal())));
        return 0;
    }
    require(records->entries.size() == area.count);

    // The operations make the same records.
    write::store::Store store;
    for (std::uint16_t i = 0; i < first; ++i) require(store.create_record(8).has_value());
    const auto made = store.apply(records->operations);
    require(made.has_value() && made->size() == records->tile_records.size());
    for (std::size_t i = 0; i < made->size(); ++i) {
        require((*made)[i] == first + i);
        require(store.record_bytes((*made)[i]) == records->tile_records[i]);
    }

    // A document of them: 1 and 2 closing, 3 the directory, 4 the table.
    const auto table = images::image_records::write_image_table(records->entries);
    require(table.size() == (records->entries.empty() ? 0u : 1u));
    if (table.empty()) return 0;
    std::vector<Bytes> doc_records{
        testsupport::closing_record(), testsupport::closing_record(),
        testsupport::property_directory(
            {{.kind = 9, .first_record = 4, .record_count = 1, .widths = testsupport::kind_widths(9)}}),
        table[0]};
    doc_records.insert(doc_records.end(), records->tile_records.begin(), records->tile_records.end());
    testsupport::ISiloRecord0 r0;
    r0.property_directory = 3;
    auto doc = read::doc::open_document(testsupport::isilo_database(r0, doc_records).build());
    require(doc.has_value());
    for (std::size_t i = 0; i < records->entries.size(); ++i) {
        if (records->entries[i].width == 0 || records->entries[i].height == 0) continue;  // no pixels to show
        const auto image = read::image::decode_image(**doc, static_cast<std::uint16_t>(i));
        require(image.has_value());
        require(image->width == records->entries[i].width && image->height == records->entries[i].height);
    }
    return 0;
}
