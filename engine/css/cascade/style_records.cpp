// The computed style records of a page (style_records.hpp says why two
// forms). A compact record is the initial values' block with its mask's
// words replaced. Every block is encoded so to be looked up: its key is
// taken from that form, and a compact record is compared in it. The
// encoding goes only over the words the cascade marked as changed, some
// tens of the block's 190.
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

bool StyleRecords::same_compact(std::uint32_t i, const Compact& encoded, std::size_t length) const {
    const std::size_t c = i - FULL_RECORDS;
    const std::size_t start = starts_[c];
    const std::size_t end = c + 1 < starts_.size() ? starts_[c + 1] : words_.size();
    return end - start == length && std::memcmp(words_.data() + start, encoded.data(), 8 * length) == 0;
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
        starts_.push_back(words_.size());
        words_.append(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(length));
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
    const std::uint64_t* mask = i < FULL_RECORDS ? full_masks_[i].data() : words_.data() + starts_[i - FULL_RECORDS];
    std::copy(mask, mask + MASK_WORDS, d.bits().begin());
    return d;
}

std::uint64_t StyleRecords::Generation::next() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void StyleRecords::write_words(std::size_t c, values::StyleBlock& out, std::size_t previous) const {
    const std::uint64_t* w = words_.data() + starts_[c];
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    if (previous != NO_PREVIOUS) {
        // The words the previous record changed and this one leaves at their
        // initial values go back to them; those both change are written over.
        const auto* base = reinterpret_cast<const unsigned char*>(&values::defaults());
        const std::uint64_t* before = words_.data() + starts_[previous];
        for (std::size_t m = 0; m < MASK_WORDS; ++m)
            for (std::uint64_t bits = before[m] & ~w[m]; bits != 0; bits &= bits - 1) {
                const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
                std::memcpy(bytes + 8 * k, base + 8 * k, 8);
            }
    }
    const std::uint64_t* value = w + MASK_WORDS;
    for (std::size_t m = 0; m < MASK_WORDS; ++m)
        for (std::uint64_t bits = w[m]; bits != 0; bits &= bits - 1) {
            const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
            std::memcpy(bytes + 8 * k, value++, 8);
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
    }
    write_words(i - FULL_RECORDS, *room.block_, previous);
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
    const std::uint64_t* w = words_.data() + starts_[i - FULL_RECORDS];
    const std::size_t k = offset / 8;
    std::uint64_t word;
    if ((w[k / 64] >> (k % 64)) & 1) {
        // The word's place among the kept ones: the mask bits before it.
        std::size_t rank = static_cast<std::size_t>(std::popcount(w[k / 64] & ((std::uint64_t{1} << (k % 64)) - 1)));
        for (std::size_t m = 0; m < k / 64; ++m) rank += static_cast<std::size_t>(std::popcount(w[m]));
        word = w[MASK_WORDS + rank];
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
    count_ = 0;
}

}  // namespace folivex::css::cascade
