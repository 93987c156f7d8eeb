// Sequential JPEG scans: block decoding, MCUs and the two scan
// organisations the reader takes.
//
// A frame whose first scan holds every component is decoded from that one
// scan. Otherwise the frame must come as one-component scans, each walked in
// steps of its component's H x V blocks and written to the plane its
// component id names. Entropy data that goes wrong is not an error: the
// scan stops and the image keeps what was written.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/conv/jpeg_in/decoder.hpp"

namespace folivex::conv::jpeg_in {

namespace {

inline std::int32_t extend(std::uint32_t v, std::uint32_t s) {
    if (s == 0) return 0;
    if (v < (1u << (s - 1))) return static_cast<std::int32_t>(v) - (1 << s) + 1;
    return static_cast<std::int32_t>(v);
}

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

}  // namespace

bool decode_block(JpegDecoder& d, std::uint32_t slot, std::int32_t* coef) {
    std::memset(coef, 0, 64 * sizeof(std::int32_t));
    const Component& c = d.components[d.scan_slots[slot]];
    if (c.dc_table >= 8) return false;
    BitReader& bits = d.bits;
    std::uint32_t s, v;
    if (!bits.decode(d.huffman[c.dc_table], s)) return false;
    if (s != 0) {
        if (!bits.read_bits(s, v)) return false;
        d.predictors[slot] += static_cast<std::uint32_t>(extend(v, s));
    }
    coef[0] = static_cast<std::int32_t>(d.predictors[slot]);
    if (c.ac_table > 3) return false;
    const HuffmanTree& ac = d.huffman[4 + c.ac_table];
    std::uint32_t k = 1;
    for (;;) {
        if (bits.nbits < 16) bits.fill();
        if (bits.nbits >= LOOKUP_BITS) {
            const std::int32_t f = ac.fast_ac[bits.acc >> (64 - LOOKUP_BITS)];
            const std::uint32_t next = k + ((f >> 8) & 15);
            if (f != 0 && next <= 64) {
                bits.acc <<= f & 15;
                bits.nbits -= f & 15;
                k = next;
                coef[ZIGZAG[k]] = f >> 16;
                if (k >= 63) break;
                ++k;
                continue;
            }
        }
        std::uint32_t rs;
        if (!bits.decode(ac, rs)) return false;
        const std::uint32_t r = rs >> 4;
        s = rs & 15;
        if (s != 0) {
            k += r;
            if (k > 64) return false;
            if (!bits.read_bits(s, v)) return false;
            coef[ZIGZAG[k]] = extend(v, s);
        } else if (r != 15) {
            break;
        } else {
            if (k > 49) return false;
            k += 15;
        }
        if (k >= 63) break;
        ++k;
    }
    return true;
}

namespace {

bool decode_mcu(JpegDecoder& d, std::uint32_t x0, std::uint32_t y0, pix::PixelBuffer& out) {
    alignas(32) std::int32_t coef[64];
    alignas(16) std::uint8_t block[64];
    for (std::uint32_t i = 0; i < d.ns; ++i) {
        const Component& c = d.components[d.scan_slots[i]];
        const std::uint32_t plane = d.plane_map[i];
        const Widen widen = widen_for(c.h, c.v, d.hmax, d.vmax, false);
        for (std::uint32_t v = 0; v < c.v; ++v) {
            for (std::uint32_t u = 0; u < c.h; ++u) {
                if (!decode_block(d, i, coef)) return false;
                const std::uint32_t x = x0 + 8 * u, y = y0 + 8 * v;
                if (widen == Widen::Drop || plane >= 3 || x >= out.width || y >= out.height) continue;
                idct(coef, d.quant[c.tq].data(), block);
                place_block(out, plane, x, y, block, widen);
            }
        }
    }
    return true;
}

void count_down(JpegDecoder& d) {
    if (d.restart_interval != 0) --d.restart_counter;
}

// Rows above `end` are final once an MCU row is done: later MCU rows start
// lower and write only downwards.
void finish_up_to(JpegDecoder& d, pix::PixelBuffer& out, std::uint32_t end) {
    end = std::min(end, d.y);
    finish_rows(out, d.nf, d.x, d.finished_rows, end);
    d.finished_rows = std::max(d.finished_rows, end);
}

// The frame's only scan holds all its components.
void decode_whole_scan(JpegDecoder& d, pix::PixelBuffer& out) {
    for (std::uint32_t k = 0; k < 4; ++k) d.plane_map[k] = k < 3 ? k : NO_PLANE;
    const std::uint32_t block_rows = ceil_div(d.y, 8), block_cols = ceil_div(d.x, 8);
    if (d.ns == 1) {
        alignas(32) std::int32_t coef[64];
        alignas(16) std::uint8_t block[64];
        const Component& c = d.components[d.scan_slots[0]];
        for (std::uint32_t row = 0; row < block_rows; ++row) {
            for (std::uint32_t col = 0; col < block_cols; ++col) {
                if (!restart_check(d) || !decode_block(d, 0, coef)) return;
                if (8 * col < out.width && 8 * row < out.height) {
                    idct(coef, d.quant[c.tq].data(), block);
                    place_block(out, 0, 8 * col, 8 * row, block, Widen::None);
                }
                count_down(d);
            }
            finish_up_to(d, out, 8 * (row + 1));
        }
        return;
    }
    const Component& first = d.components[d.scan_slots[0]];
    const std::uint32_t rows = ceil_div(block_rows, first.v), cols = ceil_div(block_cols, first.h);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t col = 0; col < cols; ++col) {
            if (!restart_check(d) || !decode_mcu(d, 8 * first.h * col, 8 * first.v * row, out)) return;
            count_down(d);
        }
        finish_up_to(d, out, 8 * first.v * (row + 1));
    }
}

// One scan of one component, in steps of its H x V blocks.
void decode_component_scan(JpegDecoder& d, pix::PixelBuffer& out) {
    const Component& c = d.components[d.scan_slots[0]];
    d.plane_map[0] = (c.id >= 1 && c.id <= 3) ? c.id - 1u : NO_PLANE;
    const std::uint32_t rows = ceil_div(ceil_div(d.y, 8), c.v), cols = ceil_div(ceil_div(d.x, 8), c.h);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t col = 0; col < cols; ++col) {
            if (!restart_check(d) || !decode_mcu(d, 8 * c.h * col, 8 * c.v * row, out)) return;
            count_down(d);
        }
    }
}

}  // namespace

engine::EngineResult<void> decode_sequential(JpegDecoder& d, pix::PixelBuffer& out) {
    start_bits(d, false);
    // The first restart marker comes after the first interval of MCUs.
    d.restart_counter = d.restart_interval;
    if (d.ns == d.nf) {
        decode_whole_scan(d, out);
        return {};
    }
    for (std::uint32_t decoded = 0;;) {
        if (d.ns >= 2) {
            return std::unexpected(engine::EngineError::unsupported(
                "FUN_10091660",
                "a scan of Ns >= 2 components out of Nf: the DLL reads the planes +0x3394.. that no code "
                "wrote"));
        }
        decode_component_scan(d, out);
        ++decoded;
        sync_position(d);
        const Parse next = read_markers(d);
        if (next == Parse::HuffmanRefused) return std::unexpected(huffman_refusal());
        if (next != Parse::Scan || d.eoi_seen || decoded >= d.nf) return {};
        compute_maxima(d);
        d.predictors = {};
        start_bits(d, false);
        d.restart_counter = d.restart_interval;
    }
}

}  // namespace folivex::conv::jpeg_in
