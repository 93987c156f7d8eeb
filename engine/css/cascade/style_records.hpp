// The computed style records of a page: each distinct style block once,
// found again by its contents, and read back by its index.
//
// A page of ordinary look holds a few hundred distinct blocks however long
// it is. A page that gives every element a style of its own (a colour or a
// margin on each paragraph or span) holds one per element, and at a
// kilobyte and a half a block that is gigabytes. So the first FULL_RECORDS
// records are kept whole and read in place, and every later one is kept as
// what it changes in the initial values: one bit per 8-byte word of the
// block, then the words that differ, some tens of bytes where a colour or
// a margin is all that sets it apart. Such a record is written out whole in
// the reader's room when it is read.
//
// Elements styled apart mostly differ in the same words: a page of boxes
// each with its own padding, border and background changes some forty
// words in every block, and one element's words differ from its
// neighbour's in a dozen of them. So a compact record changing the same
// words as one kept lately (its template) is kept as what it changes in
// the template's words: the template's number, one bit per word of the
// template, then the words that differ. A template is always kept in full,
// so a record is never more than two records away from its words.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/css/values/values.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::css::cascade {

// The 8-byte words of a style block that may differ from the initial values:
// every word written since the block was last the initial values, a bit
// each. The cascade marks what it writes, so that keeping a record looks at
// the few words an element's rules, inheritance and attributes set, not at
// the kilobyte and a half of the whole block. A word marked but equal to its
// initial value costs a compare; a word written but not marked would be lost
// from the record, so every writer of the block being computed marks.
class ChangedWords {
public:
    static constexpr std::size_t WORDS = sizeof(values::StyleBlock) / 8;
    static constexpr std::size_t MASK_WORDS = (WORDS + 63) / 64;

    static ChangedWords all() {
        ChangedWords c;
        c.bytes(0, sizeof(values::StyleBlock));
        return c;
    }
    void clear() { bits_.fill(0); }
    // The block's word `k`.
    void word(std::size_t k) { bytes(8 * k, 8); }
    // The kind word of `slot`: four bytes, always within one word.
    void kind(std::uint32_t slot) {
        static_assert(offsetof(values::StyleBlock, kinds) == 0 &&
                      sizeof(values::StyleBlock::kinds) == 4 * values::SLOT_COUNT);
        if (slot < values::SLOT_COUNT) bits_[slot / 128] |= std::uint64_t{1} << (slot / 2 % 64);
    }
    // `n` bytes of the value area from `offset`.
    void values(std::size_t offset, std::size_t n) { bytes(VALUES_AT + offset, n); }
    // The kind and the whole value of `slot`.
    void slot(std::uint32_t slot) {
        kind(slot);
        values(values::SLOT_PLACES[slot].offset, values::SLOT_PLACES[slot].size);
    }
    // The words of `other` that are also words of `within`.
    void add(const ChangedWords& other, const ChangedWords& within) {
        for (std::size_t m = 0; m < MASK_WORDS; ++m) bits_[m] |= other.bits_[m] & within.bits_[m];
    }
    // Whether a word is in both.
    bool meets(const ChangedWords& other) const {
        std::uint64_t any = 0;
        for (std::size_t m = 0; m < MASK_WORDS; ++m) any |= bits_[m] & other.bits_[m];
        return any != 0;
    }
    const std::array<std::uint64_t, MASK_WORDS>& bits() const { return bits_; }
    std::array<std::uint64_t, MASK_WORDS>& bits() { return bits_; }

private:
    static constexpr std::size_t VALUES_AT = offsetof(values::StyleBlock, values);
    // The words from the one holding `offset` to the one holding the last
    // byte, set a mask word at a time: a slot spans up to fourteen words,
    // and the setters mark each slot they write.
    void bytes(std::size_t offset, std::size_t n) {
        if (n == 0 || offset >= sizeof(values::StyleBlock)) return;
        const std::size_t first = offset / 8, last = (std::min(offset + n, sizeof(values::StyleBlock)) - 1) / 8;
        if (first / 64 == last / 64) {
            bits_[first / 64] |= (~std::uint64_t{0} >> (63 - last % 64)) & (~std::uint64_t{0} << first % 64);
            return;
        }
        for (std::size_t m = first / 64; m <= last / 64; ++m) {
            const std::size_t low = m == first / 64 ? first % 64 : 0, high = m == last / 64 ? last % 64 : 63;
            bits_[m] |= (~std::uint64_t{0} >> (63 - high)) & (~std::uint64_t{0} << low);
        }
    }
    std::array<std::uint64_t, MASK_WORDS> bits_{};
};

// Where a record kept in its compact form is written out for its reader.
// It remembers the record it holds: that record read again costs nothing,
// and another one is written over it word by word (the words the first one
// changed put back to their initial values, then those the new one
// changes), so that a reader keeping one room for a walk over a page's
// elements does not copy a kilobyte and a half for each of them.
class StyleRoom {
    friend class StyleRecords;
    std::optional<values::StyleBlock> block_;
    std::uint64_t records_ = 0;  // the generation of the records it holds one of, 0 for none
    std::uint32_t record_ = 0;
    // By value word of the template `words_for_` (a compact index, or none),
    // the block's word it stands for: a walk reads element after element
    // of one template, and one such record written over another changes
    // only the words either one sets apart.
    std::array<std::uint8_t, ChangedWords::WORDS> word_of_{};
    std::uint64_t words_for_ = UINT64_MAX;
};

class StyleRecords {
public:
    // The records kept whole, six megabytes of them: more than ordinary
    // pages hold, so that their records are all read in place.
    static constexpr std::uint32_t FULL_RECORDS = 4096;

    // The index of the record equal to `block`, added when there is none.
    // `changed` holds every word of `block` that differs from the initial
    // values (and may hold others).
    std::uint32_t share(const values::StyleBlock& block, const ChangedWords& changed);
    std::uint32_t share(const values::StyleBlock& block) { return share(block, ChangedWords::all()); }
    // The words where record `i` (below size()) differs from the initial
    // values, exactly.
    ChangedWords differing(std::uint32_t i) const;
    std::uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Record `i` (below size()): the record itself when it is kept whole,
    // else written out in `room`.
    const values::StyleBlock& block(std::uint32_t i, StyleRoom& room) const;
    // The four bytes at byte `offset` (a multiple of four below the block's
    // size) of record `i`, read where the record is kept: for a reader of a
    // single field, which need not have the record written out whole.
    std::uint32_t u32_at(std::uint32_t i, std::size_t offset) const;
    // Forgets every record, keeping the room they took for the next page.
    void clear();

private:
    static constexpr std::size_t WORDS = ChangedWords::WORDS;
    static constexpr std::size_t MASK_WORDS = ChangedWords::MASK_WORDS;
    // A compact record: its mask words, then the words that differ.
    using Compact = std::array<std::uint64_t, MASK_WORDS + WORDS>;

    static std::size_t encode(const values::StyleBlock& block, const ChangedWords& changed, Compact& out);
    bool same_compact(std::uint32_t i, const Compact& encoded, std::size_t length) const;
    void index(std::uint32_t i);
    // Compact record `c` (its index past FULL_RECORDS) appended: as a
    // difference from a template changing the same words when that is
    // shorter, else whole, becoming the template for its mask.
    void add_compact(const Compact& encoded, std::size_t length);

    // The words of a difference's bits over `n` template words.
    static constexpr std::size_t d_mask_words(std::size_t n) { return (n + 63) / 64; }
    // A compact record kept as a difference has this bit in its start.
    static constexpr std::uint64_t DELTA = std::uint64_t{1} << 63;
    bool is_delta(std::size_t c) const { return (starts_[c] & DELTA) != 0; }
    const std::uint64_t* record_words(std::size_t c) const { return words_.data() + (starts_[c] & ~DELTA); }
    // The template of compact record `c`: itself unless it is a difference.
    std::size_t template_of(std::size_t c) const {
        return is_delta(c) ? static_cast<std::size_t>(record_words(c)[0] & ~BITS_FIELD) : c;
    }
    // A difference's first word: its template's index, with the number of
    // its bit words in the top byte (where its words begin).
    static constexpr unsigned BITS_SHIFT = 56;
    static constexpr std::uint64_t BITS_FIELD = ~std::uint64_t{0} << BITS_SHIFT;
    // The bit words of difference `c`, then the words that differ.
    const std::uint64_t* difference_bits(std::size_t c) const { return record_words(c) + 1; }
    const std::uint64_t* difference_words(std::size_t c) const {
        return record_words(c) + 1 + (record_words(c)[0] >> BITS_SHIFT);
    }
    // The mask of compact record `c`: which words of the block it changes.
    const std::uint64_t* mask_of(std::size_t c) const { return record_words(template_of(c)); }
    // Compact record `c` in its whole compact form; answers its length.
    std::size_t expand(std::size_t c, Compact& out) const;

    // Which records a room may hold one of: a new number whenever the
    // records are forgotten or copied, so that a record that a room holds
    // is never taken for another one of the same index.
    struct Generation {
        std::uint64_t id = next();
        Generation() = default;
        Generation(const Generation&) : id(next()) {}
        Generation& operator=(const Generation&) {
            id = next();
            return *this;
        }
        static std::uint64_t next();
    };

    // Writes the words of compact record `c` (its index past FULL_RECORDS)
    // over `out`, which holds compact record `previous` written out, or the
    // initial values when `previous` is NO_PREVIOUS.
    static constexpr std::size_t NO_PREVIOUS = SIZE_MAX;
    void write_words(std::size_t c, values::StyleBlock& out, std::size_t previous) const;
    // Writes difference `c` over the room's block, which holds `previous`,
    // a record of the same template: the words `previous` set apart and `c`
    // does not go back to the template's, then `c`'s own are written.
    void write_difference(std::size_t c, StyleRoom& room, std::size_t previous) const;

    Generation generation_;
    std::vector<values::StyleBlock> full_;
    // By record kept whole, its compact form's mask: where it differs.
    std::vector<std::array<std::uint64_t, MASK_WORDS>> full_masks_;
    // The compact records end to end, and where each begins (with DELTA
    // for a record kept as a difference).
    PodVector<std::uint64_t> words_, starts_;
    // The templates met lately, found by their masks' hash: the template's
    // compact index, NO_TEMPLATE for none.
    static constexpr std::size_t TEMPLATE_PLACES = 64;
    static constexpr std::uint64_t NO_TEMPLATE = UINT64_MAX;
    std::array<std::uint64_t, TEMPLATE_PLACES> templates_ = filled_templates();
    static constexpr std::array<std::uint64_t, TEMPLATE_PLACES> filled_templates() {
        std::array<std::uint64_t, TEMPLATE_PLACES> t{};
        t.fill(NO_TEMPLATE);
        return t;
    }
    // Chained hashing on the blocks' keys: a head per bucket, a link and a
    // key per record.
    std::vector<std::uint32_t> heads_;
    PodVector<std::uint32_t> links_;
    PodVector<std::uint64_t> keys_;
    std::uint32_t count_ = 0;
};

}  // namespace folivex::css::cascade
