// What the two halves of the search module share and no one else needs: the
// character helpers of the folding and the whole-word tests, and the raw
// matcher that lets the scan skip folding the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/charset/mbcs.hpp"
#include "format/read/text_search.hpp"

namespace folivex::read::search::detail {

using Kind = charset::Charset::Kind;

inline constexpr std::uint32_t NO_LOWER = 0xFFFFFFFF;

inline bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The lower case of every BMP character, NO_LOWER where it is not one character.
const std::vector<std::uint32_t>& bmp_lower();

inline std::uint16_t unit16(const std::uint8_t* p, bool big_endian) {
    return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}
inline bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Where folding the text byte by byte is exact, the scan leaves the text as
// it is and compares through `fold`: a window matches when fold[text[s + i]]
// equals the (folded) pattern byte i for every i. That holds when case is
// kept (fold is the identity), for single-byte charsets (fold is the
// pattern's fold table), and for UTF-8 with a pattern of ASCII bytes alone:
// folding UTF-8 turns A-Z into a-z and two-byte characters into two-byte
// characters, so a byte of the folded text is an ASCII letter exactly when
// the byte under it is that letter in either case.
//
// UTF-8 with a pattern of other characters (well-formed) is matched raw too,
// a two-byte character at a time: folding keeps every byte's kind (ASCII,
// lead of a two-byte character, continuation, other), so a folded window
// equals the pattern exactly when the raw window has the pattern's kinds,
// its ASCII bytes and bytes of longer characters fold byte by byte to the
// pattern's, and each two-byte character under one of the pattern's folds
// to it. A well-formed pattern neither starts with a continuation byte nor
// ends with a lead, so what the folded text holds there depends on the
// window's own bytes alone.
//
// Candidates are found by two probes, the pattern positions whose bytes are
// rarest in text; each probe holds every byte that folds to the pattern's
// byte there (a letter and its other case; at most three); in a two-byte
// character, that byte of every character folding to the pattern's.
struct RawMatcher {
    std::array<std::uint8_t, 256> fold{};
    bool identity = true;     // fold maps every byte to itself
    bool impossible = false;  // some pattern byte is the fold of no byte
    std::array<std::uint32_t, 2> probe{};
    std::array<std::array<std::uint8_t, 3>, 2> values{};
    std::array<std::uint8_t, 2> counts{};
    // When each probe's bytes are one byte, or two that differ in one bit (a
    // letter and its ASCII capital), a byte x is among them exactly when
    // (x | or_mask) == or_value: one test per probe instead of three.
    bool or_form = false;
    std::array<std::uint8_t, 2> or_mask{}, or_value{};
    // With the or-form, a third position tested the same way when both
    // probes are common letters: in prose a pair such as "th" turns up every
    // few dozen bytes, and a candidate costs more than a third test.
    bool third = false;
    std::uint32_t third_probe = 0;
    std::uint8_t third_mask = 0, third_value = 0;
    // The same test for every pattern position, when all of them allow it:
    // a window then matches when (window | or_masks) == or_values, eight
    // bytes at a time. Empty otherwise (the window is compared through fold).
    std::vector<std::uint8_t> or_masks, or_values;
    // UTF-8 with two-byte characters in the pattern: where each begins, and
    // the folded character it is. These positions are compared whole (see
    // pairs_fold_to), never through `fold`; the probes and or-forms of their
    // bytes only narrow the candidates.
    std::vector<std::uint32_t> pairs;
    std::vector<std::uint16_t> pair_chars;
    // With or_masks: whether they decide the two-byte characters as well,
    // each character folding to a pattern's being exactly one of the pairs of
    // bytes its two or-forms allow (é and É: 0xC3, then 0xA9 or 0x89).
    bool or_masks_decide_pairs = false;
    // The bytes one of which every match holds at one position, when some
    // position allows bytes of 0x80 and above alone (a letter beyond ASCII):
    // text without any of them holds no match (see the deferred PalmDoc scan).
    // All false otherwise.
    std::array<bool, 256> required{};
    bool has_required = false;
};

// Whether the two-byte characters of the window at `w` fold to the
// pattern's (true when the pattern has none).
inline bool pairs_fold_to(const RawMatcher& r, const std::uint8_t* w, const std::array<std::uint16_t, 2048>& table) {
    for (std::size_t k = 0; k < r.pairs.size(); ++k) {
        const std::uint8_t lead = w[r.pairs[k]], cont = w[r.pairs[k] + 1];
        if (lead < 0xC2 || lead > 0xDF || (cont & 0xC0) != 0x80) return false;
        const auto c = static_cast<std::uint16_t>((lead & 0x1Fu) << 6 | (cont & 0x3Fu));
        if ((table[c] != 0 ? table[c] : c) != r.pair_chars[k]) return false;
    }
    return true;
}

// The raw matcher for a pattern whose bytes are set, when folding is exact
// byte by byte (see above) and every pattern byte has at most three bytes
// folding to it; none otherwise (the scan then folds the text).
std::optional<RawMatcher> make_raw_matcher(const SearchPattern& pattern);

// What `prepare_search` makes: the error every chunk reports, or nothing to
// find (no pattern), or the pattern with its raw matcher when it has one.
struct PreparedPattern {
    std::optional<FormatError> error;
    bool matches_nothing = false;
    SearchPattern pattern;
    std::optional<RawMatcher> raw;
};

}  // namespace folivex::read::search::detail
