// Text record writers: header of 4h bytes (04 00, check word, header length,
// segment offsets in words, block flags), the model, then the blocks.

#include "tests/support/isilo_text.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/base/bytes.hpp"
#include "tests/support/huffman.hpp"

namespace folivex::testsupport {
StoredBlock stored_block(std::span<const std::uint8_t> text) {
    StoredBlock b{ByteVec(text.begin(), text.end()), 0x04};
    // Five bytes need 3 pad bytes; the outer % 4 turns the 4 that a full multiple would give into
    // 0. The result is thus 0 to 3 and fits in the two bits below 0x04.
    const auto pad = static_cast<std::uint8_t>((4 - text.size() % 4) % 4);
    b.bytes.resize(b.bytes.size() + pad, 0);
    b.flag |= pad;
    return b;
}

ByteVec text_record_bytes(std::span<const std::uint8_t> model, std::span<const StoredBlock> blocks,
                          std::optional<std::uint16_t> header_words) {
    if (blocks.size() > 8) throw std::invalid_argument("more than eight blocks");
    // A header of h words holds n = (4h - 11) / 3 blocks: n + 1 offsets of two bytes from byte 8,
    // then n flag bytes from byte 11 + 2n. Three words hold none, four hold one, nine hold eight.
    std::uint16_t h = 3;
    while ((4u * h - 11) / 3 < blocks.size()) ++h;
    if (header_words) h = *header_words;
    const std::size_t n = (4 * h - 11) / 3;
    ByteVec out(4u * h, 0);
    out[0] = 0x04;
    bytes::put16(out, 6, h);
    auto pad4 = [](ByteVec& v) { v.resize((v.size() + 3) / 4 * 4, 0); };
    out.insert(out.end(), model.begin(), model.end());
    pad4(out);
    // Runs once more than there are blocks, so the last offset marks the end of the data. A slot
    // without a block writes the same offset as the next one and so reads as empty. The division
    // by 4 is exact because pad4 ran after each append.
    for (std::size_t k = 0; k <= n; ++k) {
        bytes::put16(out, 8 + 2 * k, static_cast<std::uint32_t>(out.size() / 4));
        if (k < n && k < blocks.size()) {
            out[11 + 2 * n + k] = blocks[k].flag;
            out.insert(out.end(), blocks[k].bytes.begin(), blocks[k].bytes.end());
            pad4(out);
        }
    }
    return out;
}

ByteVec text_record(std::span<const std::uint8_t> text, std::uint8_t stored_mask) {
    std::vector<huffman::Bytes> pieces;
    for (std::size_t at = 0; at < text.size(); at += 4096)
        pieces.push_back(text.subspan(at, std::min<std::size_t>(4096, text.size() - at)));
    // Every piece is encoded, even those that the mask then stores, so the one model also counts
    // the text of stored blocks. Text over 32768 bytes makes more than eight pieces, and
    // text_record_bytes throws.
    const auto encoded = huffman::encode(pieces);
    std::vector<StoredBlock> blocks;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (stored_mask & (1u << i))
            blocks.push_back(stored_block(pieces[i]));
        else
            blocks.push_back({encoded.blocks[i].words(), 0});
    }
    return text_record_bytes(encoded.model.words(), blocks);
}

std::vector<ByteVec> text_records(std::span<const std::uint8_t> text, std::uint8_t stored_mask) {
    std::vector<ByteVec> out;
    for (std::size_t at = 0; at < text.size(); at += 32768)
        out.push_back(text_record(text.subspan(at, std::min<std::size_t>(32768, text.size() - at)), stored_mask));
    return out;
}

}  // namespace folivex::testsupport
