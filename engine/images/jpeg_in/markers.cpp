// The JPEG marker parser: tables, frame and scan headers up to each scan.
//
// Parsing skips to the next FF, then over fill FF bytes, and reads the
// marker. Every segment but EOI has a length; after its handler the parser
// moves on by that length whatever the handler read, except after a scan
// header, where the entropy-coded data starts. A segment the parser cannot
// take ends parsing ("stop"); a Huffman table that does not fit its tree is
// a refusal of its own, whenever it is met.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/images/jpeg_in/decoder.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::jpeg_in {

// Turns the segments between scans into fields of the shared JpegDecoder. read_markers walks on
// from d.position, read_segment picks a handler by marker code, and the handlers fill the Huffman
// trees, quantisation tables, frame and scan fields that the scan decoders use. It runs before the
// first scan and again after each progressive scan, so tables, and even the frame, can change
// between scans. Handlers get the payload without its two length bytes. A scan header is taken
// only after a frame header.
engine::EngineError huffman_refusal() {
    return engine::EngineError::unsupported("images/jpeg_in: Huffman table",
                                            "a JPEG whose Huffman table is not a valid code");
}

namespace {

// Bounds-checked reads over the file: false once a byte is missing.
struct Reader {
    std::span<const std::uint8_t> data;
    bool has(std::size_t at, std::size_t count) const { return bytes::in_bounds(data.size(), at, count); }
    // Neither this nor u16 checks the range: has must have passed for the same bytes first.
    std::uint32_t u8(std::size_t at) const { return data[at]; }
    std::uint32_t u16(std::size_t at) const { return *bytes::be16_at(data, at); }
};

// Refused is kept apart from Stop because callers turn it into an error, while after a Stop the
// progressive decoder still reconstructs what it has.
enum class Table { Done, Stop, Refused };

// Inserts one canonical code of `length` bits into the tree; false when its
// path runs into a leaf or needs an inner node past 255.
bool insert_code(HuffmanTree& tree, std::uint32_t& next_node, std::uint32_t code, std::uint32_t length,
                 std::uint32_t symbol) {
    std::uint32_t node = 0;
    for (std::uint32_t bit = length - 1; bit >= 1; --bit) {
        const std::uint32_t b = (code >> bit) & 1;
        // The first 256 entries are the children for bit 0, the next 256 those for bit 1. An entry
        // of 0 is empty, 1 to 255 is an inner node, and 256 or more is a leaf. Code 10 of length 2
        // makes node[256] = 1, then puts its leaf in node[1].
        std::uint16_t& entry = tree.node[b * 256 + node];
        if (entry >= 256) return false;
        if (entry == 0) {
            if (next_node > 255) return false;
            entry = static_cast<std::uint16_t>(next_node++);
        }
        node = entry;
    }
    // Adding 256 keeps the leaf of symbol 0 distinct from an empty entry.
    tree.node[(code & 1) * 256 + node] = static_cast<std::uint16_t>(symbol + 256);
    return true;
}

Table read_dht(JpegDecoder& d, std::size_t at, std::size_t payload) {
    const Reader r{d.data};
    if (payload == 0) return Table::Done;
    // A table needs its kind byte and 16 counts, 17 bytes. This check and the one on what is left
    // at the loop's end keep `remaining - 17` from wrapping below zero.
    if (payload + 2 <= 18) return Table::Stop;
    const std::size_t end = at + payload;
    std::size_t q = at;
    for (;;) {
        const std::size_t remaining = end - q;
        if (!r.has(q, 17)) return Table::Stop;
        const std::uint32_t kind = r.u8(q);
        std::uint32_t index;
        if (kind <= 0x03) {
            index = kind;
        } else if (kind >= 0x10 && kind <= 0x13) {
            // DC tables take slots 0 to 3 and AC tables 4 to 7, so kind 0x12 goes to slot 6.
            index = kind - 0x10 + 4;
        } else {
            return Table::Stop;
        }
        std::array<std::uint32_t, 17> counts{};
        std::uint32_t total = 0;
        for (std::uint32_t n = 1; n <= 16; ++n) {
            counts[n] = r.u8(q + n);
            total += counts[n];
        }
        if (total > 256 || total > remaining - 17) return Table::Stop;
        if (!r.has(q + 17, total)) return Table::Stop;
        HuffmanTree& tree = d.huffman[index];
        // A later segment may redefine a slot, so the old codes must go before new ones are
        // inserted.
        tree.node.fill(0);
        tree.defined = true;
        // Codes of one length count up, and the next length goes on from the doubled value. With
        // one code of 2 bits and two of 3 bits they are 00, 010 and 011. `s` runs on across
        // lengths, as the symbols are stored in code order.
        std::uint32_t code = 0, next_node = 1, s = 0;
        for (std::uint32_t n = 1; n <= 16; ++n) {
            for (std::uint32_t i = 0; i < counts[n]; ++i, ++s) {
                if (!insert_code(tree, next_node, code, n, r.u8(q + 17 + s))) return Table::Refused;
                ++code;
            }
            code <<= 1;
        }
        tree.build_lookup(index >= 4);
        q += 17 + total;
        const std::size_t left = end - q;
        if (left == 0) return Table::Done;
        if (left <= 16) return Table::Stop;
    }
}

// Reads tables back to back until the payload is used up exactly; `remaining <= need` keeps q from
// passing `end`, which the `!=` test relies on. Tables stored before a bad one stay in place.
bool read_dqt(JpegDecoder& d, std::size_t at, std::size_t payload) {
    const Reader r{d.data};
    const std::size_t end = at + payload;
    std::size_t q = at;
    while (q != end) {
        const std::size_t remaining = end - q;
        if (!r.has(q, 1)) return false;
        const std::uint32_t head = r.u8(q);
        const std::uint32_t number = head & 15;
        if (number > 3) return false;
        const bool wide = (head >> 4) != 0;
        const std::size_t need = wide ? 128 : 64;
        if (remaining <= need || !r.has(q + 1, need)) return false;
        auto& table = d.quant[number];
        for (std::size_t k = 0; k < 64; ++k) {
            // The file lists values in zig-zag order; the table is kept in natural order, with the
            // DC step at index 0.
            table[ZIGZAG[k]] = static_cast<std::uint16_t>(wide ? r.u16(q + 1 + 2 * k) : r.u8(q + 1 + k));
        }
        q += 1 + need;
    }
    return true;
}

// Arithmetic-coding conditioning: checked, never used.
bool read_dac(const JpegDecoder& d, std::size_t at, std::size_t payload) {
    const Reader r{d.data};
    for (std::size_t i = 0; i + 2 <= payload; i += 2) {
        if (!r.has(at + i, 2)) return false;
        const std::uint32_t kind = r.u8(at + i), value = r.u8(at + i + 1);
        if (kind >= 32) return false;
        // Kinds 0 to 15 pack a lower bound in the low four bits and an upper one in the high four,
        // so 0x10 passes and 0x01 does not.
        if (kind <= 15 && (value >> 4) < (value & 15)) return false;
    }
    return true;
}

}  // namespace

bool read_frame_header(JpegDecoder& d, std::size_t at, std::size_t length) {
    const Reader r{d.data};
    if (length <= 5 || !r.has(at, 6)) return false;
    if (r.u8(at) != 8) return false;
    const std::uint32_t y = r.u16(at + 1), x = r.u16(at + 3), nf = r.u8(at + 5);
    // Set before the count is refused, so that decode can name the four-component case in its
    // error.
    d.four_components = nf == 4;
    if (nf < 1 || nf > 3 || length != 3 * nf + 6) return false;
    if (!r.has(at + 6, 3 * nf)) return false;
    // Components are gathered aside and stored only once all pass: a bad later header must not
    // disturb the size and components that reconstruction still uses.
    std::array<Component, 3> comps{};
    for (std::uint32_t i = 0; i < nf; ++i) {
        const std::size_t c = at + 6 + 3 * i;
        const std::uint32_t s = r.u8(c + 1), tq = r.u8(c + 2);
        // Both sampling factors must be 1 to 4. For 0x21, h is 2 and v is 1; a low half of 0 wraps
        // to 15 after the subtraction and is refused too.
        if (s < 16 || s > 79 || ((s - 1) & 15) >= 4 || tq > 3) return false;
        comps[i] = Component{static_cast<std::uint8_t>(r.u8(c)), s >> 4, s & 15, tq, 0, 0};
    }
    d.components = comps;
    d.nf = nf;
    d.x = x;
    d.y = y;
    d.frame_seen = true;
    return true;
}

bool read_scan_header(JpegDecoder& d, std::size_t at, std::size_t length) {
    const Reader r{d.data};
    if (!r.has(at, 1)) return false;
    const std::uint32_t ns = r.u8(at);
    if (ns < 1 || ns > 3 || length <= 3 || !d.frame_seen || length != 2 * ns + 4) return false;
    if (!r.has(at, length)) return false;
    d.scan_slots = {};
    for (std::uint32_t i = 0; i < ns; ++i) {
        const std::uint32_t selector = r.u8(at + 1 + 2 * i), tables = r.u8(at + 2 + 2 * i);
        // d.nf stands for "not found". When two components share an id, the first is taken.
        std::uint32_t found = d.nf;
        for (std::uint32_t c = 0; c < d.nf; ++c) {
            if (d.components[c].id == selector) {
                found = c;
                break;
            }
        }
        if (found == d.nf) return false;
        // Table numbers can be up to 15 here; the progressive block decoding checks them before
        // indexing the trees.
        d.components[found].dc_table = tables >> 4;
        d.components[found].ac_table = tables & 15;
        d.scan_slots[i] = found;
    }
    d.ns = ns;
    const std::size_t tail = at + 1 + 2 * ns;
    // The band and bit positions are stored unchecked; scan_in_range tests them before a
    // progressive scan is decoded.
    d.ss = r.u8(tail);
    d.se = r.u8(tail + 1);
    d.ah = r.u8(tail + 2) >> 4;
    d.al = r.u8(tail + 2) & 15;
    return true;
}

// Needs a frame header already read. Factors 2x2, 1x1 and 1x1 give 2 and 2, so an MCU spans 16 x
// 16 samples.
void compute_maxima(JpegDecoder& d) {
    d.hmax = 1;
    d.vmax = 1;
    for (std::uint32_t c = 0; c < d.nf; ++c) {
        d.hmax = std::max(d.hmax, d.components[c].h);
        d.vmax = std::max(d.vmax, d.components[c].v);
    }
}

// A marker segment read where it ends: the reading stops at `next`.
Parse stop_at(JpegDecoder& d, std::size_t next) {
    d.position = next;
    return Parse::Stop;
}

// The segment of `marker` whose payload is `payload` bytes at `at`, ending at
// `next`; no answer when the markers go on after it.
std::optional<Parse> read_segment(JpegDecoder& d, std::uint32_t marker, std::size_t at, std::size_t payload,
                                  std::size_t next) {
    switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC9:
        case 0xC2:
        case 0xCA:
            d.progressive = marker == 0xC2 || marker == 0xCA;
            if (!read_frame_header(d, at, payload)) return stop_at(d, next);
            return std::nullopt;
        // Lossless and hierarchical frames and the reserved C8 have no decoder here.
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC8:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return stop_at(d, next);
        case 0xC4:
            switch (read_dht(d, at, payload)) {
                case Table::Done:
                    return std::nullopt;
                case Table::Stop:
                    return stop_at(d, next);
                case Table::Refused:
                    return Parse::HuffmanRefused;
            }
            return std::nullopt;
        case 0xCC:
            if (!read_dac(d, at, payload)) return stop_at(d, next);
            return std::nullopt;
        case 0xDA:
            if (!read_scan_header(d, at, payload)) return stop_at(d, next);
            d.position = at + payload;
            if (++d.scans > MAX_SCANS) {
                // Too many scans count as the end of the image, so the progressive decoder leaves
                // its loop and reconstructs what it has.
                d.eoi_seen = true;
                return Parse::End;
            }
            return Parse::Scan;
        case 0xDB:
            if (!read_dqt(d, at, payload)) return stop_at(d, next);
            return std::nullopt;
        case 0xDD: {
            const Reader r{d.data};
            if (payload != 2 || !r.has(at, 2)) return stop_at(d, next);
            // Holds for later scans until another such segment; 0 turns the restart countdown off.
            d.restart_interval = r.u16(at);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

Parse read_markers(JpegDecoder& d) {
    const Reader r{d.data};
    const std::size_t n = d.data.size();
    std::size_t p = d.position;
    for (;;) {
        while (p < n && d.data[p] != 0xFF) ++p;
        while (p < n && d.data[p] == 0xFF) ++p;
        // Data that runs out without an EOI is a Stop, and eoi_seen is left alone.
        if (p >= n) {
            d.position = n;
            return Parse::Stop;
        }
        const std::uint32_t marker = d.data[p++];
        if (marker == 0xD9) {
            d.eoi_seen = true;
            d.position = p;
            return Parse::End;
        }
        // The length counts its own two bytes, so a smaller one would wrap the payload size below.
        if (!r.has(p, 2) || r.u16(p) < 2) {
            d.position = p;
            return Parse::Stop;
        }
        const std::size_t length = r.u16(p);
        // This may lie past the end of the data: handlers check their own reads, and the next turn
        // of the loop then stops.
        const std::size_t next = p + length;
        if (const auto parse = read_segment(d, marker, p + 2, length - 2, next)) return *parse;
        p = next;
    }
}

}  // namespace folivex::images::jpeg_in
