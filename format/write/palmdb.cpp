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
    const std::size_t n = records.size();
    if (n > MAX_RECORDS) return Database{{}, n};
    const std::size_t placed_count = placed ? placed->sizes.size() : 0;
    if (placed_count != 0 && (placed->first > n || n - placed->first < placed_count))
        fault("records to place past the end of the record list");
    const auto is_placed = [&](std::size_t i) { return i - (placed ? placed->first : 0) < placed_count; };
    const auto size_of = [&](std::size_t i) {
        return is_placed(i) ? placed->sizes[i - placed->first] : records[i].size();
    };
    const std::size_t list_end = HEADER_SIZE + ENTRY_SIZE * n + 2;
    std::uint64_t offset = list_end;
    for (std::size_t i = 0; i < n; ++i) {
        offset += size_of(i);
        if (offset > 0xFFFFFFFFull) return Database{{}, n};
    }
    // The image is sized once and every byte of it written below: a spent
    // buffer keeps the bytes it holds up to its size (none of which is read)
    // instead of being cleared and zero-filled again.
    Database db{std::move(storage), n};
    if (db.bytes.capacity() < offset) db.bytes.clear();
    reserve_huge(db.bytes, static_cast<std::size_t>(offset));
    db.bytes.resize(static_cast<std::size_t>(offset));
    std::uint8_t* h = db.bytes.data();

    std::memset(h, 0, list_end);
    const std::string encoded = charset::encode_windows_1252(name);
    std::memcpy(h, encoded.data(), std::min(encoded.size(), NAME_BYTES));
    bytes::put32(db.bytes, 36, 1);  // creation date
    bytes::put32(db.bytes, 40, 1);  // modification date
    std::memcpy(h + 60, "SDoc", 4);
    std::memcpy(h + 64, "SilX", 4);
    bytes::put16(db.bytes, 76, static_cast<std::uint32_t>(n));

    std::uint64_t at = list_end;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* e = h + HEADER_SIZE + ENTRY_SIZE * i;
        bytes::put32(db.bytes, HEADER_SIZE + ENTRY_SIZE * i, static_cast<std::uint32_t>(at));
        e[4] = 0;
        e[5] = static_cast<std::uint8_t>(i >> 16);
        e[6] = static_cast<std::uint8_t>(i >> 8);
        e[7] = static_cast<std::uint8_t>(i);
        at += size_of(i);
    }
    at = list_end;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_placed(i)) {
            if (!records[i].empty()) std::memcpy(h + at, records[i].data(), records[i].size());
            at += records[i].size();
            continue;
        }
        // The placed run, written at once in its room, which it fills.
        std::size_t room = 0;
        for (const std::size_t size : placed->sizes) room += size;
        placed->write(std::span(db.bytes).subspan(static_cast<std::size_t>(at), room));
        at += room;
        i += placed_count - 1;
    }
    return db;
}

}  // namespace folivex::write::palmdb
