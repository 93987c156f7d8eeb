// Which converter a page needs, from its URL alone: the file extension of a
// file URL through a fixed table of MIME types, then the MIME type to a kind.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace folivex::conv {

struct ContentKind {
    enum class Tag : std::uint8_t { Html = 0, PlainText = 1, Unsupported = 2, Unknown = 3 };
    Tag tag = Tag::Unknown;
    std::string_view origin;  // the routine of a converter not reproduced (Unsupported only)

    static constexpr ContentKind html() { return {Tag::Html, {}}; }
    static constexpr ContentKind plain_text() { return {Tag::PlainText, {}}; }
    static constexpr ContentKind unknown() { return {Tag::Unknown, {}}; }
    static constexpr ContentKind unsupported(std::string_view origin) { return {Tag::Unsupported, origin}; }
    friend bool operator==(const ContentKind&, const ContentKind&) = default;
};

// Origins of the converters not reproduced.
inline constexpr std::string_view ORIGIN_HTTP = "FUN_100102b0";
inline constexpr std::string_view ORIGIN_XML = "FUN_10007ce0";
inline constexpr std::string_view ORIGIN_PALM_DATABASE = "FUN_100082e0";
inline constexpr std::string_view ORIGIN_IMAGE = "FUN_10009500";
inline constexpr std::string_view ORIGIN_VCARD = "FUN_10008010";

}  // namespace folivex::conv

namespace folivex::conv::kind {

ContentKind content_kind(std::span<const std::uint8_t> url);

// The kind of a local path by its extension (the bytes after the last '.'
// that follows the last '/', '\' or ':').
ContentKind kind_of_path(std::span<const std::uint8_t> path);

}  // namespace folivex::conv::kind
