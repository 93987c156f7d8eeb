// The tokenizer's state: the units of the pass and the position in them, the
// tag and attribute being read and the text gathered; and the reading of one
// character, which the character references share with the tokenizer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/html/model.hpp"

namespace folivex::html {

// How a pass reads the page: as its bytes, as 16-bit units, or as UTF-8
// known to be well-formed, decoded as it goes.
enum class UnitForm : std::uint8_t { Bytes, Utf16, Utf8 };

// The answers of the name tables for the last few names of up to eight
// bytes a pass met, by their bytes as written: a page repeats a handful of
// names, and comparing one word costs less than a table look-up.
struct NameMemo {
    struct Entry {
        std::uint64_t word = 0;
        std::uint32_t length = 0;  // 0: empty
        std::uint32_t id = 0;
    };
    std::array<Entry, 8> entries{};
};

// The names of a page's commonest plain tags and attributes as written,
// with the byte that ended each: a name of up to seven bytes whose eight
// bytes from its start are those of an entry (its terminator included, a
// byte no name holds) is that entry's name, of its length and number, with
// no scan and no look-up. One slot per low bits of the first byte.
struct WrittenNames {
    struct Entry {
        std::uint64_t word = 0;  // the name and its terminator; 0: empty
        std::uint64_t mask = 0;
        std::uint32_t length = 0;
        std::uint32_t id = 0;
    };
    std::array<Entry, 8> entries{};

    // The entry the eight bytes at `at` match, or nothing.
    const Entry* find(const std::uint8_t* at) const {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        const Entry& e = entries[at[0] & 7u];
        return e.word != 0 && (word & e.mask) == e.word ? &e : nullptr;
    }
    // Keeps a name of `length` bytes at `at` (its byte `length` ends it).
    void keep(const std::uint8_t* at, std::uint32_t length, std::uint32_t id) {
        if (length == 0 || length > 7) return;
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        // A name of seven bytes and its terminator fill the whole word.
        const std::uint64_t mask = length == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (length + 1))) - 1;
        entries[at[0] & 7u] = {word & mask, mask, length, id};
    }
};

struct HtmlTokenizer {
    const std::uint8_t* units = nullptr;
    UnitForm form = UnitForm::Bytes;
    std::uint64_t end = 0;         // in bytes, a whole number of units
    std::uint64_t pos = 0;         // in bytes
    std::uint64_t last_start = 0;  // the position before the last character read

    // Characters are decoded values, not bytes.
    bool wide() const { return form != UnitForm::Bytes; }

    std::array<std::uint8_t, 128> tag_name{};
    std::uint32_t tag_name_length = 0;
    std::array<std::uint8_t, 128> attr_name{};
    std::uint32_t attr_name_length = 0;
    TagId tag_id = 0;
    AttrId attr_id = 0;
    NameMemo tag_memo, attr_memo;
    // For the plain tags: start tags, end tags and attribute names.
    WrittenNames start_names, end_names, attribute_names;
    std::int64_t pre_depth = 0;
    bool probe = false;

    // Text gathered before it is flushed into a node or an attribute value.
    std::array<std::uint8_t, 2048> bytes{};
    std::uint32_t byte_count = 0;
    std::array<std::uint32_t, 512> values{};
    std::uint32_t value_count = 0;
    // An attribute value's characters as UTF-8, before they are appended.
    std::vector<std::uint8_t> value_bytes;

    // Unterminated comments: past these byte positions the input holds no
    // comment terminator ("--" then '>') and no '>' respectively, so a later
    // comment never scans those bytes again.
    std::uint64_t no_terminator_from = UINT64_MAX;
    std::uint64_t no_gt_from = UINT64_MAX;

    // The unit at a position; in UTF-8, the byte, which only an ASCII test
    // may read (a byte of a longer sequence is never ASCII).
    std::uint32_t unit_at(std::uint64_t p) const {
        if (form != UnitForm::Utf16) return units[p];
        std::uint16_t u;
        std::memcpy(&u, units + p, 2);
        return u;
    }
    std::uint32_t unit_size() const { return form == UnitForm::Utf16 ? 2 : 1; }
};

// The character of the UTF-8 sequence at t.pos, whose first byte is not ASCII.
inline std::uint32_t next_utf8_char(HtmlTokenizer& t) {
    const std::uint8_t* p = t.units + t.pos;
    const std::uint32_t b = p[0];
    if (b < 0xE0) {
        t.pos += 2;
        return (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    }
    if (b < 0xF0) {
        t.pos += 3;
        return (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    }
    t.pos += 4;
    return (b & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
}

// The character of a high surrogate at t.pos - 2 and the low one at t.pos,
// which is passed over; a lone high surrogate stays as it is.
inline std::uint32_t join_surrogates(HtmlTokenizer& t, std::uint32_t high) {
    if (high > 0xDBFF || t.pos + 2 > t.end) return high;
    const std::uint32_t low = t.unit_at(t.pos);
    if ((low & 0xFC00) != 0xDC00) return high;
    t.pos += 2;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// next_unit past its common case: the end, a character that takes decoding,
// a carriage return or a NUL.
[[gnu::noinline]] inline std::int32_t next_decoded_unit(HtmlTokenizer& t) {
    if (t.pos >= t.end) return -1;
    std::uint32_t c = t.unit_at(t.pos);
    if (t.form == UnitForm::Utf8) {
        if (c >= 0x80) return static_cast<std::int32_t>(next_utf8_char(t));
        if (c == 0) c = '?';
    }
    t.pos += t.unit_size();
    if ((c & 0xFC00) == 0xD800 && t.form == UnitForm::Utf16) return static_cast<std::int32_t>(join_surrogates(t, c));
    if (c == 13) {
        if (t.pos < t.end && t.unit_at(t.pos) == 10) t.pos += t.unit_size();
        c = 10;
    }
    return static_cast<std::int32_t>(c);
}

// The next character, or -1 at the end (the position stays). A carriage
// return reads as a line feed, and a CR LF pair as one line feed; in UTF-8,
// a NUL reads as '?', as the decoding into units gives it. An ASCII byte
// other than those two, most of any page's markup, is read in line.
[[gnu::always_inline]] inline std::int32_t next_unit(HtmlTokenizer& t) {
    t.last_start = t.pos;
    if (t.pos < t.end && t.form != UnitForm::Utf16) {
        const std::uint32_t b = t.units[t.pos];
        if (b - 1u < 0x7Fu && b != '\r') {
            ++t.pos;
            return static_cast<std::int32_t>(b);
        }
    }
    return next_decoded_unit(t);
}

// Moves back over the last character read (nothing after the end was met).
inline void unread(HtmlTokenizer& t) { t.pos = t.last_start; }

}  // namespace folivex::html
