// Table, groups and database writers for tests.

#include "tests/support/isilo_doc.hpp"

#include <stdexcept>

#include "platform/base/bytes.hpp"
#include "tests/support/isilo_text.hpp"

namespace folivex::testsupport {

// Codes 1 and 3 put the low bits of a value too big for the base field there with the top bit set,
// and its high bits in a second list that follows the whole base list in the same order. Code 1
// turns 300 into 0xAC with extension byte 2; code 3 turns 100000 into 0x86A0 with extension word
// 3. Codes 0 and 2 have no extension and keep just the low 8 or 16 bits.
ByteVec integer_list(std::uint8_t code, std::span<const std::uint32_t> values) {
    ByteWriter base, ext;
    for (std::uint32_t v : values) {
        switch (code) {
            case 0:
                base.u8(static_cast<std::uint8_t>(v));
                break;
            case 1:
                if (v < 0x80)
                    base.u8(static_cast<std::uint8_t>(v));
                else
                    base.u8(static_cast<std::uint8_t>(0x80 | (v & 0x7F))), ext.u8(static_cast<std::uint8_t>(v >> 7));
                break;
            case 2:
                base.be16(static_cast<std::uint16_t>(v));
                break;
            default:
                if (v < 0x8000)
                    base.be16(static_cast<std::uint16_t>(v));
                else
                    base.be16(static_cast<std::uint16_t>(0x8000 | (v & 0x7FFF))),
                        ext.be16(static_cast<std::uint16_t>(v >> 15));
        }
    }
    base.raw(ext.bytes);
    return std::move(base.bytes);
}

ByteVec TableSpec::build() const {
    if (keys.empty()) throw std::invalid_argument("a table needs a key");
    std::vector<std::uint32_t> deltas;
    // Each key is stored as its gap to the one before, less one: 0, 4, 8 gives the deltas 3, 3. An
    // equal key would wrap to 0xFFFFFFFF, hence the strict order.
    for (std::size_t i = 1; i < keys.size(); ++i) deltas.push_back(keys[i] - keys[i - 1] - 1);
    ByteWriter w;
    w.u8(0x04).u8(0x02).be16(0).u8(16).u8(variant);
    w.u8(static_cast<std::uint8_t>(key_code | (value_code << 2))).u8(second_code);
    w.be16(0).be16(static_cast<std::uint16_t>(keys.size())).be32(keys[0]).be32(0);
    w.raw(integer_list(key_code, deltas));
    const std::size_t column = w.bytes.size();
    // Patched in once the key list is packed: three keys with small gaps and code 3 put the values
    // at 20 + 2 * 2 = 24.
    bytes::put16(w.bytes, 8, static_cast<std::uint32_t>(column));
    if (variant != 2) {
        w.raw(integer_list(value_code, values));
        return std::move(w.bytes);
    }
    const ByteVec first = integer_list(value_code, values);
    // The length counts these four header bytes, so it is also the second column's distance from
    // the column's start.
    w.u8(0x04).u8(column_code).be16(static_cast<std::uint16_t>(4 + first.size())).raw(first);
    if (column_code == 3)
        w.raw(byte_column);
    else if (second_values)
        w.raw(integer_list(second_code, *second_values));
    return std::move(w.bytes);
}

ByteVec groups_record(std::uint8_t set, std::span<const std::pair<std::uint16_t, std::uint16_t>> pairs) {
    ByteWriter w;
    // The count is stored less one (two pairs store 1), so at least one pair is needed.
    w.u8(0x04).u8(0x03).be16(0).u8(4).u8(set).be16(static_cast<std::uint16_t>(pairs.size() - 1));
    for (auto [f, k] : pairs) w.be16(f).be16(k);
    return std::move(w.bytes);
}

std::uint16_t ISiloBuilder::add(ByteVec record) {
    records.push_back(std::move(record));
    return static_cast<std::uint16_t>(records.size());
}

void ISiloBuilder::section(read::Section s, std::vector<ByteVec> run) {
    // The run's first number must be taken before the records are added. An empty run gets that
    // number with a count of 0.
    record0.section(s) = {next_record(), static_cast<std::uint16_t>(run.size())};
    for (auto& r : run) add(std::move(r));
}

void ISiloBuilder::text(std::span<const std::uint8_t> text, std::uint8_t stored_mask) {
    section(read::Section::Text, text_records(text, stored_mask));
    record0.text_length = static_cast<std::uint32_t>(text.size());
}

ByteVec ISiloBuilder::build() const { return isilo_database(record0, records).build(); }

}  // namespace folivex::testsupport
