// The bit reader over entropy-coded data, Huffman decoding and the restart
// check.
//
// The decoder's bytes are those of a byte-at-a-time reader: FF 00 is one FF,
// FF bytes before another byte are fill, a marker (FF then anything but 00)
// is a failure that leaves the position on the marker, and past the end of
// the data the last byte fetched is used again, forever. For speed, bytes
// are fetched ahead into a 64-bit window. Where the byte-at-a-time reader
// would stand (restart checks, the end of a scan) is found again from the
// marks of bytes fetched one at a time, the bytes fetched at once after
// each following it in the input one for one.
//
// Huffman decoding walks the code tree one bit at a time, up to 255 bits,
// an empty branch leading back to the root. A table of the walk over the
// first LOOKUP_BITS bits answers most codes in one step; the walk goes on
// from the node it names when a code is longer or bits are short.
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/images/jpeg_in/decoder.hpp"

namespace folivex::images::jpeg_in {

void HuffmanTree::build_lookup(bool ac) {
    for (std::uint32_t v = 0; v < lookup.size(); ++v) {
        std::uint32_t n = 0;
        Entry e{};
        for (std::uint32_t i = 0; i < LOOKUP_BITS; ++i) {
            const std::uint32_t b = (v >> (LOOKUP_BITS - 1 - i)) & 1;
            const std::uint32_t entry = node[b * 256 + n];
            if (entry >= 256) {
                e.length = static_cast<std::uint8_t>(i + 1);
                e.value = static_cast<std::uint16_t>(entry - 256);
                break;
            }
            n = entry;
        }
        if (e.length == 0) e.value = static_cast<std::uint16_t>(n);
        lookup[v] = e;
        fast_ac[v] = FAST_NONE;
        fast_dc[v] = 0;
        if (e.length == 0) continue;
        // The value bits that follow the code, as the coefficient they code.
        const auto value = [&](std::uint32_t size) {
            const std::uint32_t raw = (v >> (LOOKUP_BITS - e.length - size)) & ((1u << size) - 1);
            return static_cast<std::uint32_t>(extend(raw, size));
        };
        const std::uint32_t size = e.value & 15, run = e.value >> 4;
        if (size != 0 && e.length + size <= LOOKUP_BITS)
            fast_ac[v] = static_cast<std::int32_t>(value(size) << 16 | (run + 1) << 8 | (e.length + size));
        else if (e.value == 0)
            fast_ac[v] = FAST_END | e.length;
        else if (e.value == 0xF0)
            fast_ac[v] = static_cast<std::int32_t>(16u << 8 | e.length);
        if (e.value <= 15 && e.length + e.value <= LOOKUP_BITS)
            fast_dc[v] = static_cast<std::int32_t>(value(e.value) << 16 | (e.length + e.value));
    }
    // Codes read past in a row: each one's bits shifted to the front are
    // looked up, and it counts only when its code and value bits lie
    // within the bits this entry stands for. A first code that lies within
    // them but whose value bits reach past them is read past alone.
    if (!ac) return;
    constexpr std::uint32_t MASK = (1u << LOOKUP_BITS) - 1;
    for (std::uint32_t v = 0; v < skip_ac.size(); ++v) {
        std::uint32_t used = 0, passed = 0, end = 0;
        while (used < LOOKUP_BITS) {
            const Entry e = lookup[(v << used) & MASK];
            const std::uint32_t size = e.value & 15, run = e.value >> 4;
            if (used == 0 && e.length != 0 && size != 0 && e.length + size > LOOKUP_BITS) {
                used = e.length + size;
                passed = run + 1;
                end = SKIP_LONG;
                break;
            }
            if (e.length == 0 || used + e.length + size > LOOKUP_BITS) break;
            if (size == 0 && run == 15) {
                if (passed + 16 > 63) break;
                used += e.length;
                passed += 16;
                continue;
            }
            if (size == 0) {
                used += e.length;
                end = SKIP_END;
                break;
            }
            if (passed + run + 1 > 63) break;
            used += e.length + size;
            passed += run + 1;
        }
        skip_ac[v] = used == 0 ? SKIP_NONE : static_cast<std::uint16_t>(used | passed << 5 | end);
    }
}

void BitReader::reset(std::size_t at, std::uint8_t byte) {
    pos = at;
    wide_end = data.size() >= 8 ? data.size() - 7 : 0;
    acc = 0;
    nbits = 0;
    blocked = false;
    marks[0] = Mark{0, at, byte};
    mark_count = 1;
}

void BitReader::fill_slow() {
    const std::size_t size = data.size();
    const Mark& m = marks[(mark_count - 1) & 15];
    std::size_t fetched = next_fetch();
    std::uint8_t last = pos > m.pos_after ? data[pos - 1] : m.byte;
    while (nbits <= 56) {
        std::uint8_t b;
        if (pos < size && data[pos] != 0xFF) {
            b = data[pos++];
            last = b;
        } else if (pos >= size) {
            b = last;
        } else {
            std::size_t q = pos + 1;
            while (q < size && data[q] == 0xFF) ++q;
            if (q >= size) {
                pos = q;
                b = last;
            } else if (data[q] == 0) {
                pos = q + 1;
                b = 0xFF;
                last = b;
            } else {
                blocked = true;
                return;
            }
        }
        marks[mark_count++ & 15] = Mark{fetched, pos, b};
        ++fetched;
        acc |= std::uint64_t{b} << (56 - nbits);
        nbits += 8;
    }
}

namespace {

// The mark that the byte of fetch count `t` is or follows.
const BitReader::Mark& mark_of(const BitReader& r, std::size_t t) {
    const std::size_t oldest = r.mark_count - std::min<std::size_t>(r.mark_count, 16);
    for (std::size_t i = r.mark_count - 1; i > oldest; --i) {
        const BitReader::Mark& m = r.marks[i & 15];
        if (m.fetch <= t) return m;
    }
    return r.marks[oldest & 15];
}

}  // namespace

std::size_t BitReader::logical_pos() const {
    if (mark_count == 0) return 0;
    const std::size_t t = next_fetch() - 1 - (nbits >> 3);
    const Mark& m = mark_of(*this, t);
    return m.pos_after + (t - m.fetch);
}

std::uint8_t BitReader::logical_byte() const {
    // Before the first reset no byte has been fetched.
    if (mark_count == 0) return 0;
    const std::size_t t = next_fetch() - 1 - (nbits >> 3);
    const Mark& m = mark_of(*this, t);
    return t == m.fetch ? m.byte : data[m.pos_after + (t - m.fetch) - 1];
}

bool BitReader::decode_slow(const HuffmanTree& tree, std::uint32_t node, std::uint32_t steps, std::uint32_t& symbol) {
    for (; steps < 255; ++steps) {
        std::uint32_t b;
        if (!read_bit(b)) return false;
        const std::uint32_t entry = tree.node[b * 256 + node];
        if (entry >= 256) {
            symbol = entry - 256;
            return true;
        }
        node = entry;
    }
    return false;
}

void start_bits(JpegDecoder& d, bool keep_byte) {
    const std::uint8_t byte = keep_byte ? d.bits.logical_byte() : 0;
    d.bits.data = d.data;
    d.bits.reset(d.position, byte);
}

void sync_position(JpegDecoder& d) { d.position = d.bits.logical_pos(); }

bool restart_marker(JpegDecoder& d) {
    std::size_t p = d.bits.logical_pos();
    const std::size_t n = d.data.size();
    while (p < n && d.data[p] == 0xFF) ++p;
    if (p >= n || d.data[p] < 0xD0 || d.data[p] > 0xD7) return false;
    d.predictors = {};
    d.eob_run = 0;
    d.bits.reset(p + 1, d.bits.logical_byte());
    d.restart_counter = d.restart_interval;
    return true;
}

}  // namespace folivex::images::jpeg_in
