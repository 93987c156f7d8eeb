// Name records of section 16 as written: the name text encoder, counted names
// and name chunks, 0x0F and 0x10 records with their chunk lists compressed
// like text blocks, the name index of links into other documents, and the
// writer's own exported-name chunks.
//
// [SECTION] encoding   name text and counted names
// [SECTION] records    chunks and the 0x0F / 0x10 record layout
// [SECTION] index      external names and the 0x10 name index
// [SECTION] exports    the writer's 0x0F exported-name chunks
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace folivex::write::names {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// ---------------------------------------------------------------- [SECTION] encoding

// Text charset codes of a document's names.
inline constexpr std::uint8_t NAMES_LATIN1 = 0;
inline constexpr std::uint8_t NAMES_WINDOWS_1252 = 1;
inline constexpr std::uint8_t NAMES_UTF8 = 2;

// A name from UTF-8 into the names' charset: code 0 one byte per character
// below U+0100, code 1 the windows-1252 byte; '?' for a character without
// one and for each maximal invalid UTF-8 subpart. Other codes copy the bytes.
Bytes encode_name(std::uint8_t code, ByteView utf8);

// The name hash: the low 16 bits of the check-word register over the bytes;
// 0xFFFF for an empty name.
std::uint16_t name_hash(ByteView name);

// A counted name: its length (one byte below 128, else 0x80 | high byte and
// the low byte), the bytes, a zero byte. The library form keeps at most
// 32767 bytes of a longer name.
inline constexpr std::size_t COUNTED_NAME_LIMIT = 32767;
void push_counted_name(Bytes& buffer, ByteView name);
// The conversion form writes the full length; its callers keep chunks within
// 4096 bytes, so no longer name reaches it.
void write_counted_name(Bytes& buffer, ByteView name);

// ---------------------------------------------------------------- [SECTION] records

inline constexpr std::uint8_t EXPORT_NAMES_KIND = 0x0F;
inline constexpr std::uint8_t LINK_NAMES_KIND = 0x10;

struct ValueEntry {
    Bytes name;
    std::uint64_t value = 0;  // its low 16 bits are written
};

// Header byte, 0, be16 count, [be16 key pair], be16 sum of the values, 00 00,
// be16 values, counted names.
Bytes write_value_chunk(std::uint8_t header, std::span<const ValueEntry> entries,
                        std::optional<std::pair<std::uint16_t, std::uint16_t>> keys = std::nullopt);
// 04 00, be16 count, counted names.
Bytes write_plain_chunk(std::span<const Bytes> entries);

// One framed name record: the caller's header (10 bytes for 0x0F, 12 for
// 0x10), a count byte per list, the length area, then per list its model and
// its chunks, each chunk coded with the list's model unless storing it is
// shorter. A chunk whose stored length would be a multiple of 4 keeps its
// coded form: the reader takes such a length word as a coded chunk.
Bytes write_name_record(std::uint8_t kind, ByteView header, std::span<const std::vector<Bytes>> lists);

using ValueChunk = std::vector<ValueEntry>;
using PlainChunk = std::vector<Bytes>;

// A 0x10 record for the name index: documents and pages as value chunks,
// anchors as plain chunks, the record's first and last link numbers.
Bytes write_link_record(std::span<const ValueChunk> documents, std::span<const ValueChunk> pages,
                        std::span<const PlainChunk> anchors, std::uint32_t first_link, std::uint32_t last_link);

// ---------------------------------------------------------------- [SECTION] index

struct NoDocument {
    friend auto operator<=>(const NoDocument&, const NoDocument&) = default;
};
// The document of an external name, in the order the index sorts them:
// a number into the writer's document list, a text, or none.
using DocumentRef = std::variant<std::uint64_t, Bytes, NoDocument>;

struct ExternalName {
    DocumentRef document;
    Bytes page;
    Bytes anchor;
    friend auto operator<=>(const ExternalName&, const ExternalName&) = default;
    friend bool operator==(const ExternalName&, const ExternalName&) = default;
};

// "ext:" names: field 0 ("w" and a text, "s" and a decimal number, or
// anything else for none), 0x01, the page, optionally 0x01 and the anchor.
std::optional<ExternalName> split_external_name(ByteView name);

// Chunks are closed before their planned size passes this.
inline constexpr std::uint32_t CHUNK_LIMIT = 4095;
// A record holds at most eight chunks.
inline constexpr std::size_t RECORD_CHUNKS = 7;

template <class E>
struct PlannedList {
    std::vector<std::vector<E>> closed;
    std::vector<E> open;
    std::uint32_t bytes = 0;

    std::size_t open_count() const { return open.empty() ? 0 : 1; }
    void close() {
        if (!open.empty()) closed.push_back(std::move(open));
        open.clear();
        bytes = 0;
    }
};

// The 0x10 record under construction.
struct LinkRecordPlan {
    PlannedList<ValueEntry> documents;
    PlannedList<ValueEntry> pages;
    PlannedList<Bytes> anchors;
    std::uint32_t first_link = 0;
    std::uint32_t last_link = 0;
};

using LinkMap = std::map<ExternalName, std::uint32_t>;

struct NameIndex {
    std::vector<Bytes> records;  // framed 0x10 records, in link-number order
    LinkMap links;
};

void add_document_name(LinkRecordPlan& record, const Bytes& encoded);
void finish_link_record(LinkRecordPlan& record, std::uint32_t last_link, std::vector<LinkRecordPlan>& records);
NameIndex write_name_index(std::span<const Bytes> document_list, std::span<const ExternalName> names,
                           std::uint8_t code);

// ---------------------------------------------------------------- [SECTION] exports

struct ExportAnchor {
    Bytes name;  // UTF-8
    std::uint32_t value = 0;
};

struct ExportPage {
    Bytes name;  // UTF-8
    std::uint32_t start = 0;
    std::vector<ExportAnchor> anchors;
};

// A page's name lower-cased in A-Z, every byte outside the letters, digits
// and ! % ' ( ) * - . / _ ~ written as "%xx".
Bytes page_key(ByteView name);

struct PlannedPage {
    Bytes key;
    std::uint16_t hash = 0;
    std::uint32_t anchors = 0;  // placed in this record
};

struct PlannedAnchor {
    Bytes name;
    std::uint16_t hash = 0;
    std::uint32_t value = 0;
};

struct PageRecordPlan {
    std::vector<std::vector<PlannedPage>> page_chunks;
    std::vector<std::vector<PlannedAnchor>> anchor_chunks;
    std::optional<std::uint16_t> moved;  // the hash of a page taken out at the record's end
};

struct ExportPlan {
    std::vector<std::vector<PlannedPage>> page_chunks;
    std::vector<std::vector<PlannedAnchor>> anchor_chunks;
    std::vector<PlannedPage> open_pages;
    std::uint32_t page_size = 12;
    std::vector<PlannedAnchor> open_anchors;
    std::uint32_t anchor_size = 8;
    std::vector<PageRecordPlan> records;
};

void add_page_name(ExportPlan& plan, const Bytes& key);
void finish_page_record(ExportPlan& plan);
std::vector<Bytes> write_name_chunks(std::span<const ExportPage> pages, std::uint8_t code);

}  // namespace folivex::write::names
