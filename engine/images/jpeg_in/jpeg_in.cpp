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

EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget,
                                         const Limits& limits) {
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
    auto made = decoding::make_buffer(budget, (d.x + 7) / 8 * 8, (d.y + 7) / 8 * 8, pixels::FLAG_RGB);
    if (!made) return std::unexpected(made.error());
    pixels::PixelBuffer out = std::move(*made);
    out.image_flags |= pixels::IMAGE_JPEG;

    auto scans =
        d.progressive ? decode_progressive(d, out, budget, limits.visits_per_block) : decode_sequential(d, out);
    if (!scans) return std::unexpected(scans.error());

    if (d.x > pixels::MAX_SIDE || d.y > pixels::MAX_SIDE || d.x > out.stride || d.y > out.rows) {
        return std::unexpected(EngineError(images::Status::TOO_LARGE));
    }
    out.width = d.x;
    out.height = d.y;
    // Grey is copied over whole planes, past the height too.
    finish_rows(out, d.nf, out.width, d.finished_rows, d.nf == 3 ? out.height : out.rows);
    return out;
}

}  // namespace folivex::images::jpeg_in
