// URLs as the conversion engine meets them: byte strings, never decoded.
// Cleaning an href, splitting a URL into its eight components, writing
// components back, resolving a reference against a base, rewriting a link's
// href for the document, normalising a file URL into a name key; then file
// URLs back to local paths and the reading of the file a URL names.
//
// Positions are 16-bit: a URL to split has fewer than 65536 bytes, and a
// resolved or normalised URL has at most 2048 bytes. Several details differ
// from RFC 3986 on purpose (no dot-segment removal behind a scheme or an
// absolute path, excess ".." kept, "//" always written after a base's
// scheme): the name keys of existing documents were made that way, and a
// link must find the same key.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/convert/convert_status.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/doc/doc.hpp"
#include "engine/error.hpp"

namespace folivex::doc::builder {
struct Builder;
}  // namespace folivex::doc::builder

namespace folivex::convert::link {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t MAX_URL = 2048;        // resolved and normalised URLs
inline constexpr std::size_t MAX_SPLIT = 65535;     // the longest URL that splits
inline constexpr std::size_t MAX_PATH_CHARS = 259;  // file_url_to_path

// Status codes.
inline constexpr auto URL_TOO_LONG_TO_SPLIT = convert::Status::URL_TOO_LONG_TO_SPLIT;
inline constexpr auto BASE_NOT_SPLIT = convert::Status::BASE_NOT_SPLIT;
inline constexpr auto REFERENCE_NOT_SPLIT = convert::Status::REFERENCE_NOT_SPLIT;
inline constexpr auto RESULT_TOO_LONG = convert::Status::URL_TOO_LONG;  // also a path of 260 characters
inline constexpr auto NOT_A_FILE_URL = convert::Status::NOT_A_FILE_URL;
inline constexpr auto PAST_LIMIT = convert::Status::ADDRESS_TOO_LONG;

// Whether the table marks every byte of `v`: eight bytes a step, one
// branch a step. URLs are checked byte by byte against such tables at every
// link.
inline bool all_marked(const std::array<bool, 256>& marked, ByteView v) {
    const std::uint8_t* const p = v.data();
    const std::size_t n = v.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (!(marked[p[i]] & marked[p[i + 1]] & marked[p[i + 2]] & marked[p[i + 3]] & marked[p[i + 4]] &
              marked[p[i + 5]] & marked[p[i + 6]] & marked[p[i + 7]]))
            return false;
    bool all = true;
    for (; i < n; ++i) all &= marked[p[i]];
    return all;
}

// The bytes most URLs are made of: lower-case letters, digits, '/', '.',
// '-' and '_'.
constexpr bool common_url_byte(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' || c == '_';
}
constexpr bool marks_common_url_bytes(const std::array<bool, 256>& marked) {
    for (int c = 0; c < 256; ++c)
        if (common_url_byte(static_cast<std::uint8_t>(c)) && !marked[c]) return false;
    return true;
}

// all_marked for a table that marks every common URL byte: sixteen bytes
// a step are screened for those alone, and only a step holding another
// byte is read through the table.
template <const std::array<bool, 256>& Marked>
bool all_marked_url(ByteView v) {
    static_assert(marks_common_url_bytes(Marked), "the screen passes bytes the table does not mark");
#if defined(__SSE2__)
    const __m128i below_a = _mm_set1_epi8('a' - 1), above_z = _mm_set1_epi8('z' + 1);
    const __m128i below_0 = _mm_set1_epi8('0' - 1), above_9 = _mm_set1_epi8('9' + 1);
    const __m128i slash = _mm_set1_epi8('/'), dot = _mm_set1_epi8('.'), dash = _mm_set1_epi8('-'),
                  low_line = _mm_set1_epi8('_');
    if (v.size() >= 16) {
        for (std::size_t i = 0;;) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i));
            // Bytes of 0x80 and up compare as negative: in neither range.
            const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(x, below_a), _mm_cmplt_epi8(x, above_z));
            const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, below_0), _mm_cmplt_epi8(x, above_9));
            const __m128i mark = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, slash), _mm_cmpeq_epi8(x, dot)),
                                              _mm_or_si128(_mm_cmpeq_epi8(x, dash), _mm_cmpeq_epi8(x, low_line)));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark)) != 0xFFFF &&
                !all_marked(Marked, v.subspan(i, 16)))
                return false;
            if (i + 16 == v.size()) return true;
            // The last step reads the last sixteen bytes, some of them again.
            i = std::min(i + 16, v.size() - 16);
        }
    }
#endif
    return all_marked(Marked, v);
}

enum Component : int { SCHEME = 0, USER, PASSWORD, HOST, PORT, PATH, QUERY, FRAGMENT };

// A URL split into eight components, each a start (after its delimiter) and
// a length. An absent component has start 0 and length 0; only the scheme
// and the path can start at 0 when present.
struct UrlParts {
    std::array<std::uint16_t, 8> start{};
    std::array<std::uint16_t, 8> length{};

    bool has(Component c) const { return length[c] != 0; }
    bool all_empty() const;
    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// The bytes of component `c` of `url` (empty when absent).
ByteView part(const UrlParts& parts, Component c, ByteView url);

// A URL taken apart once: one owned copy of its bytes and where each of its
// components lies in them. A page taken from the queue is made one, and the
// steps of its trip through the page loop (admission, fetch, content kind,
// the file named in reports) read its fields instead of splitting the bytes
// again. It reads as its bytes wherever a byte view is asked for.
class Url {
public:
    Url() = default;
    // A URL of 65536 bytes or more does not split: it keeps its bytes, and
    // split() is false.
    Url(ByteView bytes);  // NOLINT(google-explicit-constructor): a URL is its bytes
    Url(const Bytes& bytes) : Url(ByteView(bytes)) {}
    // Another URL in this one's room: a queue hands out a million pages.
    void assign(ByteView bytes);

    ByteView bytes() const { return bytes_; }
    operator ByteView() const { return bytes_; }  // NOLINT(google-explicit-constructor)
    std::size_t size() const { return bytes_.size(); }
    bool split() const { return split_; }
    const UrlParts& parts() const { return parts_; }
    ByteView component(Component c) const { return part(parts_, c, bytes_); }

private:
    Bytes bytes_;
    UrlParts parts_;
    bool split_ = false;
};

// Appends `bytes` to `out`.
void append_bytes(Bytes& out, ByteView bytes);

// Cleans an href in place (line breaks and the blanks around them dropped,
// tabs dropped, '\' before the query written as '/'); answers its new length.
std::size_t clean_href(std::uint8_t* buffer, std::size_t length);

// Fails only with URL_TOO_LONG_TO_SPLIT, for 65536 bytes or more.
engine::EngineResult<UrlParts> split_url(ByteView url);

// Appends components first..last of `url` with their delimiters.
void write_url(Bytes& out, ByteView url, const UrlParts& parts, int first, int last);

struct ResolvedUrl {
    Bytes url;
    UrlParts parts;
};
engine::EngineResult<ResolvedUrl> resolve_url(ByteView base, ByteView reference);
// resolve_url into `out` (its bytes replaced, its room kept; neither URL may
// lie in it), answering the split: a page resolves thousands of links.
engine::EngineResult<UrlParts> resolve_url_into(ByteView base, ByteView reference, Bytes& out);

// The reference path merged onto the base path (the base's file name
// dropped, "." and ".." segments applied, excess ".." kept in front).
engine::EngineResult<Bytes> merge_paths(ByteView reference_path, ByteView base_path);

inline constexpr std::uint8_t HREF_PLAIN = 0, HREF_WITH_FRAGMENT = 1;  // RewrittenHref::kind

struct RewrittenHref {
    std::uint8_t kind = HREF_PLAIN;  // HREF_WITH_FRAGMENT: `text` has a fragment
    std::uint64_t fragment_start = 0;
    Bytes text;
    std::uint32_t document_length = 0;  // 0: the link points into the page itself
    std::uint32_t fragment_length = 0;
    std::int32_t external = -1;  // index of the matched ExternalDocuments entry
};
// `externals` may be empty (no ExternalDocuments list); a match marks its entry.
engine::EngineResult<RewrittenHref> rewrite_href(ByteView href, std::optional<ByteView> base,
                                                 std::optional<ByteView> page,
                                                 std::span<doc::externals::ExternalDocumentEntry> externals);
// rewrite_href into `r`, every field set anew and its text's room kept.
engine::EngineResult<void> rewrite_href_into(ByteView href, std::optional<ByteView> base, std::optional<ByteView> page,
                                             std::span<doc::externals::ExternalDocumentEntry> externals,
                                             RewrittenHref& r);

// Lower-cases A-Z, turns '\' into '/', escapes past the seventh output byte.
engine::EngineResult<Bytes> normalise_url(ByteView url);
// normalise_url into `out`, its bytes replaced (its room kept); false, with
// `out` untouched, when `url` is already its own key (most links' keys:
// lower case, nothing to escape).
engine::EngineResult<bool> normalise_url_into(ByteView url, Bytes& out);

// Whether the builder's name table holds `name`, a link's page part (its
// fragment cut), in the form it stores it (a file URL normalised): under
// MAX_URL bytes. The page queue takes no longer name.
bool fits_name_table(const doc::builder::Builder& b, ByteView name);

// ---------------------------------------------------------------- file URLs

// The local path of a file URL, with '\' as separator: file:///a/b gives
// a\b, file://host/x gives \\host\x. NOT_A_FILE_URL, or RESULT_TOO_LONG for
// a path of 260 characters or more.
engine::EngineResult<Bytes> file_url_to_path(ByteView url);

// What a warning says of a linked file (a page, an image, a bookmark file)
// left out because it cannot be read whole.
inline constexpr std::string_view FILE_OVER_CAP = "a linked file over 64 MiB, the largest file the engine reads";
inline constexpr std::string_view FILE_NOT_READ = "a linked file that cannot be read to its end";

// The whole file a URL names, through the conversion's file system; none when
// the URL names no readable regular file (a missing name is looked for again
// without regard to letter case). A file that opens but cannot be read to
// its end, or that passes the 64 MiB cap, is none as well: it is left out
// with a warning in `warnings` that names it, and the conversion goes on.
// `missing_as_written`, when given, is set when the answer was that the
// URL is the written form of its path (written_file_url gives it back as
// it is) and its file is missing from a folder the lookups know.
engine::EngineResult<std::optional<Bytes>> read_linked_file(path_lookup::Lookups& lookups, const Url& url,
                                                            engine::Warnings& warnings,
                                                            bool* missing_as_written = nullptr);

// The path read_linked_file opens for a URL (before the letter-case retry);
// none when the URL cannot name a local file.
std::optional<Bytes> linked_file_path(ByteView url);

// The file a URL names as a report names it: a local file by its path as
// the file system spells it (page URLs are keyed in lower case, and a file
// may be found without regard to letter case), a missing one with its
// folder so spelled; any other URL as it is.
std::string file_name_on_disk(path_lookup::Lookups& lookups, const Url& url);

// A file URL as a document shows it: file:///path for the file's path, in
// the letter case of the file on disk when only another case exists, its
// query kept; any other URL as it is.
Bytes written_file_url(path_lookup::Lookups& lookups, ByteView url);
// written_file_url for a URL that read_linked_file found missing as
// written: the lookups' answer holds for the whole conversion, so it is not
// asked again. Into `out`, its bytes replaced.
void written_missing_file_url_into(path_lookup::Lookups& lookups, ByteView url, Bytes& out);

}  // namespace folivex::convert::link
