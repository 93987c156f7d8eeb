// The page queue: the pages of a conversion are the entries of the Builder's
// name table, and an entry whose target is unset waits to be converted. Here
// are the steps the page loop takes on it: a source path's file URL, the
// next waiting page, its local path, whether it is converted at all (link
// depth, folder and host rules), its bytes, its kind, the text sniff, and the
// document charset chosen from the pages' charsets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/convert_status.hpp"
#include "engine/convert/converter.hpp"
#include "engine/convert/kind.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/error.hpp"

namespace folivex::convert {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t MAX_FILE_URL = 2048;
inline constexpr auto FILE_URL_TOO_LONG = convert::Status::URL_TOO_LONG;
inline constexpr auto QUEUED_NAME_TOO_LONG = convert::Status::QUEUED_NAME_TOO_LONG;

inline constexpr engine::EngineError::Unsupported PATH_NOT_UTF8{"convert/queue: source path",
                                                                "a source path that is not UTF-8"};
inline constexpr engine::EngineError::Unsupported NAME_TOO_LONG{"convert/queue: page queue",
                                                                "a linked page whose address is 2048 bytes or longer"};

// file:// and one '/' then the path ("\\srv\x" gives file://srv/x), '\' as
// '/', other bytes outside the kept set as %XX. FILE_URL_TOO_LONG past 2048
// bytes; PATH_NOT_UTF8 for a path that is not UTF-8.
engine::EngineResult<std::string> path_to_file_url(std::string_view path);

// The first page given in memory whose path equals `path` component by
// component (a/b equals a//b; a relative path never equals an absolute one).
const InlinePage* find_page_override(std::span<const InlinePage> pages, std::string_view path);

// The local path of a page URL (its query cut), none for a URL that names no
// local file. The path has '\' separators.
std::optional<Bytes> page_url_to_path(ByteView url);

struct LoopParameters {
    std::uint32_t max_link_depth = 0;
    std::uint32_t max_offsite_depth = 0;
    bool follow_other_hosts = false;         // CrawlOptions::follow_other_hosts
    bool stay_under_source_folders = false;  // CrawlOptions::stay_under_source_folders
    std::uint32_t sources = 0;
};

// The resolved folders (realpath) of the first `sources` pages of the name
// table that are local files.
std::vector<std::string> source_folders(link::path_lookup::Lookups& lookups, const doc::builder::Builder& builder,
                                        std::uint32_t sources);

enum class Admission : std::uint8_t { Admit, Skip };

// With the under-the-source's-folder flag, a linked page is admitted only
// when its URL begins with a source's folder and the file it names, once
// its symbolic links are resolved, lies under a source's resolved folder:
// a link inside the folder cannot bring a file from elsewhere.

// `folders` are the sources' resolved folders (source_folders), found on
// each call when none are given.
engine::EngineResult<Admission> admit_page(link::path_lookup::Lookups& lookups, const doc::builder::Builder& builder,
                                           const LoopParameters& parameters, const QueuedPage& page,
                                           const std::vector<std::string>* folders = nullptr);

// Whether the URL differs from the entry's by scheme (bytes) or host (ASCII
// case ignored).
engine::EngineResult<bool> url_matches_slot(const doc::builder::Builder& builder, std::uint32_t index,
                                            const link::Url& url);

// Schemes and hosts equal byte for byte.
bool url_parts_equal(ByteView a, const link::UrlParts& pa, ByteView b, const link::UrlParts& pb);

// The page's bytes; none for a scheme that is not fetched, a missing file,
// or a file left out (with its warning in `warnings`) because it cannot be
// read whole. `missing_as_written`: as read_linked_file sets it.
engine::EngineResult<std::optional<Bytes>> fetch_page(link::path_lookup::Lookups& lookups, const link::Url& url,
                                                      engine::Warnings& warnings, bool* missing_as_written = nullptr);

ContentKind page_content_kind(const link::Url& url, ByteView bytes, std::uint32_t page_index);

// A UTF-16 byte-order mark, or no more than a stray NUL among the first 8192
// bytes: NULs and other control bytes (not tab, line ends, form feed, the
// ISO-2022 shifts and escape, DOS end of file) at most one byte in 64.
bool looks_like_text(ByteView bytes);

// Some byte over 0x7F, and the whole valid UTF-8.
bool is_utf8_not_ascii(ByteView bytes);

// The document charset a page's charset sets, when the document has none yet.
std::optional<std::uint32_t> filter_document_charset(std::uint32_t document, std::uint32_t page);

}  // namespace folivex::convert
