// Bookmark record reading and the decoding of its names. Names follow their
// own charset rules: a UTF-16 document's names cannot be read, and a charset
// number we do not know gives ISO-8859-1 names.
#include "format/read/bookmark_record.hpp"

#include <algorithm>
#include <functional>

#include "format/charset/mbcs.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::read {

namespace {

// Either flag settles the charset whatever the charset number says. The UTF-16 bit is tested
// first, so a header with both bits set is refused.
constexpr std::uint16_t UTF16_FLAG = 0x0010;
constexpr std::uint16_t UTF8_FLAG = 0x0008;

// Each byte value is taken as the code point itself, so 0xE9 becomes U+00E9, which takes two bytes
// in UTF-8. The reserved size is therefore only a lower bound.
std::string decode_latin1(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) utf8::append(out, b);
    return out;
}

// The results index the multibyte tables in the order given in mbcs.hpp, so they must change
// together with it. Several charset numbers may share one table.
std::optional<std::uint8_t> multibyte_index(std::uint16_t mib) {
    switch (mib) {
        case 17:
            return 0;
        case 18:
            return 1;
        case 38:
            return 2;
        case 57:
        case 113:
        case 114:
        case 2025:
            return 3;
        case 2026:
        case 2101:
            return 4;
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<std::vector<Bookmark>> decode_bookmark_names(const DocumentHeader& header, std::span<const RawBookmark> raw) {
    const std::uint16_t flags = header.encoding_flags;
    const std::uint16_t mib = header.charset_number;
    std::function<std::string(Bytes)> decode;
    if ((flags & UTF16_FLAG) || mib == 1013)
        return std::unexpected(FormatError::unsupported("bookmark names of a UTF-16 document"));
    if ((flags & UTF8_FLAG) || mib == 106) {
        decode = [](Bytes b) { return charset::decode_text(charset::Charset{charset::Charset::Kind::Utf8, 0}, b); };
    } else if (const auto table = charset::single_byte_table_index(mib)) {
        decode = [t = *table](Bytes b) { return charset::decode_single_byte(t, b); };
    } else if (mib == 0 || mib == 3 || mib == 4 || mib == 2252) {
        decode = [](Bytes b) { return charset::decode_windows_1252(b); };
    } else if (const auto index = multibyte_index(mib)) {
        decode = [i = *index](Bytes b) { return charset::decode_multibyte(i, b); };
    } else if (mib == 1014 || mib == 1015) {
        // Without this branch both numbers would fall through to the ISO-8859-1 fallback below and
        // give garbled names instead of an error.
        return std::unexpected(FormatError::unsupported("bookmark names in this charset"));
    } else {
        decode = decode_latin1;
    }
    std::vector<Bookmark> out;
    out.reserve(raw.size());
    for (const RawBookmark& r : raw) out.push_back(Bookmark{decode(r.name), r.position});
    return out;
}

Result<std::vector<Bookmark>> read_bookmark_record(const Document& document) {
    const std::uint32_t number = document.header().bookmark_record;
    if (!document.has_record(number)) return std::unexpected(FormatError::damaged("bookmark record number"));
    const Bytes record = document.record(number);

    const auto truncated = [] { return std::unexpected(FormatError::truncated("bookmark record")); };
    const auto damaged = [] { return std::unexpected(FormatError::damaged("bookmark record")); };
    // Size is checked in two steps so that a short record with a wrong two-byte prefix is reported
    // as damaged, not truncated.
    if (record.size() < 2) return truncated();
    if (record[0] != 0x00 || record[1] != 0x08) return damaged();
    if (record.size() < 8) return truncated();

    const std::uint64_t count = *bytes::be16_at(record, 4);
    const std::uint64_t block_length = *bytes::be16_at(record, 6);
    // Positions start on an even offset: a name block of 5 bytes gets one pad byte, so both 5 and
    // 6 put them at 14.
    const std::uint64_t positions_at = 8 + block_length + (block_length % 2);
    // This one check covers both the name block and every position, which makes the later subspan
    // and reads stay in bounds.
    if (record.size() < positions_at + 4 * count) return truncated();
    // Returning here also skips the charset choice, so a UTF-16 document without bookmarks gives
    // an empty list, not an error.
    if (count == 0) return std::vector<Bookmark>{};

    // A trailing NUL ends the last name rather than starting an empty one.
    Bytes block = record.subspan(8, block_length);
    if (!block.empty() && block.back() == 0) block = block.first(block.size() - 1);
    std::vector<RawBookmark> raw;
    raw.reserve(count);
    std::size_t start = 0;
    // Names beyond the count are ignored. An empty block still yields one empty name, and two NULs
    // in a row give an empty name between them.
    while (raw.size() < count) {
        const auto nul = std::find(block.begin() + static_cast<std::ptrdiff_t>(start), block.end(), std::uint8_t{0});
        const std::size_t end = static_cast<std::size_t>(nul - block.begin());
        // The name is a view into the record, and the position stays 0 until all names are found.
        raw.push_back(RawBookmark{block.subspan(start, end - start), 0});
        if (nul == block.end()) break;
        start = end + 1;
    }
    if (raw.size() < count) return damaged();
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i].position = *bytes::be32_at(record, positions_at + 4 * i);
    return decode_bookmark_names(document.header(), raw);
}

Result<std::span<const Bookmark>> Document::bookmarks() const {
    // The cache keeps the whole result, errors included. The returned span points into the cached
    // vector, so it must not outlive it.
    const auto& cached = caches().bookmarks.get_or_init([this] { return read_bookmark_record(*this); });
    if (!cached) return std::unexpected(cached.error());
    return std::span<const Bookmark>(*cached);
}

}  // namespace folivex::read
