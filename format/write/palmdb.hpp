// Serialisation of records into one Palm database of type SDoc, creator SilX:
// the 78-byte header, the record list, two zero bytes, the records.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace folivex::write::palmdb {

inline constexpr std::size_t HEADER_SIZE = 78;
inline constexpr std::size_t ENTRY_SIZE = 8;
inline constexpr std::size_t MAX_RECORDS = 65535;
inline constexpr std::size_t NAME_BYTES = 31;

struct Database {
    std::vector<std::uint8_t> bytes;  // empty when the Palm limits are passed
    std::size_t record_count = 0;
};

// A run of records whose bytes are written straight into the image once
// their place is known, rather than copied there: records[first + k] stands
// empty in the list for the record of sizes[k] bytes; `write` fills the
// room of them all, one after another.
struct PlacedRecords {
    std::size_t first = 0;
    std::vector<std::size_t> sizes;
    std::function<void(std::span<std::uint8_t>)> write;
};

// `name` is UTF-8 text, written in windows-1252 and cut to 31 bytes. More
// than 65 535 records, or offsets past 32 bits, give empty bytes.
// `storage`: a spent buffer whose memory the image takes when it holds it
// (its bytes are overwritten): memory written once already costs nothing
// more to fill, where fresh memory makes the system find and clear pages.
Database serialise(std::string_view name, std::span<const std::vector<std::uint8_t>> records,
                   const PlacedRecords* placed = nullptr, std::vector<std::uint8_t> storage = {});

}  // namespace folivex::write::palmdb
