// Progressive JPEG scans: DC and AC first and refinement scans into one
// 16-bit coefficient raster per component, then one reconstruction after
// the last scan.
//
// A component's raster is its blocks laid side by side: coefficient 8i + j
// of the block at (bx, by) (in samples of the component, multiples of 8) is
// the sample at (bx + j, by + i). The raster covers the frame's whole MCU
// grid, the blocks an interleaved scan visits; a scan of one component
// visits only the blocks its own samples cover (T.81 A.2). Positions are
// linear indices checked against the raster's size, so a write past the end
// is dropped and a read there gives zero.
//
// The scans may visit at most a bounded multiple of the image's blocks: a
// small file of a thousand scans would otherwise walk a large image a
// thousand times.
//
// A failure inside a scan skips the rest of the MCU row (DC) or block row
// (AC) and decoding goes on with the next row, so a damaged stretch loses
// one row of one scan.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/images/jpeg_in/decoder.hpp"
#include "engine/images/jpeg_in/jpeg_in.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::images::jpeg_in {

namespace {

// Zig-zag position of each natural index.
constexpr std::array<std::uint8_t, 64> ZIGZAG_OF = [] {
    std::array<std::uint8_t, 64> inverse{};
    for (std::uint32_t k = 0; k < 64; ++k) inverse[ZIGZAG[k]] = static_cast<std::uint8_t>(k);
    return inverse;
}();

// Zero as allocated: a large raster is mapped in huge pages and never
// filled, and the pages of blocks no scan reaches are never touched.
//
// Beside the coefficients, each 8 x 8 cell of the raster has a word of the
// zig-zag positions that may hold a non-zero value: a bit is set whenever a
// non-zero value is stored there and never cleared, so a clear bit means
// zero. Refinement scans, which mostly walk past zeros, read the word
// instead of the coefficients; a position whose bit is set is still read.
struct Raster {
    std::vector<std::int16_t, ZeroedAllocator<std::int16_t>> coef;
    std::vector<std::uint64_t, ZeroedAllocator<std::uint64_t>> nonzero;
    std::uint32_t width = 0;  // a multiple of 8, as the rows are
    std::uint32_t cells_across = 0;

    void make(std::uint32_t w, std::uint32_t h) {
        width = w;
        cells_across = w / 8;
        coef.resize(std::size_t{w} * h);
        nonzero.resize(std::size_t{w / 8} * (h / 8));
    }

    // Index of coefficient z of the block at (bx, by), or size() when outside.
    std::size_t at(std::uint32_t bx, std::uint32_t by, std::uint32_t z) const {
        const std::uint64_t i = std::uint64_t{by + z / 8} * width + bx + z % 8;
        return i < coef.size() ? static_cast<std::size_t>(i) : coef.size();
    }
    std::int32_t get(std::size_t i) const { return i < coef.size() ? coef[i] : 0; }
    // Stores coefficient z of the block at (bx, by), when inside.
    void set(std::uint32_t bx, std::uint32_t by, std::uint32_t z, std::uint32_t v) {
        const std::size_t i = at(bx, by, z);
        if (i >= coef.size()) return;
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
        coef[i] = value;
        if (value == 0) return;
        // The sample's own cell, also where the block's columns run past the
        // width into the next row.
        std::uint64_t x = std::uint64_t{bx} + z % 8, y = std::uint64_t{by} + z / 8;
        if (x >= width) {
            x = i % width;
            y = i / width;
        }
        nonzero[(y / 8) * cells_across + x / 8] |= std::uint64_t{1} << ZIGZAG_OF[(y % 8) * 8 + x % 8];
    }
    // Replaces a non-zero coefficient by another non-zero value: its bit is
    // already set.
    void replace(std::size_t i, std::uint32_t v) {
        if (i < coef.size()) coef[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    }
    // The word of the block at (bx, by); all ones unless the block is one
    // whole cell.
    const std::uint64_t* cell(std::uint32_t bx, std::uint32_t by) const {
        static constexpr std::uint64_t ANY = ~std::uint64_t{0};
        if (bx % 8 != 0 || by % 8 != 0 || bx >= width) return &ANY;
        const std::size_t at = std::size_t{by / 8} * cells_across + bx / 8;
        return at < nonzero.size() ? &nonzero[at] : &ANY;
    }
};

struct Setup {
    std::vector<Raster> rasters;
    std::uint32_t hmax = 1, vmax = 1;
    std::uint64_t visits = 0, visit_limit = 0;

    // Counts one block visit; false past the limit.
    bool visit() { return ++visits <= visit_limit; }
};

void count_down(JpegDecoder& d) {
    if (d.restart_interval != 0) --d.restart_counter;
}

bool dc_block(JpegDecoder& d, Raster& r, std::uint32_t slot, const Component& c, std::uint32_t bx, std::uint32_t by) {
    const std::size_t i = r.at(bx, by, 0);
    if (d.ah == 0) {
        if (c.dc_table >= 8) return false;
        std::uint32_t s, v;
        if (!d.bits.decode(d.huffman[c.dc_table], s)) return false;
        if (s != 0) {
            if (!d.bits.read_bits(s, v)) return false;
            d.predictors[slot] += static_cast<std::uint32_t>(extend(v, s));
        }
        r.set(bx, by, 0, d.predictors[slot] << d.al);
        return true;
    }
    std::uint32_t bit;
    if (!d.bits.read_bit(bit)) return false;
    if (bit) r.set(bx, by, 0, static_cast<std::uint32_t>(r.get(i)) | (1u << d.al));
    return true;
}

// A DC scan of one component visits that component's blocks in raster
// order; one of several components visits the frame's MCU grid, H x V
// blocks of each component an MCU. False once the visits pass the limit.
bool dc_scan(JpegDecoder& d, Setup& st) {
    if (d.ns == 1) {
        const std::uint32_t ci = d.scan_slots[0];
        const Component& c = d.components[ci];
        std::uint32_t rows, cols;
        component_blocks(d, c, rows, cols);
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (std::uint32_t col = 0; col < cols; ++col) {
                if (!st.visit()) return false;
                if (!restart_check(d) || !dc_block(d, st.rasters[ci], 0, c, 8 * col, 8 * row)) break;
                count_down(d);
            }
        }
        return true;
    }
    const std::uint32_t rows = ceil_div(d.y, 8 * st.vmax), cols = ceil_div(d.x, 8 * st.hmax);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t col = 0; col < cols; ++col) {
            if (!restart_check(d)) goto next_row;
            for (std::uint32_t s = 0; s < d.ns; ++s) {
                const std::uint32_t ci = d.scan_slots[s];
                const Component& c = d.components[ci];
                for (std::uint32_t v = 0; v < c.v; ++v) {
                    for (std::uint32_t u = 0; u < c.h; ++u) {
                        if (!st.visit()) return false;
                        const std::uint32_t bx = 8 * (col * c.h + u), by = 8 * (row * c.v + v);
                        if (!dc_block(d, st.rasters[ci], s, c, bx, by)) goto next_row;
                    }
                }
            }
            count_down(d);
        }
    next_row:;
    }
    return true;
}

bool ac_first(JpegDecoder& d, Raster& r, const HuffmanTree& tree, std::uint32_t bx, std::uint32_t by) {
    if (d.eob_run > 0) {
        --d.eob_run;
        return true;
    }
    std::uint32_t k = d.ss;
    for (;;) {
        std::uint32_t rs, v;
        if (!d.bits.decode(tree, rs)) return false;
        const std::uint32_t run = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += run;
            if (k > 64) return false;
            if (!d.bits.read_bits(s, v)) return false;
            r.set(bx, by, ZIGZAG[k], static_cast<std::uint32_t>(extend(v, s)) << d.al);
        } else if (run != 15) {
            d.eob_run = 1u << run;
            if (run > 0) {
                if (!d.bits.read_bits(run, v)) return false;
                d.eob_run += v;
            }
            --d.eob_run;
            return true;
        } else {
            if (k >= 50) return false;
            k += 15;
        }
        const std::uint32_t handled = k++;
        if (handled >= d.se) return true;
    }
}

// A correction bit for a coefficient already non-zero.
bool refine_coefficient(JpegDecoder& d, Raster& r, std::size_t i, std::int32_t coef, std::uint32_t p1) {
    std::uint32_t bit;
    if (!d.bits.read_bit(bit)) return false;
    if (bit && (static_cast<std::uint32_t>(coef) & p1) == 0) {
        const std::uint32_t step = coef >= 0 ? p1 : 0u - p1;
        // Never zero: the step, at most 2^13, has the coefficient's sign, so
        // the 16-bit sum can wrap but not onto 0.
        r.replace(i, static_cast<std::uint32_t>(coef) + step);
    }
    return true;
}

bool ac_refine(JpegDecoder& d, Raster& r, const HuffmanTree& tree, std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t p1 = 1u << d.al, m1 = 0u - p1;
    const std::uint64_t* maybe = r.cell(bx, by);
    std::uint32_t k = d.ss;
    if (d.eob_run == 0) {
        for (; k <= d.se; ++k) {
            std::uint32_t rs;
            if (!d.bits.decode(tree, rs)) return false;
            std::int32_t run = static_cast<std::int32_t>(rs >> 4);
            const std::uint32_t s = rs & 15;
            std::uint32_t value = 0;
            if (s != 0) {
                std::uint32_t bit;
                if (!d.bits.read_bit(bit)) return false;
                value = bit ? p1 : m1;
            } else if (run != 15) {
                d.eob_run = 1u << run;
                if (run > 0) {
                    std::uint32_t extra;
                    if (!d.bits.read_bits(static_cast<unsigned>(run), extra)) return false;
                    d.eob_run += extra;
                }
                break;
            }
            do {
                const std::size_t i = r.at(bx, by, ZIGZAG[k]);
                const std::int32_t coef = (*maybe >> k & 1) != 0 ? r.get(i) : 0;
                if (coef != 0) {
                    if (!refine_coefficient(d, r, i, coef, p1)) return false;
                } else if (--run < 0) {
                    break;
                }
                ++k;
            } while (k <= d.se);
            if (s != 0) r.set(bx, by, ZIGZAG[k], value);
        }
    }
    if (d.eob_run > 0) {
        // Only the positions that may be non-zero, in order; refining keeps
        // them non-zero and sets no new bit.
        if (k <= d.se) {
            const std::uint64_t band = (~std::uint64_t{0} << k) & (~std::uint64_t{0} >> (63 - d.se));
            for (std::uint64_t left = *maybe & band; left != 0; left &= left - 1) {
                const std::size_t i = r.at(bx, by, ZIGZAG[std::countr_zero(left)]);
                const std::int32_t coef = r.get(i);
                if (coef != 0 && !refine_coefficient(d, r, i, coef, p1)) return false;
            }
        }
        --d.eob_run;
    }
    return true;
}

// False once the visits pass the limit.
bool ac_scan(JpegDecoder& d, Setup& st) {
    const std::uint32_t ci = d.scan_slots[0];
    const Component& c = d.components[ci];
    Raster& raster = st.rasters[ci];
    std::uint32_t rows, cols;
    component_blocks(d, c, rows, cols);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t col = 0; col < cols; ++col) {
            if (!st.visit()) return false;
            if (!restart_check(d) || c.ac_table > 3) break;
            const HuffmanTree& tree = d.huffman[4 + c.ac_table];
            const bool ok =
                d.ah == 0 ? ac_first(d, raster, tree, 8 * col, 8 * row) : ac_refine(d, raster, tree, 8 * col, 8 * row);
            if (!ok) break;
            count_down(d);
        }
    }
    return true;
}

bool scan_in_range(const JpegDecoder& d) {
    if (d.ss != 0) {
        if (d.ss > d.se || d.se > 63 || d.ns != 1) return false;
    } else if (d.se != 0) {
        return false;
    }
    if (d.ah != 0 && (d.al != d.ah - 1 || d.al > 13)) return false;
    return true;
}

void reconstruct(const JpegDecoder& d, const Setup& st, pixels::PixelBuffer& out) {
    alignas(32) std::int32_t coef[64];
    alignas(16) std::uint8_t block[64];
    for (std::uint32_t ci = 0; ci < d.nf; ++ci) {
        const Component& c = d.components[ci];
        const Raster& raster = st.rasters[ci];
        const std::uint32_t plane = ci;
        const Widen widen = widen_for(c.h, c.v, st.hmax, st.vmax, true);
        if (widen == Widen::Drop || plane >= 3) continue;
        const std::uint32_t sx = widen == Widen::None ? 8 : widen == Widen::Horizontal4 ? 32 : 16;
        const std::uint32_t sy = widen == Widen::Both2 ? 16 : 8;
        std::uint32_t rows, cols;
        component_blocks(d, c, rows, cols);
        // Reduced, blocks start at cells of the layout; whole, at samples.
        const std::uint32_t limit_x = d.shift != 0 ? d.layout.cols.cells() << d.shift : out.width;
        const std::uint32_t limit_y = d.shift != 0 ? d.layout.rows.cells() << d.shift : out.height;
        for (std::uint32_t row = 0; row < rows; ++row) {
            if (sy * row >= limit_y) break;
            for (std::uint32_t col = 0; col < cols; ++col) {
                if (sx * col >= limit_x) break;
                if (widen == Widen::None && d.single_sample(col, row)) {
                    // One sample a block: its DC term alone.
                    out.planes[plane][std::size_t{d.layout.rows.begin(row)} * out.stride + d.layout.cols.begin(col)] =
                        dc_sample(raster.get(raster.at(8 * col, 8 * row, 0)), d.quant[c.tq][0]);
                    continue;
                }
                const std::size_t base = raster.at(8 * col, 8 * row, 0);
                if (base + 7 * std::size_t{raster.width} + 8 <= raster.coef.size()) {
                    for (std::uint32_t i = 0; i < 8; ++i) {
                        for (std::uint32_t j = 0; j < 8; ++j)
                            coef[8 * i + j] = raster.coef[base + i * raster.width + j];
                    }
                } else {
                    for (std::uint32_t z = 0; z < 64; ++z) coef[z] = raster.get(raster.at(8 * col, 8 * row, z));
                }
                if (d.shift != 0) {
                    place_reduced(out, plane, d.layout, d.projections, (sx * col) >> d.shift, (sy * row) >> d.shift,
                                  coef, d.quant[c.tq].data(), d.block_side(), st.hmax / c.h, st.vmax / c.v);
                    continue;
                }
                idct(coef, d.quant[c.tq].data(), block);
                place_block(out, plane, sx * col, sy * row, block, widen);
            }
        }
    }
}

}  // namespace

engine::EngineResult<void> decode_progressive(JpegDecoder& d, pixels::PixelBuffer& out, decoding::PixelBudget& budget,
                                              std::uint32_t visits_per_block) {
    Setup st;
    st.hmax = d.hmax;
    st.vmax = d.vmax;
    // Each raster covers the MCU grid in the component's own samples.
    const std::uint32_t mcu_cols = ceil_div(d.x, 8 * d.hmax), mcu_rows = ceil_div(d.y, 8 * d.vmax);
    std::uint64_t blocks = 0;
    st.rasters.resize(d.nf);
    for (std::uint32_t ci = 0; ci < d.nf; ++ci) {
        const Component& c = d.components[ci];
        const std::uint32_t width = mcu_cols * c.h * 8, height = mcu_rows * c.v * 8;
        if (width > 2 * pixels::MAX_SIDE || height > 2 * pixels::MAX_SIDE ||
            !budget.charge(std::uint64_t{width} * height)) {
            return std::unexpected(engine::EngineError(images::Status::TOO_LARGE));
        }
        st.rasters[ci].make(width, height);
        std::uint32_t rows, cols;
        component_blocks(d, c, rows, cols);
        blocks += std::uint64_t{rows} * cols;
    }
    st.visit_limit = std::max(MIN_VISITS, blocks * visits_per_block);
    d.predictors = {};
    const std::uint32_t buffers = d.nf;

    for (;;) {
        if (!scan_in_range(d)) return {};
        // Each scan starts its DC predictions from 0 (T.81 F.2.1.3.1), also
        // when one component's DC scan follows another's.
        d.predictors = {};
        d.eob_run = 0;
        start_bits(d, true);
        d.restart_counter = d.restart_interval;
        const bool within = d.ss == 0 ? dc_scan(d, st) : ac_scan(d, st);
        if (!within)
            return std::unexpected(
                engine::EngineError::unsupported("images/jpeg_in: progressive scans", TOO_MANY_VISITS));
        sync_position(d);
        const Parse next = read_markers(d);
        if (next == Parse::HuffmanRefused) return std::unexpected(huffman_refusal());
        bool past = d.nf > buffers;
        for (std::uint32_t c = 0; c < d.nf && !past; ++c) {
            past = d.components[c].h > st.hmax || d.components[c].v > st.vmax;
        }
        if (past) {
            return std::unexpected(engine::EngineError::unsupported(
                "images/jpeg_in: progressive scans",
                "a progressive JPEG whose later frame header adds components or raises their sampling"));
        }
        if (next != Parse::Scan || d.eoi_seen) break;
    }
    reconstruct(d, st, out);
    return {};
}

}  // namespace folivex::images::jpeg_in
