// URL cleaning, splitting, writing, resolution, href rewriting and
// normalisation. Everything works on borrowed byte slices; a result is one
// owned buffer. Lengths are checked before a result can pass its limit, so
// an over-long URL is refused, never truncated.
#include "engine/convert/link/link.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/doc/doc.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::link {

using engine::EngineError;
using engine::EngineResult;

namespace {

// The bytes of a scheme: letters, digits, '+', '-' and '.'.
constexpr std::array<bool, 256> SCHEME_BYTE = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '+' || b == '-' ||
               b == '.';
    return t;
}();

void put(UrlParts& p, Component c, std::size_t start, std::size_t length) {
    p.start[c] = static_cast<std::uint16_t>(start);
    p.length[c] = static_cast<std::uint16_t>(length);
}

// First index of `b` in [from, to), or `to`.
std::size_t find(ByteView u, std::uint8_t b, std::size_t from, std::size_t to) {
    if (from >= to) return to;
    const void* at = std::memchr(u.data() + from, b, to - from);
    return at ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - u.data()) : to;
}

// Last index of `b` in [from, to), or npos.
std::size_t rfind(ByteView u, std::uint8_t b, std::size_t from, std::size_t to) {
    if (from >= to) return std::string_view::npos;
    const void* at = ::memrchr(u.data() + from, b, to - from);
    return at ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - u.data()) : std::string_view::npos;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

bool UrlParts::all_empty() const {
    // The eight lengths read as two words.
    static_assert(sizeof(length) == 16);
    std::uint64_t w[2];
    std::memcpy(w, length.data(), sizeof(w));
    return (w[0] | w[1]) == 0;
}

ByteView part(const UrlParts& parts, Component c, ByteView url) {
    const std::size_t s = parts.start[c], n = parts.length[c];
    if (s > url.size() || n > url.size() - s) return {};
    return url.subspan(s, n);
}

Url::Url(ByteView bytes) { assign(bytes); }

void Url::assign(ByteView bytes) {
    bytes_.assign(bytes.begin(), bytes.end());
    const auto p = split_url(bytes_);
    parts_ = p ? *p : UrlParts{};
    split_ = p.has_value();
}

void append_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------- clean_href

namespace {

// Whether clean_href leaves an href as it is, as most are: no line break,
// tab or backslash, and no blank first. Screened sixteen bytes a step.
bool href_unchanged(ByteView v) {
    if (v.empty()) return true;
    if (v[0] == ' ') return false;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                  backslash = _mm_set1_epi8('\\');
    for (; v.size() - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf)),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, backslash)));
        if (_mm_movemask_epi8(hit) != 0) return false;
    }
#endif
    static constexpr std::array<bool, 256> UNCHANGED = [] {
        std::array<bool, 256> t;
        t.fill(true);
        for (const char c : {'\t', '\n', '\r', '\\'}) t[static_cast<std::uint8_t>(c)] = false;
        return t;
    }();
    return all_marked(UNCHANGED, v.subspan(i));
}

// Whether `r` is a relative path that needs no work: no byte clean_href
// changes or drops, no ':', '?' or '#' (it splits as a path alone), not
// starting with '/' or a blank, and no "./" or final '.' (it names no dot
// segment). Most links of a page are such, and resolve by appending them
// to the base's folder. Screened sixteen bytes a step.
bool plain_relative_path(ByteView r) {
    // The bytes that stop it, ':', '?', '#', '\\', tab and line breaks.
    static constexpr std::array<bool, 256> STOP = [] {
        std::array<bool, 256> t{};
        for (const char c : {':', '?', '#', '\\', '\t', '\n', '\r'}) t[static_cast<std::uint8_t>(c)] = true;
        return t;
    }();
    const std::size_t n = r.size();
    if (n == 0 || r[0] == '/' || r[0] == ' ' || r[n - 1] == '.' || STOP[r[n - 1]]) return false;
#if defined(__SSE2__)
    // Sixteen bytes and the pairs they start: a stop byte, or a '.' before
    // a '/'. The last byte was tested above, and the last step overlaps the
    // one before; a short path is read from a copy padded with zeros.
    const auto stops = [](const std::uint8_t* q) {
        const auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(eq(x, ':'), eq(x, '?')), _mm_or_si128(eq(x, '#'), eq(x, '\\'))),
                         _mm_or_si128(_mm_or_si128(eq(x, '\t'), eq(x, '\n')),
                                      _mm_or_si128(eq(x, '\r'), _mm_and_si128(eq(x, '.'), eq(next, '/')))));
        return _mm_movemask_epi8(stop) != 0;
    };
    if (n < 17) {
        std::uint8_t padded[32] = {};
        std::memcpy(padded, r.data(), n);
        return !stops(padded);
    }
    for (std::size_t i = 0; n - i > 17; i += 16)
        if (stops(r.data() + i)) return false;
    return !stops(r.data() + n - 17);
#else
    for (std::size_t i = 0; i < n; ++i)
        if (STOP[r[i]] || (r[i] == '.' && i + 1 < n && r[i + 1] == '/')) return false;
    return true;
#endif
}

}  // namespace

std::size_t clean_href(std::uint8_t* buf, std::size_t length) {
    if (href_unchanged(ByteView(buf, length))) return length;
    bool line_start = true, query = false, skipped = false;
    std::size_t w = 0, k = 0;  // write position; end of the last non-blank byte written
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = buf[i];
        if (line_start) {
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
                skipped = true;
                continue;
            }
            // The first byte of a line goes over the blanks that ended the
            // line before, unchanged ('\' and '?' keep their meaning).
            buf[k] = c;
            w = k = k + 1;
            line_start = false;
            continue;
        }
        if (c == '\n' || c == '\r') {
            line_start = true;
            skipped = false;
            continue;
        }
        if (c == '\t') continue;
        std::uint8_t out = c;
        if (c == '?')
            query = true;
        else if (c == '\\' && !query)
            out = '/';
        buf[w++] = out;
        if (out != ' ') k = w;
    }
    return line_start && skipped ? k : w;
}

// ---------------------------------------------------------------- split_url

EngineResult<UrlParts> split_url(ByteView u) {
    const std::size_t n = u.size();
    if (n > MAX_SPLIT) return std::unexpected(EngineError(URL_TOO_LONG_TO_SPLIT));
    UrlParts p;
    if (n == 0) return p;
    // The keys of local pages: "file:///" and a path with no query or
    // fragment. Their authority is empty and ends at the path's first '/',
    // and the path is all the rest, as the general split below finds.
    if (n >= 8 && std::memcmp(u.data(), "file:///", 8) == 0 && std::memchr(u.data() + 8, '#', n - 8) == nullptr &&
        std::memchr(u.data() + 8, '?', n - 8) == nullptr) {
        put(p, SCHEME, 0, 4);
        put(p, HOST, 7, 0);
        put(p, PATH, 7, n - 7);
        return p;
    }
    std::size_t end = n;
    if (const std::size_t h = rfind(u, '#', 0, n); h != std::string_view::npos) {
        put(p, FRAGMENT, h + 1, n - h - 1);
        if (h == 0) return p;
        end = h;
    }
    std::size_t pos = 0;
    if (u[0] != ':') {
        std::size_t i = 0;
        while (i < end && SCHEME_BYTE[u[i]]) ++i;
        if (i < end && u[i] == ':') {
            put(p, SCHEME, 0, i);
            pos = i + 1;
        }
    }
    if (end - pos > 2 && u[pos] == '/' && u[pos + 1] == '/') {
        const std::size_t a = pos + 2;
        const std::size_t a_end = find(u, '/', a, end);
        const std::size_t f1 = find(u, ':', a, a_end);
        const std::size_t last_colon = rfind(u, ':', a, a_end);
        const bool has_f2 = f1 != a_end && last_colon != std::string_view::npos && last_colon > f1;
        const std::size_t at = rfind(u, '@', a, a_end);
        if (at != std::string_view::npos) {
            if (f1 < at) {
                put(p, USER, a, f1 - a);
                put(p, PASSWORD, f1 + 1, at - f1 - 1);
            } else {
                put(p, USER, a, at - a);
            }
            if (f1 != a_end && f1 > at) {
                put(p, HOST, at + 1, f1 - at - 1);
                put(p, PORT, f1 + 1, a_end - f1 - 1);
            } else if (has_f2 && last_colon > at) {
                put(p, HOST, at + 1, last_colon - at - 1);
                put(p, PORT, last_colon + 1, a_end - last_colon - 1);
            } else {
                put(p, HOST, at + 1, a_end - at - 1);
            }
        } else if (f1 != a_end) {
            put(p, HOST, a, f1 - a);
            put(p, PORT, f1 + 1, a_end - f1 - 1);
        } else {
            put(p, HOST, a, a_end - a);
        }
        pos = a_end;
    }
    const std::size_t q = find(u, '?', pos, end);
    put(p, PATH, pos, q - pos);
    if (q != end) put(p, QUERY, q + 1, end - q - 1);
    return p;
}

// ---------------------------------------------------------------- write_url

void write_url(Bytes& out, ByteView url, const UrlParts& p, int first, int last) {
    const auto piece = [&](Component c) { append_bytes(out, part(p, c, url)); };
    int c = first;
    if (c == SCHEME) {
        if (p.has(SCHEME)) {
            piece(SCHEME);
            out.push_back(':');
        }
        if (last < PASSWORD) return;
        c = USER;
    }
    if (c == USER || c == HOST) {
        append(out, "//");
        if (c == USER && p.has(USER)) {
            piece(USER);
            out.push_back(':');
            piece(PASSWORD);
            out.push_back('@');
        }
        piece(HOST);
        if (p.has(PORT)) {
            out.push_back(':');
            piece(PORT);
        }
        if (last < PATH) return;
        c = PATH;
    } else if (c == PASSWORD) {
        piece(PASSWORD);
        return;
    } else if (c == PORT) {
        piece(PORT);
        return;
    }
    if (c == PATH) {
        piece(PATH);
        if (last < QUERY) return;
        c = QUERY;
    }
    if (c == QUERY) {
        if (p.has(QUERY)) {
            out.push_back('?');
            piece(QUERY);
        }
        if (last != FRAGMENT) return;
        c = FRAGMENT;
    }
    if (c == FRAGMENT && p.has(FRAGMENT)) {
        out.push_back('#');
        piece(FRAGMENT);
    }
}

// ---------------------------------------------------------------- merge_paths

// The path merge walks segments backwards: those of the reference's
// directory part first, then the base directory's, so that each ".." drops
// the nearest kept segment before it. Segments are runs ended by '/'.
namespace {

struct Segment {
    std::size_t start, length;
    bool from_reference;
};

// The kept segments, last first: on the stack up to a depth no real path
// reaches, then on the heap.
class SegmentList {
public:
    void push_back(const Segment& s) {
        if (size_ < INLINE) {
            inline_[size_++] = s;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
        heap_.push_back(s);
        ++size_;
    }
    const Segment* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
    const Segment* end() const { return begin() + size_; }
    std::reverse_iterator<const Segment*> rbegin() const { return std::reverse_iterator(end()); }
    std::reverse_iterator<const Segment*> rend() const { return std::reverse_iterator(begin()); }

private:
    static constexpr std::size_t INLINE = 32;
    std::array<Segment, INLINE> inline_;
    std::vector<Segment> heap_;
    std::size_t size_ = 0;
};

// Pushes the segments of dir (which ends with '/' or is empty), last first.
void walk_back(ByteView dir, bool from_reference, std::size_t& pending, SegmentList& kept) {
    std::size_t end = dir.size();
    while (end > 0) {
        // dir[end - 1] == '/'; the segment starts after the '/' before it.
        const std::size_t slash = rfind(dir, '/', 0, end - 1);
        const std::size_t s = slash == std::string_view::npos ? 0 : slash + 1;
        const std::size_t len = end - s;
        const bool dot = len == 2 && dir[s] == '.';
        const bool dotdot = len == 3 && dir[s] == '.' && dir[s + 1] == '.';
        if (dotdot)
            ++pending;
        else if (!dot) {
            if (pending > 0)
                --pending;
            else
                kept.push_back({s, len, from_reference});
        }
        end = s;
    }
}

bool ends_with(ByteView v, std::string_view s) {
    return v.size() >= s.size() && std::equal(s.begin(), s.end(), v.end() - static_cast<std::ptrdiff_t>(s.size()));
}
bool equals(ByteView v, std::string_view s) { return v.size() == s.size() && ends_with(v, s); }

bool contains_dot_slash(ByteView v) {
    for (std::size_t i = find(v, '.', 0, v.size()); i + 1 < v.size(); i = find(v, '.', i + 1, v.size()))
        if (v[i + 1] == '/') return true;
    return false;
}

// Whether a relative path holds a "." or ".." segment: one ended by '/'
// (its "./") or the last one.
bool names_dot_segment(ByteView r) {
    return equals(r, ".") || ends_with(r, "/.") || equals(r, "..") || ends_with(r, "/..") || contains_dot_slash(r);
}

}  // namespace

namespace {

// Appends the merged path to `out`. A path has few segments: they are kept
// on the stack unless there are very many.
EngineResult<void> merge_paths_into(Bytes& out, ByteView r, ByteView b) {
    if (b.empty()) {
        out.push_back('/');
        append_bytes(out, r);
        return {};
    }
    const bool lead = b[0] == '/';
    const ByteView rest = lead ? b.subspan(1) : b;
    const std::size_t base_slash = rfind(rest, '/', 0, rest.size());
    const ByteView base_dir = base_slash == std::string_view::npos ? ByteView{} : rest.first(base_slash + 1);

    std::size_t pending = 0;
    ByteView r_dir, last;
    if (equals(r, ".") || ends_with(r, "/.")) {
        r_dir = r.first(r.size() - 1);
    } else if (equals(r, "..") || ends_with(r, "/..")) {
        r_dir = r.first(r.size() - 2);
        pending = 1;
    } else {
        const std::size_t s = rfind(r, '/', 0, r.size());
        const std::size_t cut = s == std::string_view::npos ? 0 : s + 1;
        r_dir = r.first(cut);
        last = r.subspan(cut);
        // Neither folder part holds a "." or ".." segment (each would hold
        // "./"): every segment is kept, and the merge is the base's folder
        // followed by the reference, as the links of most pages are.
        if (!contains_dot_slash(r_dir) && !contains_dot_slash(base_dir)) {
            out.reserve(out.size() + (lead ? 1 : 0) + base_dir.size() + r.size());
            if (lead) out.push_back('/');
            append_bytes(out, base_dir);
            append_bytes(out, r);
            return {};
        }
    }
    if (!r_dir.empty() && r_dir.back() != '/')
        return std::unexpected(
            EngineError::internal("convert/link: path merge", "a reference folder that does not end in '/'"));

    SegmentList kept;
    walk_back(r_dir, true, pending, kept);
    walk_back(base_dir, false, pending, kept);

    std::size_t length = (lead ? 1 : 0) + 3 * pending + last.size();
    for (const Segment& s : kept) length += s.length;
    const std::size_t at = out.size();
    out.reserve(at + length);
    if (lead) out.push_back('/');
    for (std::size_t i = 0; i < pending; ++i) append(out, "../");
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        append_bytes(out, (it->from_reference ? r_dir : base_dir).subspan(it->start, it->length));
    append_bytes(out, last);
    if (out.size() - at != length)
        return std::unexpected(EngineError::internal("convert/link: path merge",
                                                     "a merged path whose length differs from the planned one"));
    return {};
}

}  // namespace

EngineResult<Bytes> merge_paths(ByteView r, ByteView b) {
    Bytes out;
    if (auto m = merge_paths_into(out, r, b); !m) return std::unexpected(m.error());
    return out;
}

// ---------------------------------------------------------------- resolve_url

namespace {

// The split of the last base URL seen on this thread: a page resolves all of
// its links against one base. Keyed by the base's bytes, not by where they
// lie, so a new page, a <base href> or another conversion finds its own and
// never an earlier one's: nothing in it can be stale, which is why it may stay
// with the thread rather than be passed through every caller of resolve_url.
//
// Beside the split, the head every resolved URL of the base begins with when
// the reference names no host: the base's scheme and "//" and authority, and
// that head's own split. Such a URL is the head followed by a tail (path,
// query, fragment); when the tail begins with '/', and '#' is in it only
// before the fragment written, the URL splits into the head's components
// and the tail's as written, and is not split again: the split of the
// whole stops its authority at the tail's '/', finds the query at the first
// '?' (the path holds none: it is made of the two paths, each cut before
// its first '?') and the fragment after the last '#'.
//
// And the base path's folder (the path up to its last '/'): a relative
// reference whose path holds no "." or ".." segment is merged as that
// folder followed by the reference, when the folder holds none either. Most
// links of a page are such, and their merge is then two copies.
struct BaseSplit {
    Bytes url;
    UrlParts parts;
    Bytes head;
    UrlParts head_parts;     // SCHEME to PORT as the whole URL splits them
    bool head_hash = false;  // the head holds a '#': every URL is split again
    Bytes folder;
    bool folder_plain = false;  // a base path, and no "./" in its folder
    // A plain relative path appended to the head and folder gives a URL that
    // splits as these parts with the path set, when the folder starts with
    // '/' and no '#' lies in the head or folder.
    bool appendable = false;
    UrlParts appended_parts;
    Bytes head_and_folder;  // what such a path is appended to
    bool valid = false;
};

const BaseSplit* split_base(ByteView base) {
    // Scratch: the last base split, answered again for the same bytes only.
    thread_local BaseSplit last;
    if (last.valid && last.url.size() == base.size() &&
        (base.empty() || std::memcmp(last.url.data(), base.data(), base.size()) == 0))
        return &last;
    last.valid = false;
    const auto p = split_url(base);
    if (!p) return nullptr;
    last.url.assign(base.begin(), base.end());
    last.parts = *p;
    last.head.clear();
    write_url(last.head, base, *p, SCHEME, SCHEME);
    write_url(last.head, base, *p, USER, PORT);
    last.head_hash = std::memchr(last.head.data(), '#', last.head.size()) != nullptr;
    // The head and a tail of one '/' split as the head and any tail do.
    last.head.push_back('/');
    const auto h = split_url(last.head);
    last.head.pop_back();
    last.head_parts = h ? *h : UrlParts{};
    last.head_hash = last.head_hash || !h;
    const ByteView path = part(*p, PATH, base);
    const std::size_t slash = rfind(path, '/', 0, path.size());
    const ByteView folder = slash == std::string_view::npos ? ByteView{} : path.first(slash + 1);
    last.folder.assign(folder.begin(), folder.end());
    last.folder_plain = !path.empty() && !contains_dot_slash(folder);
    last.appendable = last.folder_plain && !last.head_hash && !folder.empty() && folder[0] == '/' &&
                      std::memchr(folder.data(), '#', folder.size()) == nullptr;
    last.head_and_folder.assign(last.head.begin(), last.head.end());
    append_bytes(last.head_and_folder, folder);
    last.appended_parts = last.head_parts;
    put(last.appended_parts, QUERY, 0, 0);
    put(last.appended_parts, FRAGMENT, 0, 0);
    last.valid = true;
    return &last;
}

// The split of `out`, which is `head` followed by a tail written from a
// path, an optional query (`query` its '?') and an optional fragment
// (`hash` its '#'), without splitting it again where the tail allows it.
EngineResult<UrlParts> split_written(const BaseSplit& base, const Bytes& out, std::size_t query, std::size_t hash) {
    const std::size_t at = base.head.size();
    const std::size_t n = out.size();
    const std::size_t path_end = query != std::string_view::npos ? query : hash != std::string_view::npos ? hash : n;
    const bool plain = !base.head_hash && n > at && out[at] == '/' &&
                       std::memchr(out.data() + at, '#', (hash != std::string_view::npos ? hash : n) - at) == nullptr;
    if (!plain) return split_url(out);
    UrlParts p = base.head_parts;
    put(p, PATH, at, path_end - at);
    if (query != std::string_view::npos)
        put(p, QUERY, query + 1, (hash != std::string_view::npos ? hash : n) - query - 1);
    else
        put(p, QUERY, 0, 0);
    if (hash != std::string_view::npos)
        put(p, FRAGMENT, hash + 1, n - hash - 1);
    else
        put(p, FRAGMENT, 0, 0);
    return p;
}

// Writes component `c` of `url` with its delimiter when present, answering
// where the delimiter went (npos when absent).
std::size_t write_delimited(Bytes& out, ByteView url, const UrlParts& parts, Component c, std::uint8_t delimiter) {
    if (!parts.has(c)) return std::string_view::npos;
    const std::size_t at = out.size();
    out.push_back(delimiter);
    append_bytes(out, part(parts, c, url));
    return at;
}

// resolve_url_into, told whether `ref` is a plain relative path (as
// plain_relative_path finds it). Such a reference onto a base with a plain
// folder is the folder's URL and the reference: written in two copies and
// split from the base's head, as the general steps below would.
EngineResult<UrlParts> resolve_into(ByteView base, ByteView ref, Bytes& out, bool plain_ref) {
    const BaseSplit* const bs = split_base(base);
    if (bs == nullptr) return std::unexpected(EngineError(BASE_NOT_SPLIT));
    if (plain_ref && bs->folder_plain && ref.size() <= MAX_SPLIT) {
        const std::size_t head = bs->head.size(), n = bs->head_and_folder.size() + ref.size();
        if (n > MAX_URL) return std::unexpected(EngineError(RESULT_TOO_LONG));
        out.assign(bs->head_and_folder.begin(), bs->head_and_folder.end());
        append_bytes(out, ref);
        if (bs->appendable) {
            UrlParts parts = bs->appended_parts;
            put(parts, PATH, head, n - head);
            return parts;
        }
        auto parts = split_written(*bs, out, std::string_view::npos, std::string_view::npos);
        if (!parts) return std::unexpected(EngineError(PAST_LIMIT));
        return parts;
    }
    const auto rp = split_url(ref);
    if (!rp) return std::unexpected(EngineError(REFERENCE_NOT_SPLIT));
    const UrlParts& B = bs->parts;
    const UrlParts& R = *rp;

    if (R.has(SCHEME) || B.all_empty()) {
        if (ref.size() > MAX_URL) return std::unexpected(EngineError(RESULT_TOO_LONG));
        out.assign(ref.begin(), ref.end());
        return R;
    }

    // "//" may be written after the scheme and '/' before a merged path.
    out.clear();
    out.reserve(base.size() + ref.size() + 4);
    bool base_only = false;
    // Where the tail's '?' and '#' went, when it is written after the head.
    std::optional<std::pair<std::size_t, std::size_t>> tail;
    if (R.all_empty()) {
        // An empty reference (or just '#', '?' or "?#") names the base page.
        write_url(out, base, B, SCHEME, QUERY);
        base_only = true;
    } else if (R.has(HOST)) {
        write_url(out, base, B, SCHEME, SCHEME);
        write_url(out, ref, R, USER, FRAGMENT);
    } else {
        append_bytes(out, bs->head);
        const ByteView r_path = part(R, PATH, ref);
        std::size_t query = std::string_view::npos;
        if (r_path.empty()) {
            append_bytes(out, part(B, PATH, base));
            if (R.has(QUERY)) {
                query = write_delimited(out, ref, R, QUERY, '?');
            } else {
                query = write_delimited(out, base, B, QUERY, '?');
            }
        } else if (r_path[0] == '/') {
            append_bytes(out, r_path);
            query = write_delimited(out, ref, R, QUERY, '?');
        } else if (bs->folder_plain && !names_dot_segment(r_path)) {
            append_bytes(out, bs->folder);
            append_bytes(out, r_path);
            query = write_delimited(out, ref, R, QUERY, '?');
        } else {
            if (auto m = merge_paths_into(out, r_path, part(B, PATH, base)); !m) return std::unexpected(m.error());
            query = write_delimited(out, ref, R, QUERY, '?');
        }
        tail.emplace(query, write_delimited(out, ref, R, FRAGMENT, '#'));
    }
    if (out.size() > MAX_URL) return std::unexpected(EngineError(RESULT_TOO_LONG));
    auto parts = tail ? split_written(*bs, out, tail->first, tail->second) : split_url(out);
    if (!parts) {
        if (base_only)
            return std::unexpected(
                EngineError::internal("convert/link: URL resolution", "a resolved page URL that does not split again"));
        return std::unexpected(EngineError(PAST_LIMIT));
    }
    return *parts;
}

}  // namespace

EngineResult<UrlParts> resolve_url_into(ByteView base, ByteView ref, Bytes& out) {
    return resolve_into(base, ref, out, plain_relative_path(ref));
}

EngineResult<ResolvedUrl> resolve_url(ByteView base, ByteView ref) {
    ResolvedUrl r;
    auto parts = resolve_url_into(base, ref, r.url);
    if (!parts) return std::unexpected(parts.error());
    r.parts = *parts;
    return r;
}

// ---------------------------------------------------------------- rewrite_href

EngineResult<void> rewrite_href_into(ByteView href, std::optional<ByteView> base, std::optional<ByteView> page,
                                     std::span<doc::externals::ExternalDocumentEntry> externals, RewrittenHref& r) {
    // Every field is set anew; only the text's room is kept.
    r.kind = HREF_PLAIN;
    r.fragment_start = 0;
    r.text.clear();
    r.document_length = 0;
    r.fragment_length = 0;
    r.external = -1;
    // An href that needs cleaning is cleaned in a copy that lives with the
    // thread: a page has thousands of links, and none of the results points
    // into it. It is overwritten whole at each call, so nothing of one call
    // (or conversion) reaches the next. Most hrefs are used as they are.
    thread_local Bytes buf;
    ByteView cleaned = href;
    const bool plain = plain_relative_path(href);
    if (!plain && !href_unchanged(href)) {
        buf.assign(href.begin(), href.end());
        cleaned = ByteView(buf.data(), clean_href(buf.data(), buf.size()));
    }
    const std::size_t n = cleaned.size();

    if (!externals.empty() && n > 0 && cleaned[0] != '#') {
        const auto match =
            doc::externals::match_prefix(externals, std::string_view(reinterpret_cast<const char*>(cleaned.data()), n));
        if (match.found) {
            const ByteView rest = cleaned.subspan(std::min<std::size_t>(match.position, n));
            const auto rp = split_url(rest);
            if (!rp)
                return std::unexpected(
                    EngineError::unsupported("convert/link: external documents",
                                             "a link into another document whose address is 64 KiB or longer"));
            Bytes text;
            for (const std::uint8_t c : part(*rp, PATH, rest)) text.push_back(ascii::lower(c));
            if (rp->has(QUERY)) {
                text.push_back('?');
                append_bytes(text, part(*rp, QUERY, rest));
            }
            text.push_back('#');
            append_bytes(text, part(*rp, FRAGMENT, rest));
            // The rewrite overwrites the href's own buffer and may grow it
            // one byte at a time, but not past 2048 bytes.
            if (text.size() > std::max(href.size(), MAX_URL))
                return std::unexpected(
                    EngineError::unsupported("convert/link: external documents",
                                             "a link into another document whose address is longer than 2048 bytes"));
            r.document_length = static_cast<std::uint32_t>(text.size());
            r.text = std::move(text);
            r.external = static_cast<std::int32_t>(match.document);
            return {};
        }
    }

    if (!base) return std::unexpected(EngineError::internal("convert/link: href", "a link met before its page began"));
    if (n == 0) return {};
    if (cleaned[0] == '#') {
        r.kind = HREF_WITH_FRAGMENT;
        r.fragment_start = 1;
        r.fragment_length = static_cast<std::uint32_t>(n - 1);
        r.text.assign(cleaned.begin(), cleaned.end());
        return {};
    }
    const auto resolved = resolve_into(*base, cleaned, r.text, plain);
    if (!resolved)
        return std::unexpected(EngineError::unsupported(
            "convert/link: href", "a link whose address cannot be resolved (longer than 2048 bytes once resolved)"));
    const UrlParts& p = *resolved;
    if (p.has(FRAGMENT)) {
        r.kind = HREF_WITH_FRAGMENT;
        r.fragment_start = p.start[FRAGMENT];
        r.document_length = p.start[FRAGMENT] - 1u;
    } else {
        r.document_length = static_cast<std::uint32_t>(r.text.size());
    }
    r.fragment_length = p.length[FRAGMENT];
    if (page && page->size() == r.document_length && std::equal(page->begin(), page->end(), r.text.begin()))
        r.document_length = 0;
    return {};
}

EngineResult<RewrittenHref> rewrite_href(ByteView href, std::optional<ByteView> base, std::optional<ByteView> page,
                                         std::span<doc::externals::ExternalDocumentEntry> externals) {
    RewrittenHref r;
    if (auto s = rewrite_href_into(href, base, page, externals, r); !s) return std::unexpected(s.error());
    return r;
}

// ---------------------------------------------------------------- normalise_url

namespace {
constexpr bool escaped(std::uint8_t b) {
    if (b >= 0x80 || b <= 0x20 || b == 0x7F) return true;
    if ((b >= 0x22 && b <= 0x24) || b == 0x26 || b == 0x2B || b == 0x2C) return true;
    if (b >= 0x3A && b <= 0x40) return true;
    return b == 0x5B || b == 0x5D || b == 0x5E || b == 0x60 || (b >= 0x7B && b <= 0x7D);
}

// Each byte as the key holds it: 0 for a byte written as an escape, else the
// byte lower-cased with '\\' as '/'. '/' and '%' are never escaped.
constexpr std::array<std::uint8_t, 256> KEY_BYTE = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t b = ascii::lower(static_cast<std::uint8_t>(i));
        if (b == '\\') b = '/';
        t[i] = b != '/' && b != '%' && escaped(b) ? 0 : b;
    }
    return t;
}();

// Each byte as the key holds it where it is not escaped: its key byte, or
// the byte lower-cased among the first seven.
constexpr std::array<std::uint8_t, 256> AS_WRITTEN = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = KEY_BYTE[i] != 0 ? KEY_BYTE[i] : ascii::lower(static_cast<std::uint8_t>(i));
    return t;
}();

// The bytes a key holds as they are written anywhere in it: never escaped,
// never changed.
constexpr std::array<bool, 256> KEPT_AS_IS = [] {
    std::array<bool, 256> t{};
    for (int i = 1; i < 256; ++i) t[i] = KEY_BYTE[i] == i;
    return t;
}();

// Whether normalise_url gives `url` back as it is.
bool in_stored_form(ByteView url) {
    if (url.size() > MAX_URL) return false;
    // The first seven bytes ("file://") are lower-cased, never escaped.
    const std::size_t head = std::min<std::size_t>(url.size(), 7);
    // Most keys start "file://", which is its own stored form.
    std::size_t i = head == 7 && std::memcmp(url.data(), "file://", 7) == 0 ? 7 : 0;
    while (i < head && AS_WRITTEN[url[i]] == url[i]) ++i;
    return i == head && all_marked_url<KEPT_AS_IS>(url.subspan(head));
}

}  // namespace

EngineResult<bool> normalise_url_into(ByteView url, Bytes& out) {
    // Most keys of a page's links are already in their stored form (lower
    // case, nothing to escape): no key is made for them.
    if (in_stored_form(url)) return false;
    // Else, when no byte needs an escape past "file://", each byte gives
    // one, and the key is made in one pass that counts the bytes that would
    // be escaped.
    if (url.size() <= MAX_URL) {
        out.resize(url.size());
        std::uint8_t* const o = out.data();
        std::size_t escapes = 0;
        for (std::size_t i = 0; i < url.size(); ++i) {
            const std::uint8_t c = url[i];
            o[i] = AS_WRITTEN[c];
            escapes += i >= 7 && KEY_BYTE[c] == 0;
        }
        if (escapes == 0) return true;
    }
    // Each byte writes at most three, and nothing is written past MAX_URL:
    // the buffer is sized once and cut to what was written.
    out.resize(std::min(url.size() * 3, MAX_URL));
    std::uint8_t* const o = out.data();
    std::size_t w = 0;
    for (const std::uint8_t c : url) {
        if (w >= MAX_URL) return std::unexpected(EngineError(PAST_LIMIT));
        const std::uint8_t k = KEY_BYTE[c];
        // Past the seven bytes of "file://" every byte outside the safe set
        // is escaped, the drive letter's colon included.
        if (k == 0 && w >= 7) {
            std::uint8_t b = ascii::lower(c);
            if (w > MAX_URL - 3) return std::unexpected(EngineError(PAST_LIMIT));
            const auto e = ascii::percent_escape(b, ascii::HexCase::Lower);
            std::copy(e.begin(), e.end(), o + w);
            w += 3;
            continue;
        }
        o[w++] = k != 0 ? k : ascii::lower(c);
    }
    out.resize(w);
    return true;
}

EngineResult<Bytes> normalise_url(ByteView url) {
    Bytes out;
    const auto made = normalise_url_into(url, out);
    if (!made) return std::unexpected(made.error());
    if (!*made) out.assign(url.begin(), url.end());
    return out;
}

bool fits_name_table(const doc::builder::Builder& b, ByteView name) {
    if (name.size() >= MAX_URL) return false;
    // Escaping grows a byte to three at the most.
    if (name.size() * 3 < MAX_URL || !b.normalise_url) return true;
    if (doc::builder::url_scheme(name) != doc::builder::scheme::FILE) return true;
    Bytes key;
    const auto normalised = b.normalise_url(name, key);
    return normalised && (*normalised ? key.size() : name.size()) < MAX_URL;
}

}  // namespace folivex::convert::link
