// The Palm database image, built in one buffer sized first.
#include "format/write/palmdb.hpp"

#include <algorithm>
#include <cstring>

#include "format/charset/mbcs.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::write::palmdb {

Database serialise(std::string_view name, std::span<const std::vector<std::uint8_t>> records,
                   const PlacedRecords* placed, std::vector<std::uint8_t> storage) {
    Database db;
    db.bytes = std::move(storage);
    db.bytes.clear();
    const std::size_t n = records.size();
    db.record_count = n;
    if (n > MAX_RECORDS) return Database{{}, n};
    const std::size_t placed_count = placed ? placed->sizes.size() : 0;
    if (placed_count != 0 && (placed->first > n || n - placed->first < placed_count))
        fault("records to place past the end of the record list");
    const auto is_placed = [&](std::size_t i) { return i - (placed ? placed->first : 0) < placed_count; };
    const auto size_of = [&](std::size_t i) {
        return is_placed(i) ? placed->sizes[i - placed->first] : records[i].size();
    };
    std::uint64_t offset = HEADER_SIZE + ENTRY_SIZE * n + 2;
    for (std::size_t i = 0; i < n; ++i) {
        offset += size_of(i);
        if (offset > 0xFFFFFFFFull) return Database{{}, n};
    }
    reserve_huge(db.bytes, static_cast<std::size_t>(offset));
    db.bytes.assign(static_cast<std::size_t>(HEADER_SIZE + ENTRY_SIZE * n + 2), 0);
    std::uint8_t* h = db.bytes.data();

    const std::string encoded = charset::encode_windows_1252(name);
    std::memcpy(h, encoded.data(), std::min(encoded.size(), NAME_BYTES));
    bytes::put32(db.bytes, 36, 1);  // creation date
    bytes::put32(db.bytes, 40, 1);  // modification date
    std::memcpy(h + 60, "SDoc", 4);
    std::memcpy(h + 64, "SilX", 4);
    bytes::put16(db.bytes, 76, static_cast<std::uint32_t>(n));

    std::uint64_t at = HEADER_SIZE + ENTRY_SIZE * n + 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* e = h + HEADER_SIZE + ENTRY_SIZE * i;
        bytes::put32(db.bytes, HEADER_SIZE + ENTRY_SIZE * i, static_cast<std::uint32_t>(at));
        e[4] = 0;
        e[5] = static_cast<std::uint8_t>(i >> 16);
        e[6] = static_cast<std::uint8_t>(i >> 8);
        e[7] = static_cast<std::uint8_t>(i);
        at += size_of(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_placed(i)) {
            db.bytes.insert(db.bytes.end(), records[i].begin(), records[i].end());
            continue;
        }
        // The placed run, written at once in its room.
        std::size_t room = 0;
        for (const std::size_t size : placed->sizes) room += size;
        const std::size_t start = db.bytes.size();
        db.bytes.resize(start + room);
        placed->write(std::span(db.bytes).subspan(start, room));
        i += placed_count - 1;
    }
    return db;
}

}  // namespace folivex::write::palmdb
