// The HTML tokenizer: one pass over the units of a page (bytes, 16-bit
// units in machine order, or well-formed UTF-8 read as the 16-bit units it
// decodes to), splitting them into text runs, comments and declarations,
// tags and the content of elements whose text is not markup. It builds text
// nodes itself and hands tags to the tree builder.
//
// UTF-8 is read in place rather than decoded into a copy twice its size.
// The tokenizer reads characters, not units: a character past U+FFFF (four
// UTF-8 bytes, or a surrogate pair of 16-bit units) is one character, so it
// reaches its text node whole. Positions stay byte offsets, always at the
// start of a character.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/error.hpp"
#include "engine/html/model.hpp"

namespace folivex::html {

// How a pass reads the page: as its bytes, as 16-bit units, or as UTF-8
// known to be well-formed, decoded as it goes.
enum class UnitForm : std::uint8_t { Bytes, Utf16, Utf8 };

struct HtmlTokenizer {
    const std::uint8_t* units = nullptr;
    UnitForm form = UnitForm::Bytes;
    std::uint64_t end = 0;  // in bytes, a whole number of units
    std::uint64_t pos = 0;  // in bytes
    std::uint64_t last_start = 0;  // the position before the last character read

    // Characters are decoded values, not bytes.
    bool wide() const { return form != UnitForm::Bytes; }

    std::array<std::uint8_t, 128> tag_name{};
    std::uint32_t tag_name_length = 0;
    std::array<std::uint8_t, 128> attr_name{};
    std::uint32_t attr_name_length = 0;
    TagId tag_id = 0;
    AttrId attr_id = 0;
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
std::uint32_t next_utf8_char(HtmlTokenizer& t);

// The character of a high surrogate at t.pos - 2 and the low one at t.pos,
// which is passed over; a lone high surrogate stays as it is.
std::uint32_t join_surrogates(HtmlTokenizer& t, std::uint32_t high);

// The next character, or -1 at the end (the position stays). A carriage
// return reads as a line feed, and a CR LF pair as one line feed; in UTF-8,
// a NUL reads as '?', as the decoding into units gives it.
inline std::int32_t next_unit(HtmlTokenizer& t) {
    t.last_start = t.pos;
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

// Moves back over the last character read (nothing after the end was met).
inline void unread(HtmlTokenizer& t) { t.pos = t.last_start; }

// The most units a pass reads: the arena (at most the units, the copies and
// the containers) and the payload pools must stay within 32-bit indices.
inline constexpr std::uint64_t MAX_UNITS = 0xFFE00000;

// One pass over the units, building into the document; an input of more
// units is refused with the status PAST_LIMIT. UTF-8 must be well-formed.
engine::EngineResult<void> parse_units(std::span<const std::uint8_t> units, UnitForm form, HtmlDocument& doc);

// Adds a chunk of text to the current text node or to a new one.
void flush_text8(HtmlDocument& doc, std::span<const std::uint8_t> chars);
void flush_text32(HtmlDocument& doc, std::span<const std::uint32_t> chars);

}  // namespace folivex::html
