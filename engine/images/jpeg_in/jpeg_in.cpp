// The JPEG reader's entry: the start of the file, the first marker parse,
// the output buffer, the scans and the colour conversion.
#include "engine/images/jpeg_in/jpeg_in.hpp"

#include <algorithm>
#include <memory>

#include "engine/images/jpeg_in/decoder.hpp"
#include "engine/images/pixel_budget.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::jpeg_in {

using engine::EngineError;
using engine::EngineResult;

namespace {

// Where marker parsing starts: after the application segment that must
// open the file, or after a comment and the application segment after it.
bool find_start(std::span<const std::uint8_t> b, std::size_t& start) {
    if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return false;
    if (b[3] >= 0xE0 && b[3] <= 0xEF) {
        start = 4 + *bytes::be16_at(b, 4);
        return true;
    }
    if (b[3] != 0xFE) return false;
    const std::size_t q = 4 + std::size_t{*bytes::be16_at(b, 4)};
    if (q + 4 > b.size() || b[q] != 0xFF || b[q + 1] < 0xE0 || b[q + 1] > 0xEF) return false;
    start = q + 2 + *bytes::be16_at(b, q + 2);
    return true;
}

}  // namespace

namespace {

// The output buffer: the frame rounded up to whole blocks, or reduced, its
// layout's pieces. A reduced buffer is charged as the whole one would be.
EngineResult<pixels::PixelBuffer> make_output(const JpegDecoder& d, decoding::PixelBudget& budget) {
    const std::uint32_t width = (d.x + 7) / 8 * 8, height = (d.y + 7) / 8 * 8;
    if (d.shift == 0) return decoding::make_buffer(budget, width, height, pixels::FLAG_RGB);
    if (width > pixels::MAX_SIDE || height > pixels::MAX_SIDE)
        return std::unexpected(EngineError(images::Status::TOO_LARGE));
    if (!budget.charge(std::uint64_t{width} * height)) return std::unexpected(EngineError(images::Status::TOO_LARGE));
    auto made = pixels::PixelBuffer::create(d.layout.cols.pieces(), d.layout.rows.pieces(), pixels::FLAG_RGB);
    if (!made) return std::unexpected(made.error());
    return std::move(*made);
}

std::uint32_t shift_of(std::uint32_t factor) {
    switch (factor) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget,
                                         const Limits& limits, decoding::Reduction* reduction) {
    if (reduction != nullptr) reduction->factor = 1;
    std::size_t start = 0;
    if (!find_start(bytes, start)) return std::unexpected(EngineError(decoding::BAD_IMAGE));
    // The decoder holds the Huffman trees and their lookups: a few tens of
    // kilobytes, kept off the stack.
    auto state = std::make_unique<JpegDecoder>();
    JpegDecoder& d = *state;
    d.data = bytes;
    d.position = start;
    switch (read_markers(d)) {
        case Parse::Scan:
            break;
        case Parse::HuffmanRefused:
            return std::unexpected(huffman_refusal());
        case Parse::Stop:
            // Four components are printers' colours, which only this reader
            // leaves unread: the warning names them rather than damage.
            if (d.four_components)
                return std::unexpected(EngineError::unsupported("images/jpeg_in: frame", "a CMYK JPEG"));
            return std::unexpected(EngineError(decoding::BAD_IMAGE));
        case Parse::End:
            return std::unexpected(
                EngineError::unsupported("images/jpeg_in: markers", "a JPEG that ends before its first scan"));
    }
    compute_maxima(d);
    d.restart_counter = 0;
    if (reduction != nullptr && reduction->choose && d.x > 0 && d.y > 0)
        d.shift = shift_of(reduction->choose(d.x, d.y));
    if (d.shift != 0) d.layout = pixels::reduced_layout(d.x, d.y, 1u << d.shift, reduction->widths);
    if (d.shift == 3) {
        d.projections = make_projections(d.layout);
        for (std::uint32_t c = 0; c < d.layout.cols.cells(); ++c) d.plain_cols.push_back(d.layout.cols.plain(c, 1));
        for (std::uint32_t r = 0; r < d.layout.rows.cells(); ++r) d.plain_rows.push_back(d.layout.rows.plain(r, 1));
    }
    const std::uint32_t chosen_x = d.x, chosen_y = d.y;
    auto made = make_output(d, budget);
    if (!made) return std::unexpected(made.error());
    pixels::PixelBuffer out = std::move(*made);
    out.image_flags |= pixels::IMAGE_JPEG;

    auto scans =
        d.progressive ? decode_progressive(d, out, budget, limits.visits_per_block) : decode_sequential(d, out);
    if (!scans) return std::unexpected(scans.error());

    // A later frame header that changed the size leaves the reduction asked
    // for a size the image does not have: such a file is decoded whole.
    if (d.shift != 0 && (d.x != chosen_x || d.y != chosen_y)) return decode(bytes, budget, limits, nullptr);
    if (d.x > pixels::MAX_SIDE || d.y > pixels::MAX_SIDE || d.out_width() > out.stride || d.out_height() > out.rows) {
        return std::unexpected(EngineError(images::Status::TOO_LARGE));
    }
    out.width = d.out_width();
    out.height = d.out_height();
    if (reduction != nullptr) {
        reduction->factor = 1u << d.shift;
        reduction->width = d.x;
        reduction->height = d.y;
    }
    // Grey is copied over whole planes, past the height too.
    finish_rows(out, d.nf, out.width, d.finished_rows, d.nf == 3 ? out.height : out.rows);
    return out;
}

}  // namespace folivex::images::jpeg_in
