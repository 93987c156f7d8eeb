// Name record writers: list directory, padding to four bytes, and coded
// chunks as the test encoder's words.

#include "tests/support/isilo_names.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "tests/support/huffman.hpp"

namespace folivex::testsupport {
namespace {

// Rounds the length up in place, 5 to 8, and leaves 8 as it is. Lengths for the directory must be
// taken before this, as the padding is not counted in them.
void pad4(ByteVec& v) { v.resize((v.size() + 3) / 4 * 4, 0); }

}  // namespace

// The length leaves out the NUL. A name of 300 bytes starts with 0x81, 0x2C; the flag bit leaves
// 15 bits, so a name may have at most 0x7FFF bytes.
ByteVec name_entry(std::string_view name) {
    ByteWriter w;
    if (name.size() < 0x80)
        w.u8(static_cast<std::uint8_t>(name.size()));
    else
        w.u8(static_cast<std::uint8_t>(0x80 | (name.size() >> 8))).u8(static_cast<std::uint8_t>(name.size()));
    w.raw(name).u8(0);
    return std::move(w.bytes);
}

ByteVec name_chunk(std::uint8_t kind, std::size_t header_length, std::span<const std::uint32_t> values,
                   std::size_t value_width, std::span<const std::string> names) {
    ByteWriter w;
    // Four bytes are written before the zeros, so `header_length` must be at least 4. The count is
    // that of the names, not of the values.
    w.u8(kind).u8(0).be16(static_cast<std::uint16_t>(names.size())).zeros(header_length - 4);
    for (std::uint32_t v : values) value_width == 4 ? w.be32(v) : w.be16(static_cast<std::uint16_t>(v));
    for (const auto& n : names) w.raw(name_entry(n));
    return std::move(w.bytes);
}

ByteVec name_record(std::uint8_t kind, std::span<const std::uint8_t> header, std::span<const ChunkList> lists) {
    const bool exported = kind == 0x0f;
    ByteWriter w;
    w.u8(0x04).u8(kind).be16(0).raw(header);
    // With the four leading bytes the header ends at 14 or 16. The length in byte 4 also covers
    // the list counts that follow: 4 + 12 = 14 + 2 for two lists, and 4 + 16 = 16 + 3 + 1 for
    // three lists and a zero byte. The directory therefore starts at 16 or 20.
    w.bytes.resize(exported ? 14 : 16, 0);
    w.bytes[4] = exported ? 12 : 16;
    for (const auto& l : lists) w.u8(static_cast<std::uint8_t>(l.chunks.size()));
    if (!exported) w.u8(0);

    // Each list's model and its chunks as written.
    std::vector<std::pair<ByteVec, std::vector<ByteVec>>> written;
    for (const auto& l : lists) {
        ByteVec model;
        std::vector<ByteVec> chunks;
        if (l.coded) {
            // The pieces are views into the list's chunks, which have to stay alive through the
            // encoding.
            std::vector<huffman::Bytes> pieces(l.chunks.begin(), l.chunks.end());
            const auto enc = huffman::encode(pieces);
            model = enc.model.words();
            for (const auto& b : enc.blocks) chunks.push_back(b.words());
        } else {
            for (ByteVec c : l.chunks) {
                // A stored chunk of 8 bytes is listed with length 9 and takes 12 bytes in the
                // body.
                if (c.size() % 4 == 0) c.push_back(0);
                chunks.push_back(std::move(c));
            }
        }
        written.emplace_back(std::move(model), std::move(chunks));
    }
    // Two passes in the same order: first every length, list by list with the model's ahead of its
    // chunks', then the bodies. A stored list has a model length of 0 and no model body.
    for (const auto& [model, chunks] : written) {
        w.be16(static_cast<std::uint16_t>(model.size()));
        for (const auto& c : chunks) w.be16(static_cast<std::uint16_t>(c.size()));
    }
    pad4(w.bytes);
    for (const auto& [model, chunks] : written) {
        w.raw(model);
        for (ByteVec c : chunks) {
            pad4(c);
            w.raw(c);
        }
    }
    return std::move(w.bytes);
}

ByteVec ExportedNames::build() const {
    ChunkList list0{{}, coded}, list1{{}, coded};
    // Chunk n of both lists covers the same pages, and the counts in the first tell how many
    // entries of the second belong to each page. Five pages at two per chunk give chunks of 2, 2
    // and 1. An empty spec still gets one chunk per list. `pages_per_chunk` must not be 0, since
    // the loop advances by it.
    for (std::size_t at = 0; at < pages.size() || at == 0; at += pages_per_chunk) {
        const std::size_t end = std::min(pages.size(), at + pages_per_chunk);
        std::vector<std::string> page_names, anchor_names;
        std::vector<std::uint32_t> counts, offsets;
        for (std::size_t p = at; p < end; ++p) {
            page_names.push_back(pages[p].name);
            counts.push_back(static_cast<std::uint32_t>(pages[p].anchors.size()));
            for (const auto& [name, offset] : pages[p].anchors) {
                anchor_names.push_back(name);
                offsets.push_back(offset);
            }
        }
        list0.chunks.push_back(name_chunk(0x0c, 12, counts, 2, page_names));
        list1.chunks.push_back(name_chunk(0x08, 8, offsets, 4, anchor_names));
        if (pages.empty()) break;
    }
    std::uint16_t first = 0xFFFF, last = 0;
    for (const auto& p : pages) {
        first = std::min(first, name_key_of(p.name));
        last = std::max(last, name_key_of(p.name));
    }
    // Given keys replace the computed range, so a test can write a range that does not fit the
    // names.
    if (keys) std::tie(first, last) = *keys;
    ByteWriter header;
    header.u8(12).u8(0).be16(first).be16(last).be16(0).be16(0);
    const ChunkList lists[] = {list0, list1};
    return name_record(0x0f, header.bytes, lists);
}

ByteVec LinkNamesSpec::build() const {
    auto split = [](const auto& pairs) {
        std::pair<std::vector<std::string>, std::vector<std::uint32_t>> out;
        for (const auto& [n, c] : pairs) out.first.push_back(n), out.second.push_back(c);
        return out;
    };
    const auto [doc_names, doc_counts] = split(documents);
    const auto [page_names, page_counts] = split(pages);
    // Each list is a single chunk; the anchor list carries names alone, without values.
    const ChunkList lists[] = {
        {{name_chunk(0x08, 8, doc_counts, 2, doc_names)}, coded},
        {{name_chunk(0x08, 8, page_counts, 2, page_names)}, coded},
        {{name_chunk(0x04, 4, {}, 2, anchors)}, coded},
    };
    ByteWriter header;
    header.u8(16).zeros(3).be32(first_link).zeros(4);
    return name_record(0x10, header.bytes, lists);
}

std::uint16_t name_key_of(std::string_view name) {
    std::string lowered(name);
    // Only ASCII letters are folded, so "Home" and "home" share a key while bytes of other
    // charsets stay as they are.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // zlib inverts the register before and after; the key is taken before
    // the final inversion.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(lowered.data()), static_cast<uInt>(lowered.size()));
    // Inverting again undoes zlib's last step, and the cast keeps the low 16 bits.
    return static_cast<std::uint16_t>(~crc);
}

}  // namespace folivex::testsupport
