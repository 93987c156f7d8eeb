// The search text and the text as the scan compares them: the search text
// encoded into the document's charset, lower-casing in every kind of
// charset (single-byte tables, two-byte UTF-8 characters, UTF-16 code units,
// multibyte characters that keep their length), the word-character test, and
// the choice of the scan's raw matcher.
#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>
#include <utility>

#include "format/read/search_detail.hpp"
#include "format/read/text_search.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::read::search {

namespace detail {

namespace {

// The full lower case of one character in the root locale, when it is one
// character. For a lone character that is its simple lower case, but for
// U+0130 (capital I with dot above), whose full lower case is two characters:
// the mappings that give several characters or depend on the text around
// them leave every other character as its simple mapping does (the Final
// Sigma rule needs a cased letter before it). The simple mapping is one
// table lookup; the string function sets up a case map for every call, and
// its first call in a process took longer than a chunk's search.
std::uint32_t icu_single_lower(std::uint32_t c) {
    if (c == 0x130) return NO_LOWER;
    return static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace

// The lower case of every BMP character, NO_LOWER where it is not one character.
const std::vector<std::uint32_t>& bmp_lower() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(0x10000, NO_LOWER);
        for (std::uint32_t c = 0; c < 0x10000; ++c)
            if (is_scalar(c)) t[c] = icu_single_lower(c);
        return t;
    }();
    return table;
}

}  // namespace detail

namespace {

using namespace detail;

// The code points of a UTF-8 text; invalid bytes read as U+FFFD.
std::vector<std::uint32_t> code_points(std::string_view text) {
    std::vector<std::uint32_t> out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Decoded c = utf8::decode(p + i, text.size() - i);
        out.push_back(c.cp);
        i += c.valid ? c.length : 1;
    }
    return out;
}

// The character of a byte of a single-byte charset; 0 when it has none.
std::uint32_t byte_char(charset::Charset cs, std::uint8_t b) {
    if (cs.kind == Kind::SingleByte) return charset::single_byte_char(cs.index, b);
    const std::uint8_t one[1] = {b};
    const std::string s = charset::decode_windows_1252(one);
    if (s.empty()) return 0;
    const utf8::Decoded c = utf8::decode(s, 0);
    return c.valid ? c.cp : 0;
}

// The first byte of a code page that gives `c` (a 0 result never matches).
std::optional<std::uint8_t> code_page_byte(std::uint8_t table, std::uint32_t c) {
    if (c == 0) return std::nullopt;
    for (unsigned b = 0; b < 256; ++b)
        if (charset::single_byte_char(table, static_cast<std::uint8_t>(b)) == c) return static_cast<std::uint8_t>(b);
    return std::nullopt;
}
constexpr std::uint64_t HIGH = 0x8080808080808080u;

bool utf8_lead2(std::uint8_t x) { return x >= 0xC2 && x <= 0xDF; }
bool utf8_cont(std::uint8_t x) { return (x & 0xC0) == 0x80; }

// Folds the two-byte character at p when p[0] is a lead byte of one.
void fold_two_bytes(std::uint8_t* p, const std::uint8_t* end, const std::array<std::uint16_t, 2048>& table) {
    if (!utf8_lead2(p[0]) || p + 1 >= end || !utf8_cont(p[1])) return;
    const std::uint32_t c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    if (const std::uint16_t l = table[c]) {
        p[0] = static_cast<std::uint8_t>(0xC0 | (l >> 6));
        p[1] = static_cast<std::uint8_t>(0x80 | (l & 0x3F));
    }
}

// A-Z to a-z, and two-byte characters (a lead 0xC2..0xDF and a continuation)
// through the fold table; longer characters stay as they are. Eight bytes are
// lowered at once and only the bytes of 0xC0 and above are looked at one by
// one. A lead byte is never a continuation byte, so folding pairs from their
// lead gives what folding each continuation with the byte before it gives.
void fold_utf8(std::uint8_t* b, std::size_t n, std::size_t i) {
    const auto& table = fold_table();
    const std::uint8_t* end = b + n;
    // A character cut by the previous append.
    if (i > 0 && i < n && utf8_cont(b[i])) fold_two_bytes(b + i - 1, end, table);
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b + i, 8);
        w = ascii::lower8(w);
        std::memcpy(b + i, &w, 8);
        // Bytes with both top bits set: the leads of multi-byte characters.
        for (std::uint64_t leads = w & (w << 1) & HIGH; leads != 0; leads &= leads - 1)
            fold_two_bytes(b + i + static_cast<std::size_t>(std::countr_zero(leads) / 8), end, table);
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned>(b[i] - 'A') < 26u) b[i] = static_cast<std::uint8_t>(b[i] | 0x20);
        fold_two_bytes(b + i, end, table);
    }
}

// How common a byte is in text, roughly (higher: more common), for the
// choice of the raw matcher's probes: letters by their frequency in English
// and French prose, capitals and digits rarer, bytes of UTF-8 characters and
// of UTF-16 (where zero bytes abound) in between. In UTF-8 text a lead byte
// starts every character of its block (0xC3 every accented Latin letter,
// 0xD0 and 0xD1 all of Cyrillic): as common as a letter, where the
// continuation byte after it tells the characters apart.
unsigned byte_weight(std::uint8_t b, bool utf8) {
    if (utf8 && b >= 0xC2 && b <= 0xDF) return 200;
    if (utf8 && b >= 0xE0 && b <= 0xF4) return 160;
    constexpr std::string_view LOWER = "etaoinsrhldcumfpgwybvkxjqz";
    if (b == ' ') return 255;
    if (b == 0) return 200;
    if (b >= 'a' && b <= 'z') return 250 - 9 * static_cast<unsigned>(LOWER.find(static_cast<char>(b)));
    if (b >= 'A' && b <= 'Z') return 60 - 2 * static_cast<unsigned>(LOWER.find(static_cast<char>(b | 0x20)));
    if (b == '\n' || b == ',' || b == '.') return 150;
    if (b >= '0' && b <= '9') return 40;
    if (b < 0x20) return 1;
    if (b < 0x80) return 30;
    return b >= 0xC2 && b <= 0xC5 ? 80 : 20;
}

}  // namespace

std::optional<std::uint32_t> single_lower(std::uint32_t c) {
    if (c < 0x10000) {
        const std::uint32_t l = bmp_lower()[c];
        return l == NO_LOWER ? std::nullopt : std::optional(l);
    }
    if (!is_scalar(c)) return std::nullopt;
    const std::uint32_t l = icu_single_lower(c);
    return l == NO_LOWER ? std::nullopt : std::optional(l);
}

const std::array<std::uint16_t, 2048>& fold_table() {
    static const std::array<std::uint16_t, 2048> table = [] {
        std::array<std::uint16_t, 2048> t{};
        // Straight from ICU: the BMP table behind single_lower takes far
        // longer to build than these two thousand characters.
        for (std::uint32_t c = 0x81; c < 0x800; ++c) {
            const std::uint32_t l = icu_single_lower(c);
            if (l != NO_LOWER && l >= 0x80 && l < 0x800 && l != c) t[c] = static_cast<std::uint16_t>(l);
        }
        return t;
    }();
    return table;
}

std::optional<std::vector<std::uint8_t>> encode_pattern(std::string_view text, charset::Charset charset) {
    std::vector<std::uint8_t> out;
    if (charset.kind == Kind::Utf8) return std::vector<std::uint8_t>(text.begin(), text.end());
    for (const std::uint32_t c : code_points(text)) {
        switch (charset.kind) {
            case Kind::Latin1: {
                const auto b = charset::windows_1252_byte(c);
                if (!b) return std::nullopt;
                out.push_back(*b);
                break;
            }
            case Kind::SingleByte: {
                const auto b = code_page_byte(charset.index, c);
                if (!b) return std::nullopt;
                out.push_back(*b);
                break;
            }
            case Kind::Utf16Be:
            case Kind::Utf16Le: {
                std::uint16_t units[2];
                int n = 1;
                if (c >= 0x10000) {
                    units[0] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                    units[1] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                    n = 2;
                } else {
                    units[0] = static_cast<std::uint16_t>(c);
                }
                for (int i = 0; i < n; ++i) {
                    const auto hi = static_cast<std::uint8_t>(units[i] >> 8), lo = static_cast<std::uint8_t>(units[i]);
                    if (charset.kind == Kind::Utf16Be) {
                        out.push_back(hi), out.push_back(lo);
                    } else {
                        out.push_back(lo), out.push_back(hi);
                    }
                }
                break;
            }
            case Kind::Multibyte: {
                const auto e = charset::encode_multibyte_char(charset.index, c);
                if (!e || e->length == 0) return std::nullopt;
                out.insert(out.end(), e->bytes, e->bytes + e->length);
                break;
            }
            case Kind::Utf8:
                break;
        }
    }
    return out;
}

SearchPattern make_pattern_context(charset::Charset charset, bool fold, bool whole_word) {
    SearchPattern p;
    p.charset = charset;
    p.fold = fold;
    p.whole_word = whole_word;
    for (unsigned b = 0; b < 256; ++b) p.fold_table[b] = static_cast<std::uint8_t>(b);
    if (charset.kind != Kind::Latin1 && charset.kind != Kind::SingleByte) return p;
    if (!fold && !whole_word) return p;
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint32_t c = byte_char(charset, static_cast<std::uint8_t>(b));
        if (c == 0 && !(charset.kind == Kind::Latin1 && b == 0)) continue;
        if (whole_word) p.word_table[b] = unicode::is_word_char(c);
        if (!fold) continue;
        // ASCII lower-cases by its own rule; one character of 256 asks ICU
        // directly, not the whole BMP table.
        std::uint32_t l = c;
        if (c < 0x80) {
            if (c - 'A' < 26u) l = c + 0x20;
        } else {
            l = is_scalar(c) ? icu_single_lower(c) : NO_LOWER;
            if (l == NO_LOWER) continue;
        }
        const auto byte =
            charset.kind == Kind::Latin1 ? charset::windows_1252_byte(l) : code_page_byte(charset.index, l);
        if (byte) p.fold_table[b] = *byte;
    }
    return p;
}

void fold_case(const SearchPattern& pattern, std::span<std::uint8_t> buffer, std::size_t start) {
    if (!pattern.fold || start >= buffer.size()) return;
    std::uint8_t* b = buffer.data();
    const std::size_t n = buffer.size();
    switch (pattern.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            for (std::size_t i = start; i < n; ++i) b[i] = pattern.fold_table[b[i]];
            return;
        case Kind::Utf8:
            fold_utf8(b, n, start);
            return;
        case Kind::Utf16Be:
        case Kind::Utf16Le: {
            const bool be = pattern.charset.kind == Kind::Utf16Be;
            const auto& lower = bmp_lower();
            for (std::size_t i = start & ~std::size_t{1}; i + 1 < n; i += 2) {
                const std::uint32_t u = unit16(b + i, be);
                std::uint32_t l = u;
                if (u < 0x80) {
                    if (u - 'A' < 26u) l = u + 32;
                } else if (u < 0xD800 || u > 0xDFFF) {
                    if (lower[u] != NO_LOWER && lower[u] <= 0xFFFF) l = lower[u];
                }
                if (l == u) continue;
                if (be) {
                    b[i] = static_cast<std::uint8_t>(l >> 8), b[i + 1] = static_cast<std::uint8_t>(l);
                } else {
                    b[i] = static_cast<std::uint8_t>(l), b[i + 1] = static_cast<std::uint8_t>(l >> 8);
                }
            }
            return;
        }
        case Kind::Multibyte:
            mark_multibyte_chars(true, pattern.charset.index, buffer, n, start, {});
            return;
    }
}

std::size_t mark_multibyte_chars(bool fold, std::uint8_t code_page, std::span<std::uint8_t> buffer, std::size_t end,
                                 std::size_t start, std::span<std::uint8_t> flags) {
    end = std::min(end, buffer.size());
    std::size_t pos = start;
    while (pos < end) {
        const auto c = charset::decode_multibyte_char(code_page, buffer.subspan(pos, end - pos));
        if (c.length == 0) return pos;
        const std::size_t len = std::min<std::size_t>(c.length, end - pos);
        if (pos < flags.size()) flags[pos] = 1;
        if (fold && c.code_point != 0) {
            const auto l = single_lower(c.code_point);
            if (l && *l != c.code_point) {
                const auto e = charset::encode_multibyte_char(code_page, *l);
                if (e && e->length == len) std::memcpy(buffer.data() + pos, e->bytes, len);
            }
        }
        pos += len;
    }
    return pos;
}

namespace {

// The folding of each byte a raw match uses; false when the pattern's
// charset cannot be folded byte by byte. A UTF-8 pattern with other
// characters than ASCII has its two-byte characters noted, to be compared
// whole; one that is not well-formed is left to the folding scan, whose
// results at its broken bytes depend on the text around the window.
bool set_fold(const SearchPattern& pattern, detail::RawMatcher& r) {
    for (unsigned b = 0; b < 256; ++b) r.fold[b] = static_cast<std::uint8_t>(b);
    if (!pattern.fold) return true;
    const auto& p = pattern.bytes;
    switch (pattern.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            r.fold = pattern.fold_table;
            break;
        case Kind::Utf8:
            if (std::any_of(p.begin(), p.end(), [](std::uint8_t x) { return x >= 0x80; })) {
                if (!utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()))) return false;
                for (std::size_t i = 0; i < p.size(); ++i) {
                    if (!utf8_lead2(p[i])) continue;
                    r.pairs.push_back(static_cast<std::uint32_t>(i));
                    r.pair_chars.push_back(static_cast<std::uint16_t>((p[i] & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu)));
                    ++i;
                }
            }
            for (unsigned b = 'A'; b <= 'Z'; ++b) r.fold[b] = static_cast<std::uint8_t>(b | 0x20);
            break;
        default:
            return false;
    }
    for (unsigned b = 0; b < 256; ++b) r.identity = r.identity && r.fold[b] == b;
    return true;
}

// The probes chosen so far: the two lightest positions' weights, whether
// every position has an or-form, and each position's weight, or-form
// (mask, value) or none, and the character it lies in, for a third probe.
struct ProbeChoice {
    struct Position {
        unsigned weight;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> or_form;
        std::size_t character;  // where that character starts in the pattern
    };
    std::array<unsigned, 2> best_weight{~0u, ~0u};
    bool or_form_all = true;
    std::vector<Position> positions;
};

enum class PositionFit { Taken, TooManyBytes, Impossible };

// The bytes the text may hold at pattern position `i` for a window to
// match: those that fold to the pattern's byte, or in a two-byte character
// (`pair`: its index in the matcher), that byte of each character that folds
// to the pattern's. Sorted, without repeats.
std::vector<std::uint8_t> position_bytes(const SearchPattern& pattern, std::size_t i, const detail::RawMatcher& r,
                                         std::optional<std::size_t> pair) {
    std::vector<std::uint8_t> bytes;
    if (!pair) {
        for (unsigned b = 0; b < 256; ++b)
            if (r.fold[b] == pattern.bytes[i]) bytes.push_back(static_cast<std::uint8_t>(b));
        return bytes;
    }
    const auto& table = fold_table();
    const bool lead = r.pairs[*pair] == i;
    std::array<bool, 256> seen{};
    for (std::uint32_t c = 0x80; c < 0x800; ++c) {
        if ((table[c] != 0 ? table[c] : c) != r.pair_chars[*pair]) continue;
        seen[lead ? 0xC0 | c >> 6 : 0x80 | (c & 0x3F)] = true;
    }
    for (unsigned b = 0; b < 256; ++b)
        if (seen[b]) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// The two-byte character of the matcher that pattern position `i` lies in, if any.
std::optional<std::size_t> pair_of(const detail::RawMatcher& r, std::size_t i) {
    const auto pair_at = std::upper_bound(r.pairs.begin(), r.pairs.end(), static_cast<std::uint32_t>(i));
    if (pair_at != r.pairs.begin() && i - *(pair_at - 1) < 2)
        return static_cast<std::size_t>(pair_at - 1 - r.pairs.begin());
    return std::nullopt;
}

// Position `i`: the bytes that may stand there (at most three for a probe),
// their weight and or-form; it becomes a probe when among the two lightest
// so far. A position of a two-byte character with more bytes than that is
// no probe, its character being compared whole anyway.
PositionFit add_position(const SearchPattern& pattern, std::size_t i, detail::RawMatcher& r, ProbeChoice& choice) {
    const std::optional<std::size_t> pair = pair_of(r, i);
    const std::size_t character = pair ? r.pairs[*pair] : i;
    const std::vector<std::uint8_t> bytes = position_bytes(pattern, i, r, pair);
    std::array<std::uint8_t, 3> values{};
    const auto count = static_cast<unsigned>(bytes.size());
    if (count == 0) return PositionFit::Impossible;
    if (count > values.size()) {
        if (!pair) return PositionFit::TooManyBytes;
        choice.or_form_all = false;
        choice.positions.push_back({~0u, std::nullopt, character});
        return PositionFit::Taken;
    }
    const bool utf8 = pattern.charset.kind == Kind::Utf8;
    unsigned weight = 0;
    for (unsigned k = 0; k < count; ++k) values[k] = bytes[k], weight += byte_weight(bytes[k], utf8);
    const auto diff = static_cast<std::uint8_t>(count == 2 ? values[0] ^ values[1] : 0);
    if (count == 1 || (count == 2 && std::has_single_bit(diff))) {
        r.or_masks.push_back(diff);
        r.or_values.push_back(static_cast<std::uint8_t>(values[0] | values[1 % count]));
        choice.positions.push_back({weight, std::pair(diff, r.or_values.back()), character});
    } else {
        choice.or_form_all = false;
        choice.positions.push_back({weight, std::nullopt, character});
    }
    // Unused slots repeat the first byte, so a probe may test all three.
    for (unsigned k = count; k < values.size(); ++k) values[k] = values[0];
    auto& best_weight = choice.best_weight;
    const auto take = [&](std::size_t slot) {
        r.probe[slot] = static_cast<std::uint32_t>(i);
        r.values[slot] = values;
        r.counts[slot] = static_cast<std::uint8_t>(count);
        best_weight[slot] = weight;
    };
    if (weight < best_weight[0]) {
        r.probe[1] = r.probe[0], r.values[1] = r.values[0], r.counts[1] = r.counts[0];
        best_weight[1] = best_weight[0];
        take(0);
    } else if (weight < best_weight[1]) {
        take(1);
    }
    return PositionFit::Taken;
}

// Each of the two probes as an or-form (mask, value) where it has one.
void set_probe_or_forms(detail::RawMatcher& r) {
    r.or_form = true;
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& v = r.values[k];
        const auto diff = static_cast<std::uint8_t>(v[0] ^ v[1]);
        if (r.counts[k] == 1 || (r.counts[k] == 2 && std::has_single_bit(diff))) {
            r.or_mask[k] = diff;
            r.or_value[k] = static_cast<std::uint8_t>(v[0] | v[1]);
        } else {
            r.or_form = false;
        }
    }
}

// A third probe, the lightest other position with an or-form, when even the
// second probe is a common byte. A position in the character of a probe
// adds little: the bytes of one character mostly come together.
void choose_third_probe(const ProbeChoice& choice, std::size_t m, detail::RawMatcher& r) {
    // A common letter weighs more than this (see byte_weight).
    constexpr unsigned COMMON = 150;
    if (!r.or_form || m < 3 || choice.best_weight[1] <= COMMON) return;
    const std::size_t c0 = choice.positions[r.probe[0]].character, c1 = choice.positions[r.probe[1]].character;
    unsigned lightest = ~0u;
    for (std::size_t i = 0; i < m; ++i) {
        const auto& p = choice.positions[i];
        if (p.character == c0 || p.character == c1 || !p.or_form || p.weight >= lightest) continue;
        lightest = p.weight;
        r.third = true;
        r.third_probe = static_cast<std::uint32_t>(i);
        std::tie(r.third_mask, r.third_value) = *p.or_form;
    }
}

}  // namespace

namespace detail {

std::optional<RawMatcher> make_raw_matcher(const SearchPattern& pattern) {
    RawMatcher r;
    if (!set_fold(pattern, r)) return std::nullopt;
    // Every position's bytes and their weight; the two lightest probe.
    const std::size_t m = pattern.bytes.size();
    ProbeChoice choice;
    choice.positions.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        const PositionFit fit = add_position(pattern, i, r, choice);
        if (fit == PositionFit::TooManyBytes) return std::nullopt;
        if (fit == PositionFit::Impossible) {
            r.impossible = true;
            return r;
        }
    }
    if (!choice.or_form_all) r.or_masks.clear(), r.or_values.clear();
    if (!r.or_masks.empty()) {
        const auto& table = fold_table();
        r.or_masks_decide_pairs = true;
        for (std::size_t k = 0; k < r.pairs.size(); ++k) {
            unsigned folding = 0;
            for (std::uint32_t c = 0x80; c < 0x800; ++c) folding += (table[c] != 0 ? table[c] : c) == r.pair_chars[k];
            const unsigned allowed = (r.or_masks[r.pairs[k]] != 0 ? 2 : 1) * (r.or_masks[r.pairs[k] + 1] != 0 ? 2 : 1);
            r.or_masks_decide_pairs = r.or_masks_decide_pairs && folding == allowed;
        }
    }
    // The position whose bytes, all beyond ASCII, are rarest.
    unsigned required_weight = ~0u;
    const bool utf8 = pattern.charset.kind == Kind::Utf8;
    for (std::size_t i = 0; i < m; ++i) {
        const std::vector<std::uint8_t> bytes = position_bytes(pattern, i, r, pair_of(r, i));
        if (bytes.empty() || bytes.front() < 0x80) continue;
        unsigned weight = 0;
        for (const std::uint8_t b : bytes) weight += byte_weight(b, utf8);
        if (weight >= required_weight) continue;
        required_weight = weight;
        r.has_required = true;
        r.required.fill(false);
        for (const std::uint8_t b : bytes) r.required[b] = true;
    }
    if (choice.best_weight[0] == ~0u) return std::nullopt;
    // A pattern of one position that can probe probes it twice.
    if (choice.best_weight[1] == ~0u) r.probe[1] = r.probe[0], r.values[1] = r.values[0], r.counts[1] = r.counts[0];
    set_probe_or_forms(r);
    choose_third_probe(choice, m, r);
    return r;
}

}  // namespace detail

}  // namespace folivex::read::search
