// libFuzzer target: piece lists read from the input run through Store::apply.
// Every list answers a status or record numbers that name records; nothing
// crashes. Sizes and counts are kept below 1 MiB, except values with the top
// bit set, which reach the 2^31 limits and are refused before any writing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/write/store.hpp"

using folivex::write::store::RecordPiece;

namespace {

// A cursor over the fuzz bytes. Once they run out, u8 answers 0 without moving, so the wider reads
// built on it need no checks of their own and a piece cut short is filled up with zeros.
struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t u8() { return n ? (--n, *p++) : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
    std::uint32_t u32() { return std::uint32_t{u16()} << 16 | u16(); }
    std::uint32_t size() {
        // 0x00123456 is cut to its low 20 bits, 0x23456, while 0x80000001 has the top bit set and
        // stays whole.
        const std::uint32_t v = u32();
        return (v & 0x80000000u) ? v : v & 0xFFFFF;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    // One store serves all the lists, so a later list works on whatever the earlier ones left in
    // it.
    folivex::write::store::Store store;
    for (int list = 0; list < 4 && in.n > 0; ++list) {
        std::vector<RecordPiece> pieces;
        const std::size_t count = in.u8() % 32;
        for (std::size_t k = 0; k < count && in.n > 0; ++k) {
            const std::uint8_t tag = in.u8();
            // One byte picks both the kind and the slot: 0x88 is 136, so 136 % 7 = 3 selects Write
            // and the top two bits give slot 2.
            const std::uint8_t slot = tag >> 6;
            switch (tag % 7) {
                case 0:
                    pieces.emplace_back(RecordPiece::Create{in.size()});
                    break;
                case 1:
                    pieces.emplace_back(RecordPiece::CreateOpen{in.size(), slot});
                    break;
                case 2:
                    pieces.emplace_back(RecordPiece::Reopen{in.u16(), slot});
                    break;
                case 3: {
                    const std::uint32_t address = in.size();
                    // The length is 37 times one byte, so at most 9435, and is capped by the input
                    // left, which keeps a short input from growing into a long run of zeros.
                    std::vector<std::uint8_t> bytes(std::min<std::size_t>(in.u8() * 37u, in.n));
                    for (auto& b : bytes) b = in.u8();
                    pieces.emplace_back(RecordPiece::Write{std::move(bytes), address, slot});
                    break;
                }
                case 4: {
                    const std::uint32_t address = in.size();
                    // Unlike Write, the length costs no input bytes, so a few bytes can ask for a
                    // fill of up to 0xFFFFF.
                    pieces.emplace_back(RecordPiece::Fill{address, in.u32() & 0xFFFFF, slot});
                    break;
                }
                case 5:
                    pieces.emplace_back(RecordPiece::Seal{in.size(), slot, in.u8()});
                    break;
                default:
                    pieces.emplace_back(RecordPiece::Close{slot});
                    break;
            }
        }
        auto answer = store.apply(pieces);
        if (!answer) {
            const std::uint32_t e = answer.error();
            // A refusal must carry one of these four statuses. The next list then runs on the same
            // store, so a refused list must leave it usable.
            if (e != 0x80000000u && e != 0x8007000Bu && e != 0x86010003u && e != 0x86010008u) __builtin_trap();
            continue;
        }
        for (std::uint16_t number : *answer) {
            if (number >= store.record_count()) __builtin_trap();
            (void)store.record_bytes(number);
        }
    }
    return 0;
}
