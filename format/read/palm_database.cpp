// Palm database header, type probe and record list.
#include "format/read/palm_database.hpp"

#include <algorithm>

#include "format/charset/mbcs.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read::palm {

namespace {

constexpr std::uint64_t NAME_SIZE = 32;

// Compares four bytes from `at`: 0 for the type, 4 for the creator. The tag's closing null is left
// out.
bool starts_with(const TypeCreator& tc, std::size_t at, const char (&tag)[5]) {
    return std::equal(tag, tag + 4, tc.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

Result<PalmHeader> parse_header(Bytes bytes) {
    if (bytes.size() < HEADER_SIZE) return std::unexpected(FormatError::truncated("PDB header"));
    PalmHeader h;
    const Bytes name_field = bytes.first(NAME_SIZE);
    // A name that fills all 32 bytes has no null; the search then stops at the field's end and the
    // whole field is decoded.
    const auto nul = std::find(name_field.begin(), name_field.end(), std::uint8_t{0});
    h.name = charset::decode_windows_1252(name_field.first(static_cast<std::size_t>(nul - name_field.begin())));
    h.attributes = *bytes::be16_at(bytes, 32);
    h.created = *bytes::be32_at(bytes, 36);
    h.modified = *bytes::be32_at(bytes, 40);
    std::copy_n(bytes.begin() + 60, 8, h.type_creator.begin());
    return h;
}

// An iSilo document must match in both type and creator, a PalmDoc by its type alone, so TEXt
// passes with any creator.
Result<DocumentKind> kind_of(const TypeCreator& tc) {
    if (starts_with(tc, 0, "SDoc") && starts_with(tc, 4, "SilX")) return DocumentKind::ISilo;
    if (starts_with(tc, 0, "TEXt")) return DocumentKind::PalmDoc;
    if (starts_with(tc, 0, "ToGo"))
        return std::unexpected(FormatError::unsupported("iSilo 1.x/2.x document (ToGo), not supported"));
    return std::unexpected(FormatError::not_isilo(tc));
}

Result<DocumentKind> probe_type(Bytes bytes) {
    // Only the first 78 bytes matter, whatever the caller hands in.
    auto header = parse_header(bytes.first(std::min<std::size_t>(bytes.size(), HEADER_SIZE)));
    if (!header) return std::unexpected(header.error());
    return kind_of(header->type_creator);
}

Result<RecordOffsets> record_offsets(Bytes bytes) {
    if (bytes.size() < HEADER_SIZE) return std::unexpected(FormatError::truncated("PDB header"));
    const std::uint64_t n = *bytes::be16_at(bytes, 76);
    // Three records put the end of the list at 78 + 8 * 3 = 102. The test below is what lets the
    // loop read each entry unchecked.
    const std::uint64_t list_end = HEADER_SIZE + RECORD_ENTRY_SIZE * n;
    if (bytes.size() < list_end) return std::unexpected(FormatError::truncated("record list"));

    RecordOffsets offsets;
    // Set before the loop, since offsets[i] reads through this member and the count.
    offsets.file_ = bytes;
    offsets.count_ = static_cast<std::size_t>(n);
    // The first record may not start inside the list itself.
    std::uint64_t minimum = list_end;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t offset = offsets[i];
        // Equal offsets pass and mean an empty record.
        if (offset < minimum) return std::unexpected(FormatError::damaged("record offsets out of order"));
        // An offset equal to the file length is accepted: that record is empty.
        if (offset > bytes.size()) return std::unexpected(FormatError::truncated("record data"));
        minimum = offset;
    }
    return offsets;
}

}  // namespace folivex::read::palm
