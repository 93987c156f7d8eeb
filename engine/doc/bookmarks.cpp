// The bookmark record: 00 08 00 00, the count, the size of the names, the
// NUL-ended names padded to an even length, then one be32 target per name.
#include "engine/doc/bookmarks.hpp"

#include <algorithm>

#include "format/write/name_record_writer.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc {

engine::EngineResult<std::optional<std::vector<std::uint8_t>>> write_bookmark_record(const builder::Builder& b) {
    if (b.bookmarks.empty()) return std::nullopt;
    const std::size_t n = std::min(b.bookmarks.size(), BOOKMARK_LIMIT);
    std::vector<std::uint8_t> names;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& f = b.bookmarks[i].fields;
        const std::uint64_t at = f[0], length = f[1];
        if (at > b.bookmark_text.size() || length > b.bookmark_text.size() - at)
            return std::unexpected(engine::EngineError(engine::Status::OUT_OF_RANGE));
        // Cut at 31 bytes even inside a character: the reader keeps 31.
        const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(length, BOOKMARK_NAME_LIMIT));
        names.insert(names.end(), b.bookmark_text.begin() + static_cast<std::ptrdiff_t>(at),
                     b.bookmark_text.begin() + static_cast<std::ptrdiff_t>(at + kept));
        names.push_back(0);
    }
    const auto size = static_cast<std::uint32_t>(names.size());  // at most 1024 x 32
    if (names.size() % 2 != 0) names.push_back(0);

    std::vector<std::uint8_t> out{0x00, 0x08, 0x00, 0x00};
    out.reserve(8 + names.size() + 4 * n);
    bytes::put16(out, static_cast<std::uint32_t>(n));
    bytes::put16(out, size);
    out.insert(out.end(), names.begin(), names.end());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t target = b.bookmarks[i].fields[3];
        bytes::put16(out, target >> 16);
        bytes::put16(out, target & 0xFFFF);
    }
    return out;
}

std::vector<std::uint8_t> encode_name_text(std::uint8_t mode, std::span<const std::uint8_t> utf8) {
    return write::names::encode_name(mode, utf8);
}

}  // namespace folivex::doc
