// The computed style records of a page (style_records.hpp says why two
// forms). A compact record is the initial values' block with its mask's
// words replaced. Every block is encoded so to be looked up: its key is
// taken from that form, and a compact record is compared in it. The
// encoding goes only over the words the cascade marked as changed, some
// tens of the block's 190. A compact record kept as a difference from its
// template is: the template's index, a bit per value word of the template
// (set where this record's word differs), then those words.
#include "engine/css/cascade/style_records.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

namespace folivex::css::cascade {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFF;
constexpr std::size_t FIRST_BUCKETS = 1024;
constexpr std::size_t FIRST_FULL_RESERVED = 512;

static_assert(sizeof(values::StyleBlock) % 8 == 0 && std::has_unique_object_representations_v<values::StyleBlock>,
              "a block is compared and kept as its 8-byte words");

std::uint64_t word_at(const values::StyleBlock& b, std::size_t k) {
    std::uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(&b) + 8 * k, 8);
    return w;
}

// The key of a block, from its compact form: the few words that set it
// apart, not the kilobyte and a half it spans.
std::uint64_t key_of(const std::uint64_t* words, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h = (h ^ words[i]) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    return h;
}

std::size_t bucket_of(std::uint64_t key, std::size_t buckets) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (buckets - 1);
}

// Bit `k` of a mask of several words, and how many of its bits before `k`
// are set (the place, among the words a mask keeps, of word k).
bool bit_at(const std::uint64_t* bits, std::size_t k) { return (bits[k / 64] >> (k % 64)) & 1; }
std::size_t bits_before(const std::uint64_t* bits, std::size_t k) {
    std::size_t n = k % 64 == 0 ? 0 : static_cast<std::size_t>(std::popcount(bits[k / 64] << (64 - k % 64)));
    for (std::size_t m = 0; m < k / 64; ++m) n += static_cast<std::size_t>(std::popcount(bits[m]));
    return n;
}

template <std::size_t N>
std::size_t value_words(const std::uint64_t* mask) {
    return bits_before(mask, 64 * N);
}

}  // namespace

std::size_t StyleRecords::encode(const values::StyleBlock& block, const ChangedWords& changed, Compact& out) {
    // Only the words marked changed can differ from the initial values;
    // they are gone through in order, each written whatever it holds and
    // kept only when it differs: no branch.
    const values::StyleBlock& base = values::defaults();
    std::size_t n = MASK_WORDS;
    for (std::size_t m = 0; m < MASK_WORDS; ++m) {
        out[m] = 0;
        for (std::uint64_t bits = changed.bits()[m]; bits != 0; bits &= bits - 1) {
            const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
            const std::uint64_t w = word_at(block, k);
            const std::uint64_t differs = w != word_at(base, k) ? 1 : 0;
            out[n] = w;
            out[m] |= differs << (k % 64);
            n += differs;
        }
    }
    return n;
}

std::size_t StyleRecords::expand(std::size_t c, Compact& out) const {
    const std::uint64_t* t = record_words(template_of(c));
    const std::size_t n = value_words<MASK_WORDS>(t);
    if (!is_delta(c)) {
        std::copy(t, t + MASK_WORDS + n, out.begin());
        return MASK_WORDS + n;
    }
    const std::uint64_t* d = difference_bits(c);
    const std::uint64_t* differs = difference_words(c);
    std::copy(t, t + MASK_WORDS, out.begin());
    for (std::size_t j = 0; j < n; ++j) out[MASK_WORDS + j] = bit_at(d, j) ? *differs++ : t[MASK_WORDS + j];
    return MASK_WORDS + n;
}

bool StyleRecords::same_compact(std::uint32_t i, const Compact& encoded, std::size_t length) const {
    const std::size_t c = i - FULL_RECORDS;
    if (!is_delta(c)) {
        const std::uint64_t* w = record_words(c);
        return MASK_WORDS + value_words<MASK_WORDS>(w) == length && std::memcmp(w, encoded.data(), 8 * length) == 0;
    }
    if (std::memcmp(mask_of(c), encoded.data(), 8 * MASK_WORDS) != 0) return false;
    Compact whole;
    return expand(c, whole) == length && std::memcmp(whole.data(), encoded.data(), 8 * length) == 0;
}

void StyleRecords::add_compact(const Compact& encoded, std::size_t length) {
    const std::size_t c = starts_.size();
    std::uint64_t h = 0;
    for (std::size_t m = 0; m < MASK_WORDS; ++m) h = (h ^ encoded[m]) * 0x9E3779B97F4A7C15ull;
    std::uint64_t& place = templates_[h >> 58 & (TEMPLATE_PLACES - 1)];
    if (place != NO_TEMPLATE) {
        const std::uint64_t* t = record_words(place);
        if (std::memcmp(t, encoded.data(), 8 * MASK_WORDS) == 0) {
            // The difference is made beside the records (appending may move
            // the template), a bit word at a time, and kept only when
            // shorter than the record.
            const std::size_t n = length - MASK_WORDS, bits = d_mask_words(n);
            std::array<std::uint64_t, 1 + MASK_WORDS + WORDS> delta;
            delta[0] = place | std::uint64_t{bits} << BITS_SHIFT;
            std::size_t at = 1 + bits;
            for (std::size_t m = 0; m < bits; ++m) {
                std::uint64_t bit_word = 0;
                for (std::size_t j = 64 * m; j < std::min(n, 64 * m + 64); ++j) {
                    const std::uint64_t w = encoded[MASK_WORDS + j];
                    const std::uint64_t differs = w != t[MASK_WORDS + j] ? 1 : 0;
                    bit_word |= differs << (j % 64);
                    delta[at] = w;
                    at += differs;
                }
                delta[1 + m] = bit_word;
            }
            if (at < length) {
                starts_.push_back(words_.size() | DELTA);
                words_.append(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(at));
                return;
            }
        }
    }
    starts_.push_back(words_.size());
    words_.append(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(length));
    place = c;
}

void StyleRecords::index(std::uint32_t i) {
    const std::size_t b = bucket_of(keys_[i], heads_.size());
    links_[i] = heads_[b];
    heads_[b] = i;
}

std::uint32_t StyleRecords::share(const values::StyleBlock& block, const ChangedWords& changed) {
    Compact encoded;
    const std::size_t length = encode(block, changed, encoded);
    const std::uint64_t key = key_of(encoded.data(), length);
    if (heads_.empty()) heads_.assign(FIRST_BUCKETS, NONE);
    for (std::uint32_t i = heads_[bucket_of(key, heads_.size())]; i != NONE; i = links_[i]) {
        if (keys_[i] != key) continue;
        if (i < FULL_RECORDS ? full_[i] == block : same_compact(i, encoded, length)) return i;
    }
    const std::uint32_t i = count_++;
    if (i < FULL_RECORDS) {
        // Room for the records of most pages, so that adding one seldom
        // copies the others.
        if (full_.capacity() == 0) {
            full_.reserve(FIRST_FULL_RESERVED);
            full_masks_.reserve(FIRST_FULL_RESERVED);
        }
        full_.push_back(block);
        full_masks_.emplace_back();
        std::copy(encoded.begin(), encoded.begin() + MASK_WORDS, full_masks_.back().begin());
    } else {
        add_compact(encoded, length);
    }
    keys_.push_back(key);
    links_.push_back(NONE);
    if (count_ > heads_.size()) {
        heads_.assign(heads_.size() * 2, NONE);
        for (std::uint32_t r = 0; r < count_; ++r) index(r);
    } else {
        index(i);
    }
    return i;
}

ChangedWords StyleRecords::differing(std::uint32_t i) const {
    ChangedWords d;
    const std::uint64_t* mask = i < FULL_RECORDS ? full_masks_[i].data() : mask_of(i - FULL_RECORDS);
    std::copy(mask, mask + MASK_WORDS, d.bits().begin());
    return d;
}

std::uint64_t StyleRecords::Generation::next() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void StyleRecords::write_words(std::size_t c, values::StyleBlock& out, std::size_t previous) const {
    const std::uint64_t* w = mask_of(c);
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    if (previous != NO_PREVIOUS) {
        // The words the previous record changed and this one leaves at their
        // initial values go back to them; those both change are written over.
        const auto* base = reinterpret_cast<const unsigned char*>(&values::defaults());
        const std::uint64_t* before = mask_of(previous);
        for (std::size_t m = 0; m < MASK_WORDS; ++m)
            for (std::uint64_t bits = before[m] & ~w[m]; bits != 0; bits &= bits - 1) {
                const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
                std::memcpy(bytes + 8 * k, base + 8 * k, 8);
            }
    }
    const std::uint64_t* value = w + MASK_WORDS;
    if (!is_delta(c)) {
        for (std::size_t m = 0; m < MASK_WORDS; ++m)
            for (std::uint64_t bits = w[m]; bits != 0; bits &= bits - 1) {
                const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
                std::memcpy(bytes + 8 * k, value++, 8);
            }
        return;
    }
    // A difference: each word from the record where its bit says so, else
    // from the template.
    const std::uint64_t* d = difference_bits(c);
    const std::uint64_t* differs = difference_words(c);
    std::size_t j = 0;
    for (std::size_t m = 0; m < MASK_WORDS; ++m)
        for (std::uint64_t bits = w[m]; bits != 0; bits &= bits - 1, ++j) {
            const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
            std::memcpy(bytes + 8 * k, bit_at(d, j) ? differs++ : value + j, 8);
        }
}

void StyleRecords::write_difference(std::size_t c, StyleRoom& room, std::size_t previous) const {
    const std::size_t t = template_of(c);
    const std::uint64_t* mask = record_words(t);
    if (room.words_for_ != t) {
        std::size_t j = 0;
        for (std::size_t m = 0; m < MASK_WORDS; ++m)
            for (std::uint64_t bits = mask[m]; bits != 0; bits &= bits - 1)
                room.word_of_[j++] =
                    static_cast<std::uint8_t>(64 * m + static_cast<std::size_t>(std::countr_zero(bits)));
        room.words_for_ = t;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(&*room.block_);
    const std::uint64_t* value = mask + MASK_WORDS;
    const std::uint64_t* d = difference_bits(c);
    const std::size_t bit_words = record_words(c)[0] >> BITS_SHIFT;
    if (is_delta(previous)) {
        const std::uint64_t* before = difference_bits(previous);
        for (std::size_t m = 0; m < bit_words; ++m)
            for (std::uint64_t bits = before[m] & ~d[m]; bits != 0; bits &= bits - 1) {
                const std::size_t j = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
                std::memcpy(bytes + 8 * std::size_t{room.word_of_[j]}, value + j, 8);
            }
    }
    const std::uint64_t* differs = difference_words(c);
    for (std::size_t m = 0; m < bit_words; ++m)
        for (std::uint64_t bits = d[m]; bits != 0; bits &= bits - 1) {
            const std::size_t j = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
            std::memcpy(bytes + 8 * std::size_t{room.word_of_[j]}, differs++, 8);
        }
}

const values::StyleBlock& StyleRecords::block(std::uint32_t i, StyleRoom& room) const {
    if (i < FULL_RECORDS) return full_[i];
    std::size_t previous = NO_PREVIOUS;
    if (room.block_ && room.records_ == generation_.id) {
        if (room.record_ == i) return *room.block_;
        previous = room.record_ - FULL_RECORDS;
    } else {
        room.block_.emplace(values::defaults());
        room.words_for_ = UINT64_MAX;
    }
    const std::size_t c = i - FULL_RECORDS;
    if (previous != NO_PREVIOUS && is_delta(c) && template_of(previous) == template_of(c))
        write_difference(c, room, previous);
    else
        write_words(c, *room.block_, previous);
    room.records_ = generation_.id;
    room.record_ = i;
    return *room.block_;
}

std::uint32_t StyleRecords::u32_at(std::uint32_t i, std::size_t offset) const {
    std::uint32_t v;
    if (i < FULL_RECORDS) {
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(&full_[i]) + offset, 4);
        return v;
    }
    const std::size_t c = i - FULL_RECORDS;
    const std::uint64_t* w = mask_of(c);
    const std::size_t k = offset / 8;
    std::uint64_t word;
    if (bit_at(w, k)) {
        // The word's place among the kept ones: the mask bits before it; a
        // difference keeps it when its own bit there is set, at the place
        // its set bits before that one give.
        const std::size_t rank = bits_before(w, k);
        word = w[MASK_WORDS + rank];
        if (is_delta(c) && bit_at(difference_bits(c), rank))
            word = difference_words(c)[bits_before(difference_bits(c), rank)];
    } else {
        word = word_at(values::defaults(), k);
    }
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&word) + offset % 8, 4);
    return v;
}

void StyleRecords::clear() {
    generation_ = Generation{};
    full_.clear();
    full_masks_.clear();
    words_.clear();
    starts_.clear();
    heads_.clear();
    links_.clear();
    keys_.clear();
    templates_ = filled_templates();
    count_ = 0;
}

}  // namespace folivex::css::cascade
