// The Palm database container: the 78-byte header, the type probe that tells
// an iSilo document from a PalmDoc file, and the record list. Only reads;
// every failure is a FormatError.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/read/format_error.hpp"
#include "platform/base/bytes.hpp"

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

// A database's record offsets, read where the file holds its record list:
// n + 1 of them, each record's start and then the file length, in order and
// none past the end of the file (`record_offsets` checks them once). Nothing
// is copied: a large database's list, copied at every opening, takes fresh
// memory page by page. Valid while the bytes it was made from are.
class RecordOffsets {
public:
    RecordOffsets() = default;
    // n + 1.
    std::size_t size() const { return count_ + 1; }
    std::uint64_t operator[](std::size_t i) const {
        return i < count_ ? *bytes::be32_at(file_, HEADER_SIZE + RECORD_ENTRY_SIZE * i) : file_.size();
    }
    // True when these are the offsets of `file` itself (the same bytes, not
    // a copy of them).
    bool of(Bytes file) const { return file.data() == file_.data() && file.size() == file_.size(); }

private:
    friend Result<RecordOffsets> record_offsets(Bytes bytes);
    Bytes file_;
    std::size_t count_ = 0;
};

// The record offsets of the database `bytes` holds.
Result<RecordOffsets> record_offsets(Bytes bytes);

}  // namespace folivex::read::palm
