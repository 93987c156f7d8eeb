// The HTML tokenizer: one pass over the units of a page (bytes, or 16-bit
// units in machine order), splitting them into text runs, comments and
// declarations, tags and the content of elements whose text is not markup.
// It builds text nodes itself and hands tags to the tree builder.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/dom/model.hpp"
#include "engine/error.hpp"

namespace folivex::dom {

struct HtmlTokenizer {
    const std::uint8_t* units = nullptr;
    bool wide = false;
    std::uint64_t end = 0;  // in bytes, a whole number of units
    std::uint64_t pos = 0;  // in bytes
    std::uint32_t last_width = 0;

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

    std::uint32_t unit_at(std::uint64_t p) const {
        if (!wide) return units[p];
        std::uint16_t u;
        std::memcpy(&u, units + p, 2);
        return u;
    }
    std::uint32_t unit_size() const { return wide ? 2 : 1; }
};

// The next character, or -1 at the end (the position stays). A carriage
// return reads as a line feed, and a CR LF pair as one line feed.
inline std::int32_t next_unit(HtmlTokenizer& t) {
    if (t.pos >= t.end) {
        t.last_width = 0;
        return -1;
    }
    std::uint32_t c = t.unit_at(t.pos);
    t.pos += t.unit_size();
    t.last_width = 1;
    if (c == 13) {
        if (t.pos < t.end && t.unit_at(t.pos) == 10) {
            t.pos += t.unit_size();
            t.last_width = 2;
        }
        c = 10;
    }
    return static_cast<std::int32_t>(c);
}

// Moves back over the last character read (nothing after the end was met).
inline void unread(HtmlTokenizer& t) {
    t.pos -= static_cast<std::uint64_t>(t.last_width) * t.unit_size();
    t.last_width = 0;
}

// The most units a pass reads: the arena (at most the units, the copies and
// the containers) and the payload pools must stay within 32-bit indices.
inline constexpr std::uint64_t MAX_UNITS = 0xFFE00000;

// One pass over the units, building into the document; a longer input is
// refused with the status PAST_LIMIT.
engine::EngineResult<void> parse_units(std::span<const std::uint8_t> units, bool wide, HtmlDocument& doc);

// Adds a chunk of text to the current text node or to a new one.
void flush_text8(HtmlDocument& doc, std::span<const std::uint8_t> chars);
void flush_text32(HtmlDocument& doc, std::span<const std::uint32_t> chars);

}  // namespace folivex::dom
