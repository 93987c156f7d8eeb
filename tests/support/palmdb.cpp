// Palm database writer for tests: containers, iSilo record 0, PalmDoc files
// and bookmark records, from plain structs.
#include "tests/support/palmdb.hpp"

#include <algorithm>

#include "platform/base/bytes.hpp"

namespace folivex::testsupport {

// Turns plain structs into the bytes of Palm databases. Fields go through a ByteWriter, whose
// methods append and return the writer, so a chain of calls is the layout from front to back, and
// moving a call shifts what follows it. The record builders yield one record's bytes each;
// isilo_database and PalmDocFile::database gather them in a PalmDb with record 0 first, and
// PalmDb::build puts the header and record list before them.
ByteWriter& ByteWriter::u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
}
ByteWriter& ByteWriter::be16(std::uint16_t v) {
    bytes::put16(bytes, v);
    return *this;
}
ByteWriter& ByteWriter::be32(std::uint32_t v) {
    bytes::put32(bytes, v);
    return *this;
}
ByteWriter& ByteWriter::raw(std::span<const std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}
ByteWriter& ByteWriter::raw(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}
ByteWriter& ByteWriter::zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
}

ByteVec to_bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

namespace {

// Appends exactly width bytes, so the fields after it keep their offsets. A text that fills the
// width gets no closing NUL.
void fixed(ByteWriter& w, std::string_view s, std::size_t width) {
    const std::string_view cut = s.substr(0, std::min(s.size(), width));
    w.raw(cut).zeros(width - cut.size());
}

}  // namespace

ByteVec PalmDb::build() const {
    ByteWriter w;
    fixed(w, name, 32);
    w.be16(attributes).be16(0).be32(created).be32(modified).zeros(16);
    fixed(w, type, 4);
    fixed(w, creator, 4);
    w.zeros(8).be16(record_count.value_or(static_cast<std::uint16_t>(records.size())));

    const std::size_t listed = record_count.value_or(static_cast<std::uint16_t>(records.size()));
    // The header above is 78 bytes and each list entry takes 8, so with two records the first
    // starts at 78 + 16 = 94.
    std::uint32_t at = static_cast<std::uint32_t>(78 + 8 * listed);
    for (std::size_t i = 0; i < listed; ++i) {
        std::uint32_t offset = at;
        // An override replaces just the entries it reaches; at still advances by the real sizes,
        // so later entries keep their true offsets.
        if (offsets && i < offsets->size()) offset = (*offsets)[i];
        w.be32(offset).be32(static_cast<std::uint32_t>(i) & 0x00FFFFFF);
        if (i < records.size()) at += static_cast<std::uint32_t>(records[i].size());
    }
    for (const ByteVec& r : records) w.raw(r);
    return std::move(w.bytes);
}

ByteVec ISiloRecord0::build() const {
    ByteWriter w;
    w.raw(version).zeros(8).be16(year).u8(month).u8(day).u8(hour).u8(minute).u8(second).u8(0);
    w.be32(text_length).be16(blocks_per_record).be16(block_size).be16(0).be16(page_count);
    w.be16(closing_record).be16(bookmark_record).be16(encoding_flags).be16(document_flags);
    // Gaps are written as differences of offsets: document_flags ends at 40 and charset_number
    // starts at 58, so 18 zeros lie between.
    w.zeros(58 - 40).be16(charset_number).zeros(64 - 60).be16(link_name_records).zeros(130 - 66);
    w.be16(property_directory).be16(groups_record).be16(second_groups_record).be16(messages_record).zeros(2);
    // Two parallel arrays rather than pairs: section s has its first record at 140 + 2s and its
    // count at 176 + 2s, and the 18 counts end at 212.
    for (const auto& s : sections) w.be16(s.first);
    for (const auto& s : sections) w.be16(s.second);
    // A smaller size cuts the tail, a larger one adds zeros; the floor of 4 keeps the version.
    w.bytes.resize(std::max<std::size_t>(size, 4), 0);
    return std::move(w.bytes);
}

ByteVec closing_record() { return ByteVec{0x00, 0x08, 0, 0, 0, 0, 0, 0}; }

PalmDb isilo_database(const ISiloRecord0& record0, std::vector<ByteVec> records) {
    PalmDb db;
    db.records.push_back(record0.build());
    if (records.empty()) records = {closing_record(), closing_record()};
    for (ByteVec& r : records) db.records.push_back(std::move(r));
    return db;
}

ByteVec bookmark_record_raw(std::uint16_t count, std::span<const std::uint8_t> name_block,
                            std::span<const std::uint32_t> positions) {
    ByteWriter w;
    w.be16(0x0008).be16(0).be16(count).be16(static_cast<std::uint16_t>(name_block.size())).raw(name_block);
    // The size field above leaves this pad byte out. A block of 5 bytes starts at 8 and ends at
    // 13, so the positions start at 14.
    if (name_block.size() % 2) w.u8(0);
    for (std::uint32_t p : positions) w.be32(p);
    return std::move(w.bytes);
}

// Names and positions are gathered in one pass, so the nth NUL-ended name belongs to the nth
// position.
ByteVec BookmarkRecord::build() const {
    ByteVec block;
    std::vector<std::uint32_t> positions;
    for (const Entry& e : entries) {
        block.insert(block.end(), e.name.begin(), e.name.end());
        block.push_back(0);
        positions.push_back(e.position);
    }
    return bookmark_record_raw(static_cast<std::uint16_t>(entries.size()), block, positions);
}

// Keeps in head the latest position for each three-byte hash and tries that single candidate, so a
// match may be missed, but one is compared byte by byte before use. A match may run into the bytes
// it produces: in aaaa the first a is a literal and the rest a copy of length 3 from distance 1.
ByteVec palmdoc_compress(std::span<const std::uint8_t> text) {
    // A copy code has 11 bits for the distance and 3 for the length less 3, hence 2047 and 10.
    constexpr std::size_t MAX_DISTANCE = 2047;
    constexpr std::size_t MAX_LENGTH = 10;
    std::vector<std::int64_t> head(1 << 12, -1);
    const auto hash = [&](std::size_t i) { return ((text[i] << 8) ^ (text[i + 1] << 4) ^ text[i + 2]) & 0xFFF; };
    const std::size_t n = text.size();
    ByteVec out;
    std::size_t i = 0;
    while (i < n) {
        std::size_t best = 0, best_distance = 0;
        if (i + 3 <= n) {
            const std::int64_t candidate = head[hash(i)];
            if (candidate >= 0 && i - static_cast<std::size_t>(candidate) <= MAX_DISTANCE) {
                const std::size_t c = static_cast<std::size_t>(candidate);
                std::size_t len = 0;
                while (len < MAX_LENGTH && i + len < n && text[c + len] == text[i + len]) ++len;
                if (len >= 3) best = len, best_distance = i - c;
            }
        }
        if (best) {
            // Distance 1 and length 3 give 0x8008; the largest values give 0xBFFF, so the first
            // byte stays within 0x80 to 0xBF.
            const unsigned w = 0x8000u | static_cast<unsigned>(best_distance << 3) | static_cast<unsigned>(best - 3);
            out.push_back(static_cast<std::uint8_t>(w >> 8));
            out.push_back(static_cast<std::uint8_t>(w));
            for (std::size_t k = 0; k < best; ++k, ++i)
                if (i + 3 <= n) head[hash(i)] = static_cast<std::int64_t>(i);
            continue;
        }
        if (i + 3 <= n) head[hash(i)] = static_cast<std::int64_t>(i);
        const std::uint8_t b = text[i];
        // A space and the next character share one byte from 0xC0 up: space and t (0x74) become
        // 0xF4.
        if (b == ' ' && i + 1 < n && text[i + 1] >= 0x40 && text[i + 1] <= 0x7F) {
            out.push_back(static_cast<std::uint8_t>(text[i + 1] | 0x80));
            if (i + 4 <= n) head[hash(i + 1)] = static_cast<std::int64_t>(i + 1);
            i += 2;
        } else if (b == 0 || (b >= 0x09 && b <= 0x7F)) {
            out.push_back(b);
            ++i;
        } else {
            // A run of up to 8 bytes that cannot stand for themselves.
            std::size_t run = 1;
            while (run < 8 && i + run < n && (text[i + run] >= 0x80 || (text[i + run] >= 1 && text[i + run] <= 8)))
                ++run;
            out.push_back(static_cast<std::uint8_t>(run));
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                       text.begin() + static_cast<std::ptrdiff_t>(i + run));
            for (std::size_t k = 1; k < run; ++k)
                if (i + k + 3 <= n) head[hash(i + k)] = static_cast<std::int64_t>(i + k);
            i += run;
        }
    }
    return out;
}

ByteVec palmdoc_record0(std::uint16_t compression, std::uint32_t text_length, std::uint16_t text_records,
                        std::uint16_t record_size) {
    ByteWriter w;
    w.be16(compression).be16(0).be32(text_length).be16(text_records).be16(record_size).be32(0);
    return std::move(w.bytes);
}

PalmDb PalmDocFile::database() const {
    PalmDb db;
    db.name = name;
    db.type = "TEXt";
    db.creator = creator;
    db.created = created;
    db.modified = modified;
    // A record_size of 0 still goes into record 0 unless overridden, but the text is cut at 4096,
    // since a step of 0 would never end the loop.
    const std::size_t step = record_size == 0 ? 4096 : record_size;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::vector<ByteVec> records;
    for (std::size_t at = 0; at < text.size(); at += step) {
        std::span<const std::uint8_t> chunk(data + at, std::min(step, text.size() - at));
        records.push_back(compression == 2 ? palmdoc_compress(chunk) : ByteVec(chunk.begin(), chunk.end()));
    }
    db.records.push_back(palmdoc_record0(compression, text_length.value_or(static_cast<std::uint32_t>(text.size())),
                                         text_records.value_or(static_cast<std::uint16_t>(records.size())),
                                         record_size_field.value_or(record_size)));
    for (ByteVec& r : records) db.records.push_back(std::move(r));
    return db;
}

}  // namespace folivex::testsupport
