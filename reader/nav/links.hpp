// Links and exported page names: a page link becomes a target, a hover text
// and, for another document, the file beside the open one; an exported page
// name with its anchor becomes a text offset. No GUI here: the reader's jumps
// live in the application, the hover text in the page view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"

namespace folivex::reader::nav {

using Bytes = std::span<const std::uint8_t>;
inline Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

struct LinkTarget {
    struct Internal {
        std::uint32_t offset = 0;
        friend bool operator==(const Internal&, const Internal&) = default;
    };
    struct OtherDocument {
        std::string document;                // invalid UTF-8 replaced
        std::string page_name, anchor_name;  // bytes as the link holds them
        friend bool operator==(const OtherDocument&, const OtherDocument&) = default;
    };
    struct Address {
        std::string text;  // escaped
        friend bool operator==(const Address&, const Address&) = default;
    };
    struct Unresolved {
        friend bool operator==(const Unresolved&, const Unresolved&) = default;
    };
    std::variant<Internal, OtherDocument, Address, Unresolved> value;
    friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

// Web, mail, telephone.
enum class LinkKind : std::uint8_t { Web = 0, Mail = 1, Telephone = 2 };

// A special link as the hover text shows it: menus and clickable images carry
// a number, embedded objects a zone and a byte.
struct SpecialLinkInfo {
    std::uint8_t kind = 255;  // 0 menu, 1 clickable image, other: embedded object
    std::uint8_t zone = 0;
    std::uint16_t number = 0;
    std::uint32_t byte = 0;
};
SpecialLinkInfo special_info(const read::page::SpecialLink& link);

// The special link of link `n` of the page, if any.
std::optional<read::page::SpecialLink> special_link_of(const read::page::Page& page, std::size_t n);

// The name as exported names are stored: ASCII letters lowered, backslashes
// made slashes, other bytes percent-escaped except a short scheme prefix.
std::string normalise_page_name(Bytes name);
inline std::string normalise_page_name(std::string_view name) {
    return normalise_page_name(Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// The start of the home page that record 0 names; 0 when it names none.
std::uint32_t home_offset(const read::Document& document);

// The 1-based page holding the offset (1 without page starts).
std::uint32_t page_number_of(const read::Document& document, std::uint32_t offset);

struct ResolvedName {
    std::uint32_t offset = 0;
    std::optional<std::string> message;
};
// A page name and anchor to a text offset: a missing anchor falls back to its
// page, a missing page to the home page, each with its message.
ResolvedName resolve_name(const read::Document& document, Bytes page_name, Bytes anchor_name);

LinkTarget resolve_link(const read::page::PageLink& link, const std::optional<read::page::SpecialLink>& special);

// The hover text of a link.
std::string describe_link(const read::Document& document, const read::page::PageLink& link,
                          const std::optional<read::page::SpecialLink>& special);
// The hover text of link `n` of the page; "Lien non résolu" past its links.
std::string describe_link_number(const read::Document& document, const read::page::Page& page, std::uint64_t n);

// The file of another document beside the open one: "{name}.pdb", else the
// first regular file of the folder of that name ignoring case. Names that
// could leave the folder are refused.
std::optional<std::filesystem::path> find_linked_document(const std::filesystem::path& folder, std::string_view name);

// The folder of a document path; "." when it has none.
std::filesystem::path folder_of(const std::filesystem::path& path);

// The scheme of an address we offer to open, if it is one.
std::optional<LinkKind> address_kind(std::string_view address);

// Text from a document made safe for one log line: control characters become U+FFFD.
std::string log_safe(std::string_view text);

}  // namespace folivex::reader::nav
