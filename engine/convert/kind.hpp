// Which converter a page needs, from its URL alone: the file extension of a
// file URL through a fixed table of MIME types, then the MIME type to a kind.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/convert/link/link.hpp"

namespace folivex::convert {

// A kind the engine does not convert, in the report's words: `what` names
// it for a warning ("left out: an XML document"), `refusal` is the reason
// given when the source itself is of that kind. Both are string constants.
struct UnsupportedKind {
    std::string_view what;
    std::string_view refusal;
    friend bool operator==(const UnsupportedKind&, const UnsupportedKind&) = default;
};

inline constexpr UnsupportedKind WEB_PAGE{"a page on the web (http or https)",
                                          "a page on the web (http or https), which the engine does not fetch"};
inline constexpr UnsupportedKind XML_DOCUMENT{"an XML document", "an XML document, which the engine does not convert"};
inline constexpr UnsupportedKind PALM_DATABASE{"a Palm database", "a Palm database, which the engine does not convert"};
inline constexpr UnsupportedKind IMAGE_FILE{"an image file linked as a page",
                                            "an image file, which the engine converts only inside a page"};
inline constexpr UnsupportedKind VCARD{"a vCard or vCalendar file",
                                       "a vCard or vCalendar file, which the engine does not convert"};
inline constexpr UnsupportedKind PALMDOC{"a PalmDoc document", "a PalmDoc document, which the engine does not convert"};
inline constexpr UnsupportedKind ISILO_DOCUMENT{"an iSilo document", "an iSilo document, which is already converted"};

struct ContentKind {
    enum class Tag : std::uint8_t { Html = 0, PlainText = 1, Unsupported = 2, Unknown = 3 };
    Tag tag = Tag::Unknown;
    UnsupportedKind unsupported_kind;  // Unsupported only

    static constexpr ContentKind html() { return {Tag::Html, {}}; }
    static constexpr ContentKind plain_text() { return {Tag::PlainText, {}}; }
    static constexpr ContentKind unknown() { return {Tag::Unknown, {}}; }
    static constexpr ContentKind unsupported(UnsupportedKind kind) { return {Tag::Unsupported, kind}; }
    friend bool operator==(const ContentKind&, const ContentKind&) = default;
};

}  // namespace folivex::convert

namespace folivex::convert::kind {

ContentKind content_kind(const link::Url& url);

// The kind of a local path by its extension (the bytes after the last '.'
// that follows the last '/', '\' or ':').
ContentKind kind_of_path(std::span<const std::uint8_t> path);

}  // namespace folivex::convert::kind
