// Checks a text record with outside decoders: zlib inflates every coded block
// (the bits 1, 0, 1, the model's bits up to its last bit, then the block's
// bits) and the reading side decodes the whole record; both must give the
// text back. Shared by the unit tests and the fuzz target.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/read/inflate.hpp"

namespace folivex::writetest {

using ByteVec = std::vector<std::uint8_t>;

// Rebuilds each coded block as a raw deflate stream of its own for zlib to inflate, next to a full
// decode by the reading side. `check_text_record` drives this: it checks the frame, undoes the
// byte order with `unreverse`, finds the end of the model with `model_bits` and joins the bits for
// `zlib_raw_inflate`. Bits count from the lowest of each byte throughout.
struct BitReader {
    const ByteVec& bytes;
    std::size_t pos = 0;
    bool failed = false;
    std::uint32_t take(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) {
            // Running out of input sets `failed` for good and gives 0, so a caller may read on and
            // test the flag later.
            if (pos / 8 >= bytes.size()) {
                failed = true;
                return 0;
            }
            v |= ((bytes[pos / 8] >> (pos % 8)) & 1u) << i;
        }
        return v;
    }
};

// The bit length of a model: its header and code lengths, read slowly.
inline std::size_t model_bits(const ByteVec& model) {
    BitReader in{model};
    const unsigned hlit = in.take(5) + 257, hdist = in.take(5) + 1, hclen = in.take(4) + 4;
    const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> cl{};
    for (unsigned i = 0; i < hclen; ++i) cl[order[i]] = static_cast<std::uint8_t>(in.take(3));
    // Canonical codes of the code-length alphabet, most significant bit first.
    std::array<std::uint32_t, 19> code{};
    std::uint32_t next = 0;
    // Codes of one length are consecutive, and the shift leads to the next length: lengths 1, 2, 2
    // give 0, then 2 and 3, in binary 0, 10 and 11.
    for (unsigned len = 1; len <= 7; ++len) {
        for (unsigned s = 0; s < 19; ++s)
            if (cl[s] == len) code[s] = next++;
        next <<= 1;
    }
    // Literal and distance lengths form one sequence, so a repeat may run across the border
    // between them.
    for (unsigned have = 0; have < hlit + hdist && !in.failed;) {
        std::uint32_t c = 0;
        int symbol = -1;
        for (unsigned len = 1; symbol < 0 && len <= 7; ++len) {
            // A code comes with its highest bit first, unlike the plain fields, so it is built one
            // bit at a time.
            c = (c << 1) | in.take(1);
            for (unsigned s = 0; s < 19; ++s)
                if (cl[s] == len && code[s] == c) symbol = static_cast<int>(s);
        }
        if (symbol < 0) return 0;
        if (symbol < 16)
            have += 1;
        else if (symbol == 16)
            have += 3 + in.take(2);
        else if (symbol == 17)
            have += 3 + in.take(3);
        else
            have += 11 + in.take(7);
    }
    return in.failed ? 0 : in.pos;
}

inline ByteVec unreverse(const std::uint8_t* p, std::size_t n, unsigned pad) {
    ByteVec out(p, p + n);
    // Each whole group of four bytes is turned round, then the padding falls off the end: 3 2 1 0
    // 7 6 5 4 with a pad of 3 gives 0 1 2 3 4. `pad` must not exceed `n`.
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    }
    out.resize(n - pad);
    return out;
}

inline bool zlib_raw_inflate(const ByteVec& stream, ByteVec& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(70000, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call has to finish the stream. A block should hold at most 4096 bytes, so output that
    // overflows the 70000 gives no Z_STREAM_END and counts as a failure.
    const int rc = ::inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// An empty string when the record holds `text`, else what differs.
inline std::string check_text_record(const ByteVec& record, const ByteVec& text) {
    if (record.size() < 36 || record[0] != 0x04 || record[1] != 0x00) return "not a text record frame";
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, record.data() + 4, static_cast<uInt>(record.size() - 4)));
    // zlib inverts its CRC at the end; the XOR takes that back before the low 16 bits are compared
    // with bytes 2 and 3, high byte first.
    const std::uint16_t check = static_cast<std::uint16_t>((crc ^ 0xFFFFFFFFu) & 0xFFFF);
    if (((record[2] << 8) | record[3]) != check) return "check word";
    if (record[6] != 0 || record[7] != 9) return "header length";
    auto header = read::inflate::parse_text_record_header(record);
    if (!header) return "header: " + header.error().message();
    ByteVec decoded;
    if (auto r = read::inflate::decode_record(*header, decoded); !r) return "reader: " + r.error().message();
    if (decoded != text) return "reader decodes other bytes";

    const std::size_t model_end = header->offsets[0];
    const ByteVec model = unreverse(record.data() + 36, model_end - 36, record[26] & 3);
    const std::size_t mbits = model_bits(model);
    if (mbits == 0) return "model does not parse";
    std::size_t at = 0;
    for (std::size_t k = 0; k < header->block_count; ++k) {
        const std::size_t from = header->offsets[k], to = header->offsets[k + 1];
        // An empty slot uses up no text, so `at` moves only with blocks that have bytes.
        if (from == to) continue;
        const unsigned pad = header->flags[k] & 3;
        // Text is cut every 4096 bytes: 10000 bytes make pieces of 4096, 4096 and 1808.
        const std::size_t text_len = std::min<std::size_t>(4096, text.size() - at);
        ByteVec block_text(text.begin() + static_cast<std::ptrdiff_t>(at),
                           text.begin() + static_cast<std::ptrdiff_t>(at + text_len));
        at += text_len;
        if (header->stored(k)) {
            if (ByteVec(record.begin() + static_cast<std::ptrdiff_t>(from),
                        record.begin() + static_cast<std::ptrdiff_t>(to - pad)) != block_text)
                return "stored block " + std::to_string(k);
            continue;
        }
        const ByteVec block = unreverse(record.data() + from, to - from, pad);
        // 1, 0, 1 (BFINAL, BTYPE 2), the model's bits, the block's bits.
        ByteVec stream;
        std::size_t bits = 0;
        auto put = [&](unsigned bit) {
            if (bits % 8 == 0) stream.push_back(0);
            stream.back() |= static_cast<std::uint8_t>(bit << (bits % 8));
            ++bits;
        };
        put(1), put(0), put(1);
        // Exactly `mbits` bits go in, since padding after the model would be read as the block's
        // first codes.
        for (std::size_t i = 0; i < mbits; ++i) put((model[i / 8] >> (i % 8)) & 1);
        // Padding bits after the end-of-block code may go in too, as BFINAL makes zlib stop at
        // that code.
        for (std::size_t i = 0; i < block.size() * 8; ++i) put((block[i / 8] >> (i % 8)) & 1);
        ByteVec inflated;
        if (!zlib_raw_inflate(stream, inflated)) return "zlib refuses block " + std::to_string(k);
        if (inflated != block_text) return "zlib inflates block " + std::to_string(k) + " to other bytes";
    }
    if (at != text.size()) return "blocks hold less than the text";
    return {};
}

}  // namespace folivex::writetest
