// Name records of section 16: 04 0f records (exported page names and their
// named anchors) and 04 10 records (the names behind links to other
// documents), their stored and coded name chunks, page-name lookup by the
// CRC-32 name key, and the resolution of section-5 link values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/open_document.hpp"

namespace folivex::read {

class Document;

namespace names {

using Bytes = std::span<const std::uint8_t>;
using ByteString = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const ByteString>;

// A parsed name record: its kind (exported names or link names), its header
// bytes from offset 4 (10 or 12 bytes), and for each list its chunks, decoded.
struct NameRecord {
    RecordKind kind = RecordKind::ExportedNames;
    ByteString header;
    std::vector<std::vector<ByteString>> lists;
};

struct NamedAnchor {
    ByteString name;  // possibly empty: the page itself
    std::uint32_t offset = 0;
    friend bool operator==(const NamedAnchor&, const NamedAnchor&) = default;
};

struct ExportedPage {
    ByteString name;
    std::vector<NamedAnchor> anchors;
    friend bool operator==(const ExportedPage&, const ExportedPage&) = default;
};

struct NameIndex {
    std::vector<ExportedPage> pages;
};

struct NameRecordRange {
    std::uint32_t record = 0;
    std::uint16_t first_key = 0;
    std::uint16_t last_key = 0;
    friend bool operator==(const NameRecordRange&, const NameRecordRange&) = default;
};

struct LinkName {
    ByteString anchor;
    std::uint32_t document = 0;  // index into the record's document names
    std::uint32_t page = 0;      // index into the record's page names
};

struct LinkNameRecord {
    std::uint32_t first_link = 0;
    std::vector<ByteString> documents;
    std::vector<ByteString> pages;
    std::vector<LinkName> links;  // in link-number order
};

// A link of a loaded 04 10 record, its indices pointing into the shared lists.
struct LoadedLink {
    std::uint32_t document = 0;
    std::uint32_t page = 0;
    SharedBytes anchor;
};

struct LoadedLinkRecord {
    std::uint32_t first_link = 0;
    std::vector<LoadedLink> links;
};

}  // namespace names

// The 04 0f records of section 16 with their key ranges (a Document cache).
struct NameList {
    std::vector<names::NameRecordRange> ranges;
    bool ordered = true;  // ranges in key order: lookups may binary-search
};

// The names of external links of all usable 04 10 records (a Document cache).
struct LinkNames {
    std::vector<names::SharedBytes> documents;
    std::vector<names::SharedBytes> pages;
    names::SharedBytes empty;
    std::vector<names::LoadedLinkRecord> records;  // sorted by first link number
    std::uint64_t charged = 0;
};

namespace names {

using NameRecordList = NameList;

Result<NameRecord> parse_name_record(Bytes record);

// The kind of a name chunk (its byte 0), which sets its header size.
enum class ChunkKind : std::uint8_t {
    Bare = 0x04,        // 4-byte header, names only
    Values = 0x08,      // 8-byte header, a value per name
    WideValues = 0x0c,  // 12-byte header, a value per name
};

// Pairs of (name, u16 value) of a chunk of kind WideValues (wide header) or
// Values.
Result<std::vector<std::pair<ByteString, std::uint16_t>>> parse_name_chunk(Bytes chunk, ChunkKind kind, bool wide);

// n names from `pos`, which moves past the last NUL.
Result<std::vector<ByteString>> read_chunk_names(Bytes chunk, std::uint64_t& pos, std::uint32_t n);

// One byte string per coded segment, decoded with the list's model.
Result<std::vector<ByteString>> decode_name_chunk(Bytes model, std::span<const Bytes> segments);

Result<NameIndex> parse_name_index(Bytes record);
Result<LinkNameRecord> parse_link_name_record(Bytes record);

const NameList& name_record_list(const Document& document);
const LinkNames& load_link_names(const Document& document);

// The text offset of the anchor of an exported page (the empty anchor names
// the page itself); nullopt when there is none.
Result<std::optional<std::uint32_t>> find_name(const Document& document, Bytes page, Bytes anchor);

// The lookup key: CRC-32 register (reflected 0xEDB88320, from 0xFFFFFFFF, not
// inverted) over the name with ASCII letters lowered; its low 16 bits.
std::uint16_t name_key(Bytes name);

}  // namespace names

namespace page {

struct OffsetTarget {
    std::uint32_t offset;
    friend bool operator==(const OffsetTarget&, const OffsetTarget&) = default;
};
struct ExternalTarget {
    names::SharedBytes document, page, anchor;
};
struct SpecialTarget {
    std::uint32_t value;
    friend bool operator==(const SpecialTarget&, const SpecialTarget&) = default;
};
using LinkValueTarget = std::variant<OffsetTarget, ExternalTarget, SpecialTarget>;

// The target of a section-5 link value; never fails.
LinkValueTarget resolve_link_value(const Document& document, std::uint32_t value);

}  // namespace page
}  // namespace folivex::read
