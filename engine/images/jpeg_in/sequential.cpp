// Sequential JPEG scans: block decoding, MCUs and the scan organisations of
// T.81.
//
// A frame comes as one scan holding every component, or as several scans
// that each hold some of them. A scan of one component is not interleaved:
// it covers that component's own blocks in raster order. A scan of several
// components covers the frame's MCU grid, each MCU holding H x V blocks of
// each of them. Every block lands in the plane of its component's place in
// the frame. Entropy data that goes wrong is not an error: the scan stops
// and the image keeps what was written.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/images/jpeg_in/decoder.hpp"

namespace folivex::images::jpeg_in {

namespace {

// Stores each coefficient at its natural place; the caller clears the block.
struct StoreCoefficients {
    std::int32_t* coef;
    void operator()(std::uint32_t k, std::int32_t value) const { coef[ZIGZAG[k]] = value; }
};

}  // namespace

bool decode_block(JpegDecoder& d, std::uint32_t slot, std::int32_t* coef) {
    std::memset(coef, 0, 64 * sizeof(std::int32_t));
    return read_block<63>(d, slot, StoreCoefficients{coef});
}

bool decode_block_dc(JpegDecoder& d, std::uint32_t slot, std::int32_t* coef) {
    return read_block<0>(d, slot, StoreCoefficients{coef});
}

namespace {

// Places the decoded block at (bx, by) of component `ci`'s own block grid:
// into the plane of the component's place in the frame, at the block's
// position scaled by the component's sampling, widened to match.
void place(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t ci, std::uint32_t bx, std::uint32_t by,
           const std::int32_t* coef) {
    if (ci >= 3) return;
    const Component& c = d.components[ci];
    const Widen widen = widen_for(c.h, c.v, d.hmax, d.vmax, true);
    if (widen == Widen::Drop) return;
    const std::uint32_t n = d.block_side();
    const std::uint64_t x = std::uint64_t{bx} * n * (d.hmax / c.h), y = std::uint64_t{by} * n * (d.vmax / c.v);
    if (d.shift != 0) {
        // x and y count cells of the reduced layout.
        if (x >= d.layout.cols.cells() || y >= d.layout.rows.cells()) return;
        place_reduced(out, ci, d.layout, d.projections, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                      coef, d.quant[c.tq].data(), n, d.hmax / c.h, d.vmax / c.v);
        return;
    }
    if (x >= out.width || y >= out.height) return;
    alignas(16) std::uint8_t block[64];
    idct(coef, d.quant[c.tq].data(), block);
    place_block(out, ci, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), block, widen);
}

// The block of scan slot `slot` (component `ci`) at (bx, by), decoded as
// its placement needs it and placed; false when its entropy data goes
// wrong, leaving it out.
bool decode_and_place(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t slot, std::uint32_t ci, std::uint32_t bx,
                      std::uint32_t by, std::int32_t* coef) {
    if (d.shift == 3) return decode_place_eighth(d, out, slot, ci, bx, by);
    if (!decode_block(d, slot, coef)) return false;
    place(d, out, ci, bx, by, coef);
    return true;
}

// One MCU of an interleaved scan: H x V blocks of each scan component, in
// scan order, at MCU (col, row) of the frame's MCU grid.
bool decode_mcu(JpegDecoder& d, std::uint32_t col, std::uint32_t row, pixels::PixelBuffer& out) {
    if (d.shift == 3) return decode_mcu_eighth(d, out, col, row);
    alignas(32) std::int32_t coef[64];
    for (std::uint32_t i = 0; i < d.ns; ++i) {
        const std::uint32_t ci = d.scan_slots[i];
        const Component& c = d.components[ci];
        for (std::uint32_t v = 0; v < c.v; ++v) {
            for (std::uint32_t u = 0; u < c.h; ++u) {
                const std::uint32_t bx = col * c.h + u, by = row * c.v + v;
                if (!decode_and_place(d, out, i, ci, bx, by, coef)) return false;
            }
        }
    }
    return true;
}

void count_down(JpegDecoder& d) {
    if (d.restart_interval != 0) --d.restart_counter;
}

// Output rows above image row `end` are final once an MCU row is done:
// later MCU rows start lower and write only downwards.
void finish_up_to(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t end) {
    end = std::min(d.out_row(end), d.out_height());
    finish_rows(out, d.nf, d.out_width(), d.finished_rows, end);
    d.finished_rows = std::max(d.finished_rows, end);
}

// One scan. A scan of one component covers that component's own blocks in
// raster order (its width and height scaled by its sampling); a scan of
// several components covers the frame's MCU grid. When the scan holds every
// component of the frame, rows are finished as soon as they are complete.
void decode_scan(JpegDecoder& d, pixels::PixelBuffer& out) {
    const bool whole = d.ns == d.nf;
    if (d.ns == 1) {
        alignas(32) std::int32_t coef[64];
        const std::uint32_t ci = d.scan_slots[0];
        std::uint32_t rows, cols;
        component_blocks(d, d.components[ci], rows, cols);
        const std::uint32_t rows_per_block = 8 * (d.vmax / d.components[ci].v);
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (std::uint32_t col = 0; col < cols; ++col) {
                if (!restart_check(d) || !decode_and_place(d, out, 0, ci, col, row, coef)) return;
                count_down(d);
            }
            if (whole) finish_up_to(d, out, rows_per_block * (row + 1));
        }
        return;
    }
    const std::uint32_t rows = ceil_div(d.y, 8 * d.vmax), cols = ceil_div(d.x, 8 * d.hmax);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t col = 0; col < cols; ++col) {
            if (!restart_check(d) || !decode_mcu(d, col, row, out)) return;
            count_down(d);
        }
        if (whole) finish_up_to(d, out, 8 * d.vmax * (row + 1));
    }
}

}  // namespace

void component_blocks(const JpegDecoder& d, const Component& c, std::uint32_t& rows, std::uint32_t& cols) {
    // T.81 A.1.1: the component's size is the frame's scaled by its sampling
    // and rounded up; its blocks cover that size.
    const std::uint64_t width = (std::uint64_t{d.x} * c.h + d.hmax - 1) / d.hmax;
    const std::uint64_t height = (std::uint64_t{d.y} * c.v + d.vmax - 1) / d.vmax;
    cols = static_cast<std::uint32_t>((width + 7) / 8);
    rows = static_cast<std::uint32_t>((height + 7) / 8);
}

engine::EngineResult<void> decode_sequential(JpegDecoder& d, pixels::PixelBuffer& out) {
    // Each scan brings at least one component and no component comes twice,
    // so a frame has at most as many scans as components.
    for (std::uint32_t decoded = 0;;) {
        start_bits(d, false);
        // The first restart marker comes after the first interval of MCUs.
        d.restart_counter = d.restart_interval;
        d.predictors = {};
        if (d.shift == 3) plan_eighth(d);
        decode_scan(d, out);
        ++decoded;
        if (d.ns == d.nf) return {};
        sync_position(d);
        const Parse next = read_markers(d);
        if (next == Parse::HuffmanRefused) return std::unexpected(huffman_refusal());
        if (next != Parse::Scan || d.eoi_seen || decoded >= d.nf) return {};
        compute_maxima(d);
    }
}

}  // namespace folivex::images::jpeg_in
