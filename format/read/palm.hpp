// The Palm database container: the 78-byte header, the type probe that tells
// an iSilo document from a PalmDoc file, and the record list. Only reads;
// every failure is a FormatError.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/read/error.hpp"

namespace folivex::read::palm {

using Bytes = std::span<const std::uint8_t>;
using TypeCreator = std::array<std::uint8_t, 8>;  // type then creator, as stored

inline constexpr std::uint64_t HEADER_SIZE = 78;
inline constexpr std::uint64_t RECORD_ENTRY_SIZE = 8;

struct PalmHeader {
    std::string name;  // UTF-8, decoded from windows-1252
    TypeCreator type_creator{};
    std::uint32_t created = 0;   // seconds since 1904-01-01
    std::uint32_t modified = 0;  // seconds since 1904-01-01
    std::uint16_t attributes = 0;
};

enum class DocumentKind : std::uint8_t { ISilo, PalmDoc };

// Needs only the first 78 bytes.
Result<PalmHeader> parse_header(Bytes bytes);

// The header and the type test; reads nothing beyond byte 77, so the loader
// can give it just the start of a file.
Result<DocumentKind> probe_type(Bytes bytes);

// The type/creator test alone (`Unsupported` for ToGo, `NotISilo` for the rest).
Result<DocumentKind> kind_of(const TypeCreator& type_creator);

// The start of each record, then the file length: n + 1 non-decreasing
// offsets, none past the end of `bytes`.
Result<std::vector<std::uint64_t>> record_offsets(Bytes bytes);

}  // namespace folivex::read::palm
