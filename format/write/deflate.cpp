// Text compression, stage by stage.
//
// Match finding. Each block is searched alone with a 13-bit hash of three
// bytes (bit 7 of the first dropped), a head per hash and a chain per
// position, at most 384 candidates and 258 bytes per comparison. Only a
// strictly longer match replaces the best one, so the nearest of equally long
// matches wins. A match of at most 128 bytes is deferred by one position when
// the next position has a strictly longer one (lazy matching). The output is
// fixed by these rules; what makes it fast does not change it:
// - heads and chains are 16 bits (a block holds at most 32 768 positions),
//   which keeps them in cache;
// - every position goes on its chains whatever the search makes of it, and
//   a search at p reads only positions before p, so the whole block is
//   linked in one tight pass before the search: a search starts from its
//   position's own links, and the token loop inserts nothing; that pass
//   also hashes each position, eight at a time, and keeps no hash;
// - the heads are not cleared for each block: a block's links are numbered
//   past the previous block's, so an older link reads as the end of a chain,
//   and the tables are cleared only when the numbers would pass 16 bits
//   (once every 15 blocks of 4 KiB); a hash's head and count share one word,
//   and a position keeps the word its hash's head held before it whole, as
//   its three-byte link and count: one load and one store a position;
// - while a hash holds no more positions than the candidate limit, the limit
//   cannot cut its chain short, so only candidates that can win are visited:
//   the nearest sharing three bytes, then those sharing four (any longer
//   match does), on a second chain keyed by a hash of four bytes, from that
//   nearest one on when it shares four itself. A candidate that can win
//   shares p's four bytes at any offset up to the length to beat less 3, so
//   the walk may follow the four-byte chain of p + offset instead, taking
//   the offset whose bytes the block has held the fewest times (a list of
//   addresses that differ in their last digits shares 40 bytes a line).
//   Visited in the same order, the first of the greatest length is the same
//   candidate;
// - a candidate is first tested at the byte that would make it longer than
//   the best so far and the bytes before it (it cannot win unless all
//   match; on the four-byte chain, one 4-byte word against p's, held until
//   the best changes), and only then compared 8 bytes a step;
// - the lazy search at i + 1 looks only for a match longer than the one at i
//   (the answer, when there is one, is the same: the first candidate of the
//   greatest length); it is kept and reused as the next position's search
//   (nothing is inserted between the two, so the answer would be the same).
//
// Code lengths. The Huffman tree is built with a binary min-heap filled by
// insertion (each symbol sifted up, in symbol order), not heapified in place;
// on equal counts the right child is taken only when strictly shallower.
// Lengths are handed down from the root and capped at the limit, and every
// node past the limit, inner or leaf, counts as one overflow. The overflow is
// repaired on the per-length counts as zlib does, and only then are the
// lengths handed out again to the leaves in removal order. These differ from
// zlib's trees on purpose: the reader's documents are written so.
//
// Model and blocks. The model is an RFC 1951 dynamic header without
// BFINAL/BTYPE; the code-length run coding is this format's own (runs of a
// non-zero length repeat by six while seven or more remain). Bits go least
// significant first; a block's tokens are coded into a buffer with room for
// the bound of its tokens, one 8-byte store per token; segments are padded to
// 4 bytes with bytes derived from themselves, and the caller reverses each
// 4-byte group. Records share nothing, so the caller may
// compress them on several threads (text_records.cpp does).
//
// Index of this file:
// [SECTION] Hashing, symbol tables and the bit writer
// [SECTION] Match finding: chunks, the match finder, lazy matching
// [SECTION] Code lengths: the Huffman tree, canonical codes, length runs
// [SECTION] Model and blocks: symbol counts, the model, coded segments
#include "format/write/deflate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/fault.hpp"

namespace folivex::write::deflate {

//-----------------------------------------------------------------------------
// [SECTION] Hashing, symbol tables and the bit writer
//-----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t HASH_SIZE = 8192;
constexpr unsigned HASH4_BITS = 13;
constexpr std::uint32_t HASH4_SIZE = 1u << HASH4_BITS;
constexpr std::uint32_t HASH4_MULTIPLIER = 0x9E3779B1u;
constexpr std::uint32_t MAX_MATCH = 258;
constexpr std::uint32_t MAX_CANDIDATES = 384;
constexpr std::uint32_t LAZY_LIMIT = 128;
constexpr std::size_t MAX_BLOCK = 32768;
constexpr std::uint16_t END_OF_BLOCK = 256;

inline std::uint32_t hash3(const std::uint8_t* p) {
    return ((std::uint32_t{p[0]} & 0x7F) << 6) ^ (std::uint32_t{p[1]} << 3) ^ std::uint32_t{p[2]};
}

inline std::uint32_t hash4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * HASH4_MULTIPLIER) >> (32 - HASH4_BITS);
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Equal bytes at a and b, at most `max`; b + max lies inside the block.
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t max) {
    std::uint32_t k = 0;
    while (k + 8 <= max) {
        const std::uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return k + static_cast<std::uint32_t>(std::countr_zero(x)) / 8;
            else
                return k + static_cast<std::uint32_t>(std::countl_zero(x)) / 8;
        }
        k += 8;
    }
    while (k < max && a[k] == b[k]) ++k;
    return k;
}

// RFC 1951 length and distance symbols (section 3.2.5).
struct SymbolTables {
    std::array<std::uint16_t, MAX_MATCH + 1> length_symbol{};  // 257..285
    std::array<std::uint8_t, 29> length_extra{};
    std::array<std::uint16_t, 29> length_base{};
    std::array<std::uint8_t, 30> distance_extra{};
    std::array<std::uint16_t, 30> distance_base{};
};

constexpr SymbolTables make_symbol_tables() {
    SymbolTables t{};
    for (unsigned i = 0; i < 29; ++i) {
        t.length_extra[i] = static_cast<std::uint8_t>(i < 8 || i == 28 ? 0 : i / 4 - 1);
        t.length_base[i] = static_cast<std::uint16_t>(i < 8     ? i + 3
                                                      : i == 28 ? 258
                                                                : ((4 + (i & 3)) << (i / 4 - 1)) + 3);
    }
    for (unsigned i = 0; i < 29; ++i) {
        const unsigned end = i == 27 ? 258 : i == 28 ? 259 : t.length_base[i + 1];
        for (unsigned len = t.length_base[i]; len < end; ++len)
            t.length_symbol[len] = static_cast<std::uint16_t>(257 + i);
    }
    for (unsigned i = 0; i < 30; ++i) {
        t.distance_extra[i] = static_cast<std::uint8_t>(i < 4 ? 0 : i / 2 - 1);
        t.distance_base[i] = static_cast<std::uint16_t>(i < 4 ? i + 1 : ((2 + (i & 1)) << (i / 2 - 1)) + 1);
    }
    return t;
}

constexpr SymbolTables SYMBOLS = make_symbol_tables();

inline unsigned distance_symbol(std::uint32_t distance) {
    const std::uint32_t x = distance - 1;
    if (x < 4) return x;
    const unsigned nb = static_cast<unsigned>(std::bit_width(x)) - 1;
    return 2 * nb + ((x >> (nb - 1)) & 1);
}

inline void check_match(const Token& t) {
    if (t.length < 3 || t.length > MAX_MATCH || t.value == 0 || t.value > MAX_BLOCK)
        fault(fmt::format("a match of length {} at distance {} has no symbol", t.length, t.value));
}

// Least significant bit first into a buffer the caller sized; whole bytes
// are stored as they fill.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : start_(out), out_(out) {}
    [[gnu::always_inline]] void put(std::uint32_t bits, unsigned count) {
        acc_ |= std::uint64_t{bits} << fill_;
        fill_ += count;
        while (fill_ >= 8) {
            *out_++ = static_cast<std::uint8_t>(acc_);
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    // The last byte zero-filled; answers the bytes written.
    std::size_t finish() {
        if (fill_ > 0) *out_++ = static_cast<std::uint8_t>(acc_);
        return static_cast<std::size_t>(out_ - start_);
    }

private:
    std::uint8_t* const start_;
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

constexpr std::uint8_t LENGTH_ORDER[LENGTH_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Match finding: chunks, the match finder, lazy matching
//-----------------------------------------------------------------------------

std::vector<Bytes> chunks(Bytes bytes, std::size_t size) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < bytes.size(); at += size)
        out.push_back(bytes.subspan(at, std::min(size, bytes.size() - at)));
    return out;
}

namespace {
std::unique_ptr<std::uint16_t[]> table(std::size_t n) { return std::make_unique_for_overwrite<std::uint16_t[]>(n); }
// The greatest link: links and counts are 16 bits.
constexpr std::uint32_t LINK_LIMIT = 0xFFFF;
}  // namespace

MatchFinder::MatchFinder(std::size_t max_block)
    : next_base_(LINK_LIMIT + 1),  // the first block clears the per-hash tables
      heads_(std::make_unique_for_overwrite<std::uint32_t[]>(HASH_SIZE)),
      head4_(table(HASH4_SIZE)),
      room_(std::min(max_block, MAX_BLOCK)),
      words_(std::make_unique_for_overwrite<std::uint32_t[]>(room_)),
      chain4_(table(room_)) {}

void MatchFinder::begin(Bytes block) {
    if (block.size() > MAX_BLOCK) fault(fmt::format("a compressed block of {} bytes", block.size()));
    block_ = block;
    if (room_ < block.size()) {
        room_ = block.size();
        words_ = std::make_unique_for_overwrite<std::uint32_t[]>(room_);
        chain4_ = table(room_);
    }
    // A block's links and counts run from base_ + 1 to base_ + its length;
    // what earlier blocks left is base_ or less. Clearing 48 KiB of heads
    // for every 4 KiB block cost more than the search of many of them.
    const auto n = static_cast<std::uint32_t>(block.size());
    if (next_base_ + n > LINK_LIMIT) {
        std::fill_n(heads_.get(), HASH_SIZE, 0);
        std::fill_n(head4_.get(), HASH4_SIZE, 0);
        base_ = 0;
    } else {
        base_ = next_base_;
    }
    next_base_ = base_ + n;
    link_chains();
}

void MatchFinder::link_chains() {
    // Every position goes on its chains, whatever the search makes of it,
    // and a search at p reads only positions before p: so position p's
    // chain link is the head its hash had just before p, and the whole
    // block is linked here in one pass, apart from the search. A stale head
    // goes on the chain as it is: it ends the chain all the same. Its count
    // is stale too, and starts again from none.
    //
    // A head word holds the latest link and, above it, how many positions
    // of this block came before it with the hash. A position's hashes are
    // used once, here, so they are computed here too, eight positions at a
    // time, and never stored beside the links: the pass then streams only
    // what it writes, and its scattered head loads have the cache to
    // themselves.
    const std::uint8_t* const b = block_.data();
    const auto n = static_cast<std::uint32_t>(block_.size());
    const std::uint32_t base = base_;
    std::uint32_t* __restrict const heads = heads_.get();
    std::uint16_t* __restrict const head4 = head4_.get();
    std::uint32_t* __restrict const words = this->words();
    std::uint16_t* __restrict const chain4 = this->chain4();
    // A position keeps the head word it found (its link and count) and
    // leaves in the head its own link, with one more counted above it.
    auto link3 = [&](std::uint32_t p, std::uint32_t k) {
        const std::uint32_t v = heads[k];
        // Fresh or stale by a mask, not a branch: early in a block most heads
        // are stale, later most are fresh, and a branch guesses wrong between.
        // A stale head's link ends the chain all the same; its count goes.
        const std::uint32_t kept = v & (LINK_LIMIT | (0u - static_cast<std::uint32_t>((v & LINK_LIMIT) > base)));
        words[p] = kept;
        heads[k] = (kept & ~LINK_LIMIT) + ((1u << 16) + base + 1) + p;
    };
    auto link = [&](std::uint32_t p, std::uint32_t k, std::uint32_t k4) {
        const std::uint16_t older4 = head4[k4];
        link3(p, k);
        head4[k4] = static_cast<std::uint16_t>(base + p + 1);
        chain4[p] = older4;
    };
    std::uint32_t p = 0;
#if defined(__SSE2__)
    // Eight positions' hashes a step in 16-bit lanes, from one 16-byte load.
    // The four-byte hash keeps bits 19 to 31 of a 32-bit product, which are
    // the high half of (lo + hi * 2^16) * (c_lo + c_hi * 2^16): the high half
    // of lo * c_lo plus the low halves of lo * c_hi and hi * c_lo, the rest
    // falling past 32 bits.
    {
        const __m128i zero = _mm_setzero_si128(), low7 = _mm_set1_epi16(0x7F);
        const __m128i c_lo = _mm_set1_epi16(static_cast<short>(HASH4_MULTIPLIER & 0xFFFF)),
                      c_hi = _mm_set1_epi16(static_cast<short>(HASH4_MULTIPLIER >> 16));
        for (; p + 16 <= n; p += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
            const __m128i b0 = _mm_unpacklo_epi8(v, zero), b1 = _mm_unpacklo_epi8(_mm_srli_si128(v, 1), zero),
                          b2 = _mm_unpacklo_epi8(_mm_srli_si128(v, 2), zero),
                          b3 = _mm_unpacklo_epi8(_mm_srli_si128(v, 3), zero);
            const __m128i h3 =
                _mm_xor_si128(_mm_xor_si128(_mm_slli_epi16(_mm_and_si128(b0, low7), 6), _mm_slli_epi16(b1, 3)), b2);
            const __m128i lo = _mm_or_si128(b0, _mm_slli_epi16(b1, 8)), hi = _mm_or_si128(b2, _mm_slli_epi16(b3, 8));
            const __m128i top = _mm_add_epi16(_mm_mulhi_epu16(lo, c_lo),
                                              _mm_add_epi16(_mm_mullo_epi16(lo, c_hi), _mm_mullo_epi16(hi, c_lo)));
            const __m128i h4 = _mm_srli_epi16(top, 32 - 16 - HASH4_BITS);
            // Each lane straight from its register: unrolled, as the lane
            // number must be a constant.
            [&]<int... J>(std::integer_sequence<int, J...>) {
                (link(p + J, static_cast<std::uint32_t>(_mm_extract_epi16(h3, J)),
                      static_cast<std::uint32_t>(_mm_extract_epi16(h4, J))),
                 ...);
            }
            (std::make_integer_sequence<int, 8>{});
        }
    }
#endif
    for (; p + 4 <= n; ++p) link(p, hash3(b + p), hash4(b + p));
    for (; p + 3 <= n; ++p) link3(p, hash3(b + p));
}

namespace {

struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

// One block's search: the block and its linked chains in locals, which
// the compiler keeps in registers through the token stores.
struct Search {
    const std::uint8_t* b;
    std::uint32_t n;
    std::uint32_t first;         // the link of position 0: base + 1; older links end a chain
    const std::uint32_t* words;  // per position: the three-byte chain's link, the count above it
    const std::uint16_t* chain4;

    std::uint32_t chain(std::uint32_t p) const { return words[p] & LINK_LIMIT; }
    std::uint32_t before(std::uint32_t p) const { return words[p] >> 16; }

    // The longest match at p of more than `shorter` bytes (and at least 3),
    // the nearest of equally long ones; none when there is no such match.
    [[gnu::always_inline]] Match longest_match(std::uint32_t p, std::uint32_t shorter) const {
        if (p + 3 > n) return {};
        const std::uint32_t max = std::min(MAX_MATCH, n - p);
        if (shorter >= max) return {};
        const std::uint8_t* const here = b + p;
        // The nearest earlier position of the same three-byte hash.
        const std::uint32_t head = chain(p);
        if (head < first) return {};
        // `best` starts at the length to beat: a match of 3 or more, or longer
        // than `shorter`. The answer is the first candidate in chain order of the
        // greatest length above it, whatever length it starts from.
        Match best{std::max<std::uint32_t>(shorter, 2), 0};
        // A candidate can only win when it also matches the byte at `best` and
        // the two bytes before it; only then is it compared 8 bytes a step.
        // Answers whether the search is over (the longest possible match found).
        auto try_candidate = [&](std::uint32_t c) {
            const std::uint8_t* const there = b + c;
            if (there[best.length] != here[best.length] ||
                load16(there + best.length - 2) != load16(here + best.length - 2))
                return false;
            const std::uint32_t k = match_length(there, here, max);
            if (k <= best.length) return false;
            best = {k, p - c};
            return k == max;
        };

        if (before(p) > MAX_CANDIDATES) {
            // The search may stop at the candidate limit: the hash's own chain,
            // counted candidate by candidate.
            std::uint32_t link = head;
            for (std::uint32_t tried = 0; link >= first && tried < MAX_CANDIDATES; ++tried) {
                const std::uint32_t c = link - first;
                link = chain(c);
                if (try_candidate(c)) break;
            }
            return best.distance != 0 ? best : Match{};
        }

        // No limit is reached: every candidate of the chain is tried, so only
        // those that can win need be. Without a match yet, that is the nearest
        // sharing the first three bytes; past it (and for the lazy search) a
        // longer one shares the first four, and lies on the four-byte chain,
        // where the nearer ones are not three-byte matches.
        // Four bytes remain at p from here on: with three, the first match
        // found is the longest possible, and a lazy search has none to find.
        // The walk follows the four-byte chain of position `from` + `offset`:
        // `from` is p or a candidate that shares p's bytes there, and a
        // candidate c is read as the position c + offset on that chain.
        std::uint32_t from = p;
        // How far the offset may go: a candidate that can win matches every
        // byte of p up to the one at the length to beat, and so shares p's
        // four bytes at any offset up to that length less 3.
        std::uint32_t reach = best.length - 3;
        if (best.length < 3) {
            std::uint32_t link = head;
            for (;; link = chain(link - first)) {
                if (link < first) return {};
                const std::uint8_t* const there = b + (link - first);
                if (there[2] == here[2] && load16(there) == load16(here)) break;
            }
            const std::uint32_t older = link - first;
            best = {match_length(b + older, here, max), p - older};
            if (best.length == max) return best;
            // Sharing four bytes with p, `older` lies on p's four-byte chain
            // and the rest of that chain goes on from it; it shares p's bytes
            // up to its length, not the byte past it.
            if (best.length >= 4) {
                from = older;
                reach = best.length - 4;
            } else {
                reach = 0;
            }
        }
        // Any offset in reach gives the same candidates that can win, in the
        // same order (nearest first), so the same answer; the walk takes the
        // one whose three bytes the block has held the fewest times so far,
        // its chain being the shortest to follow as a rule (links of text
        // that differ in one place share long runs before it).
        std::uint32_t offset = 0;
        auto chain_from = [&](std::uint32_t anchor, std::uint32_t furthest) {
            if (before(p + furthest) < before(p + offset)) offset = furthest;
            return std::uint32_t{chain4[anchor + offset]};
        };
        // From here the length to beat is 3 or more, so a candidate that can
        // win matches the four bytes ending at it: one word, tested against
        // p's own word kept in a register until the best length changes.
        // Candidates nearer than the first match are not skipped: they do
        // not share p's first three bytes, so none compares longer than it.
        const std::uint8_t* at = b + (best.length - 3);
        std::uint32_t want = load32(here + (best.length - 3));
        for (std::uint32_t link = chain_from(from, reach); link >= first + offset;) {
            const std::uint32_t c = link - first - offset;
            link = chain4[c + offset];
            if (load32(at + c) != want) continue;
            const std::uint32_t k = match_length(b + c, here, max);
            if (k <= best.length) continue;
            best = {k, p - c};
            if (k == max) break;
            at = b + (k - 3);
            want = load32(here + (k - 3));
            link = chain_from(c, k - 4);
        }
        return best.distance != 0 ? best : Match{};
    }
};

}  // namespace

void MatchFinder::find_matches(Bytes block, std::vector<Token>& out, SymbolCounts* counts) {
    // At most one token per byte: written through a pointer, the list cut
    // to its length at the end.
    const std::size_t base = out.size();
    out.resize(base + block.size());
    out.resize(base + find_matches_into(block, out.data() + base, counts));
}

std::size_t MatchFinder::find_matches_into(Bytes block, Token* const out, SymbolCounts* counts) {
    begin(block);
    const auto n = static_cast<std::uint32_t>(block.size());
    const Search search{block.data(), n, base_ + 1, words(), chain4()};
    SymbolCounts unused;
    SymbolCounts& count = counts != nullptr ? *counts : unused;
    Token* t = out;
    auto literal = [&](std::uint8_t c) {
        *t++ = Token::literal(c);
        ++count.literals[c];
    };
    Match pending;  // the lazy search at i, when the previous step made one
    bool have_pending = false;
    for (std::uint32_t i = 0; i < n;) {
        const Match m = have_pending ? pending : search.longest_match(i, 0);
        have_pending = false;
        if (m.length == 0) {
            literal(block[i]);
            ++i;
            continue;
        }
        if (m.length <= LAZY_LIMIT && i + 1 < n) {
            // Only a strictly longer match at i + 1 matters.
            const Match next = search.longest_match(i + 1, m.length);
            if (next.length > m.length) {
                literal(block[i]);
                ++i;
                pending = next;
                have_pending = true;
                continue;
            }
        }
        *t++ = Token::match(static_cast<std::uint16_t>(m.length), static_cast<std::uint16_t>(m.distance));
        ++count.literals[SYMBOLS.length_symbol[m.length]];
        ++count.distances[distance_symbol(m.distance)];
        i += m.length;
    }
    ++count.literals[END_OF_BLOCK];
    return static_cast<std::size_t>(t - out);
}

std::vector<Token> find_matches(Bytes block) {
    MatchFinder finder;
    std::vector<Token> out;
    finder.find_matches(block, out);
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Code lengths: the Huffman tree, canonical codes, length runs
//-----------------------------------------------------------------------------

namespace {

// The tree's working arrays for `leaves` symbols (at least 2): counts,
// depths, parents and lengths of the 2 * leaves + 1 nodes, the heap (1-based,
// leaves + 1 entries) and the nodes in removal order (2 * leaves).
struct TreeScratch {
    std::uint16_t* count;
    std::uint16_t* depth;
    std::uint32_t* parent;
    std::uint8_t* length;
    std::uint32_t* heap;
    std::uint32_t* removed;
};

// Clears the tree's counts, depths and parents and puts the symbols that
// occur on the heap, at least two of them; returns one past the heap's last
// entry.
inline std::size_t fill_heap(std::span<const std::uint16_t> counts, std::size_t nodes, const TreeScratch& t) {
    const std::size_t n = counts.size();
    std::uint16_t* const count = t.count;
    std::uint32_t* const heap = t.heap;
    std::fill_n(count, nodes, 0);
    std::fill_n(t.depth, nodes, 0);
    std::fill_n(t.parent, nodes, 0);
    std::copy(counts.begin(), counts.end(), count);
    heap[0] = 0;
    std::size_t heap_end = 1;  // one past the last entry

    // Insertion with sift-up; an equal count stops the climb.
    for (std::uint32_t s = 0; s < n; ++s) {
        if (count[s] == 0) continue;
        std::size_t pos = heap_end++;
        while (pos > 1 && count[heap[pos / 2]] > count[s]) {
            heap[pos] = heap[pos / 2];
            pos /= 2;
        }
        heap[pos] = s;
    }
    // At least two codes.
    if (heap_end == 1) {
        count[0] = count[1] = 1;
        heap[1] = 0;
        heap[2] = 1;
        heap_end = 3;
    } else if (heap_end == 2) {
        const std::uint32_t s = heap[1];
        const std::uint32_t other = s == 0 ? 1 : 0;
        count[other] = count[s];
        heap[heap_end++] = other;
    }
    return heap_end;
}

// Sift-down of `v` from the heap's top: the right child only when smaller,
// or equal and strictly shallower.
inline void sift_down(const TreeScratch& t, std::size_t size, std::uint32_t v) {
    const std::uint16_t* const count = t.count;
    const std::uint16_t* const depth = t.depth;
    std::uint32_t* const heap = t.heap;
    std::size_t k = 1;
    for (std::size_t j = 2; j <= size; j *= 2) {
        if (j + 1 <= size && (count[heap[j + 1]] < count[heap[j]] ||
                              (count[heap[j + 1]] == count[heap[j]] && depth[heap[j + 1]] < depth[heap[j]])))
            ++j;
        if (count[v] < count[heap[j]] || (count[v] == count[heap[j]] && depth[v] <= depth[heap[j]])) break;
        heap[k] = heap[j];
        k = j;
    }
    heap[k] = v;
}

// Merges the two smallest until one node is left, noting the nodes in the
// order they leave the heap; returns how many left it. The root is then at
// the heap's top.
inline std::size_t merge_nodes(const TreeScratch& t, std::size_t size, std::size_t leaves) {
    std::uint32_t* const heap = t.heap;
    std::size_t removed_end = 0;
    auto next_node = static_cast<std::uint32_t>(leaves);
    while (size >= 2) {
        const std::uint32_t a = heap[1];
        heap[1] = heap[size--];
        sift_down(t, size, heap[1]);
        const std::uint32_t b = heap[1];
        t.removed[removed_end++] = a;
        t.removed[removed_end++] = b;
        const std::uint32_t node = next_node++;
        t.count[node] = static_cast<std::uint16_t>(t.count[a] + t.count[b]);
        t.depth[node] = static_cast<std::uint16_t>(std::max(t.depth[a], t.depth[b]) + 1);
        t.parent[a] = t.parent[b] = node;
        heap[1] = node;
        sift_down(t, size, node);
    }
    return removed_end;
}

// Lengths from the root down, capped at `limit`, with the leaves counted
// per length; returns the number of capped nodes, each an overflow.
inline std::int64_t assign_lengths(const TreeScratch& t, std::size_t nodes, std::size_t removed_end, std::size_t leaves,
                                   unsigned limit, std::array<std::int64_t, 17>& bl_count) {
    std::uint8_t* const length = t.length;
    std::fill_n(length, nodes, 0);
    std::int64_t overflow = 0;
    length[t.heap[1]] = 0;
    for (std::size_t r = removed_end; r-- > 0;) {
        const std::uint32_t node = t.removed[r];
        unsigned bits = length[t.parent[node]] + 1u;
        if (bits > limit) {
            bits = limit;
            ++overflow;
        }
        length[node] = static_cast<std::uint8_t>(bits);
        if (node < leaves) ++bl_count[bits];
    }
    return overflow;
}

// Repairs the per-length counts after an overflow, then hands the lengths
// out again, longest first, in the order the leaves left the heap.
inline void repair_lengths(const TreeScratch& t, std::size_t removed_end, std::size_t leaves, unsigned limit,
                           std::array<std::int64_t, 17>& bl_count, std::int64_t overflow) {
    while (overflow > 0) {
        unsigned bits = limit - 1;
        while (bits > 0 && bl_count[bits] == 0) --bits;
        if (bits == 0) break;  // a limit too small for the symbols: keep what there is
        --bl_count[bits];
        bl_count[bits + 1] += 2;
        --bl_count[limit];
        overflow -= 2;
    }
    std::size_t r = 0;
    for (unsigned bits = limit; bits >= 1; --bits) {
        for (std::int64_t k = bl_count[bits]; k > 0; --k) {
            while (r < removed_end && t.removed[r] >= leaves) ++r;
            if (r == removed_end) break;
            t.length[t.removed[r++]] = static_cast<std::uint8_t>(bits);
        }
    }
}

// The code lengths of `counts` into out[0, n); the scratch arrays need not
// be cleared.
void code_lengths_with(std::span<const std::uint16_t> counts, unsigned limit, const TreeScratch& t, std::uint8_t* out) {
    const std::size_t leaves = std::max<std::size_t>(counts.size(), 2);
    const std::size_t nodes = 2 * leaves + 1;
    const std::size_t heap_end = fill_heap(counts, nodes, t);
    const std::size_t removed_end = merge_nodes(t, heap_end - 1, leaves);
    std::array<std::int64_t, 17> bl_count{};
    const std::int64_t overflow = assign_lengths(t, nodes, removed_end, leaves, limit, bl_count);
    if (overflow > 0) repair_lengths(t, removed_end, leaves, limit, bl_count, overflow);
    std::copy_n(t.length, counts.size(), out);
}

}  // namespace

std::vector<std::uint8_t> code_lengths(std::span<const std::uint16_t> counts, unsigned limit) {
    const std::size_t leaves = std::max<std::size_t>(counts.size(), 2);
    std::vector<std::uint16_t> count(2 * leaves + 1), depth(2 * leaves + 1);
    std::vector<std::uint32_t> parent(2 * leaves + 1), heap(leaves + 1), removed(2 * leaves);
    std::vector<std::uint8_t> length(2 * leaves + 1);
    std::vector<std::uint8_t> out(counts.size());
    code_lengths_with(counts, limit,
                      {count.data(), depth.data(), parent.data(), length.data(), heap.data(), removed.data()},
                      out.data());
    return out;
}

void code_lengths_into(std::span<const std::uint16_t> counts, unsigned limit, std::uint8_t* out) {
    constexpr std::size_t LEAVES = LITERAL_SYMBOLS, NODES = 2 * LEAVES + 1;
    if (counts.size() > LEAVES) fault(fmt::format("code lengths of {} symbols on the stack", counts.size()));
    std::array<std::uint16_t, NODES> count, depth;
    std::array<std::uint32_t, NODES> parent;
    std::array<std::uint8_t, NODES> length;
    std::array<std::uint32_t, LEAVES + 1> heap;
    std::array<std::uint32_t, 2 * LEAVES> removed;
    code_lengths_with(counts, limit,
                      {count.data(), depth.data(), parent.data(), length.data(), heap.data(), removed.data()}, out);
}

namespace {

void canonical_codes_into(std::span<const std::uint8_t> lengths, std::uint16_t* codes) {
    std::array<std::uint32_t, 17> count{};
    for (auto l : lengths)
        if (l != 0) ++count[std::min<unsigned>(l, 16)];
    std::array<std::uint32_t, 17> next{};
    for (unsigned b = 2; b <= 16; ++b) next[b] = (next[b - 1] + count[b - 1]) * 2;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned l = std::min<unsigned>(lengths[s], 16);
        codes[s] = 0;
        if (l == 0) continue;
        const std::uint32_t code = next[l]++;
        std::uint32_t r = 0;
        for (unsigned k = 0; k < l; ++k) r |= ((code >> k) & 1) << (l - 1 - k);
        codes[s] = static_cast<std::uint16_t>(r);
    }
}

// The code-length symbols into `out`, which has room for one per length (a
// run never takes more symbols than lengths); answers how many.
std::size_t run_length_codes_into(std::span<const std::uint8_t> lengths, LengthCode* const out) {
    if (lengths.size() < 2)
        fault(fmt::format("code-length runs of {} length(s): a code needs at least two", lengths.size()));
    LengthCode* o = out;
    for (std::size_t at = 0; at < lengths.size();) {
        const std::uint8_t v = lengths[at];
        std::size_t end = at + 1;
        while (end < lengths.size() && lengths[end] == v) ++end;
        std::size_t run = end - at;
        at = end;
        if (v != 0) {
            *o++ = {v, 0, 0};
            std::size_t r = run - 1;
            for (; r >= 7; r -= 6) *o++ = {16, 3, 2};
            if (r >= 3)
                *o++ = {16, static_cast<std::uint8_t>(r - 3), 2};
            else
                for (; r > 0; --r) *o++ = {v, 0, 0};
            continue;
        }
        if (run <= 2) {
            for (; run > 0; --run) *o++ = {0, 0, 0};
            continue;
        }
        while (run > 10) {
            if (run < 139) {
                *o++ = {18, static_cast<std::uint8_t>(run - 11), 7};
                run = 0;
            } else {
                *o++ = {18, 127, 7};
                run -= 138;
            }
        }
        if (run >= 3)
            *o++ = {17, static_cast<std::uint8_t>(run - 3), 3};
        else
            for (; run > 0; --run) *o++ = {0, 0, 0};
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace

std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    std::vector<std::uint16_t> codes(lengths.size());
    canonical_codes_into(lengths, codes.data());
    return codes;
}

std::vector<LengthCode> run_length_codes(std::span<const std::uint8_t> lengths) {
    std::vector<LengthCode> out(lengths.size());
    out.resize(run_length_codes_into(lengths, out.data()));
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Model and blocks: symbol counts, the model, coded segments
//-----------------------------------------------------------------------------

RecordCodes record_codes(const SymbolCounts& counts) {
    RecordCodes codes;
    code_lengths_into(counts.literals, MAX_CODE_BITS, codes.literal_lengths.data());
    code_lengths_into(counts.distances, MAX_CODE_BITS, codes.distance_lengths.data());
    canonical_codes_into(codes.literal_lengths, codes.literal_codes.data());
    canonical_codes_into(codes.distance_lengths, codes.distance_codes.data());
    return codes;
}

RecordCodes count_symbols(std::span<const std::vector<Token>> blocks) {
    SymbolCounts counts;
    for (const auto& tokens : blocks) {
        for (const Token& t : tokens) {
            if (t.is_literal()) {
                ++counts.literals[t.value & 0xFF];
            } else {
                check_match(t);
                ++counts.literals[SYMBOLS.length_symbol[t.length]];
                ++counts.distances[distance_symbol(t.value)];
            }
        }
        ++counts.literals[END_OF_BLOCK];
    }
    return record_codes(counts);
}

std::size_t build_model_into(const RecordCodes& codes, std::uint8_t* const out) {
    std::size_t hlit = LITERAL_SYMBOLS;
    while (hlit > 257 && codes.literal_lengths[hlit - 1] == 0) --hlit;
    std::size_t hdist = DISTANCE_SYMBOLS;
    while (hdist > 1 && codes.distance_lengths[hdist - 1] == 0) --hdist;

    std::array<LengthCode, LITERAL_SYMBOLS + DISTANCE_SYMBOLS> entries;
    std::size_t count = run_length_codes_into(std::span(codes.literal_lengths).first(hlit), entries.data());
    count += run_length_codes_into(std::span(codes.distance_lengths).first(hdist), entries.data() + count);

    std::array<std::uint16_t, LENGTH_SYMBOLS> counts{};
    for (std::size_t i = 0; i < count; ++i) ++counts[entries[i].symbol];
    std::array<std::uint8_t, LENGTH_SYMBOLS> cl;
    std::array<std::uint16_t, LENGTH_SYMBOLS> cc;
    code_lengths_into(counts, MAX_LENGTH_CODE_BITS, cl.data());
    canonical_codes_into(cl, cc.data());
    std::size_t hclen = LENGTH_SYMBOLS;
    while (hclen > 4 && cl[LENGTH_ORDER[hclen - 1]] == 0) --hclen;

    BitWriter w(out);
    w.put(static_cast<std::uint32_t>(hlit - 257), 5);
    w.put(static_cast<std::uint32_t>(hdist - 1), 5);
    w.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (std::size_t i = 0; i < hclen; ++i) w.put(cl[LENGTH_ORDER[i]], 3);
    for (std::size_t i = 0; i < count; ++i) {
        const LengthCode& e = entries[i];
        w.put(cc[e.symbol], cl[e.symbol]);
        if (e.extra_bits != 0) w.put(e.extra, e.extra_bits);
    }
    return w.finish();
}

std::vector<std::uint8_t> build_model(const RecordCodes& codes) {
    std::array<std::uint8_t, MODEL_ROOM> model;
    const std::size_t size = build_model_into(codes, model.data());
    return {model.begin(), model.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::size_t code_block_into(const RecordCodes& codes, std::span<const Token> tokens, std::uint8_t* out) {
    // Up to 63 bits wait in `acc`; after each token its whole bytes are
    // stored eight at a time (the bytes past them are overwritten later), so
    // a token costs one store whatever its bit count.
    std::uint8_t* const start = out;
    std::uint64_t acc = 0;
    unsigned fill = 0;
    auto put = [&](std::uint32_t bits, unsigned count) {
        acc |= std::uint64_t{bits} << fill;
        fill += count;
    };
    auto flush = [&] {
        const std::uint64_t v = std::endian::native == std::endian::little ? acc : std::byteswap(acc);
        std::memcpy(out, &v, 8);
        out += fill / 8;
        acc >>= fill & ~7u;
        fill &= 7;
    };
    const auto& lit_codes = codes.literal_codes;
    const auto& lit_lengths = codes.literal_lengths;
    for (const Token& t : tokens) {
        if (t.is_literal()) {
            const unsigned s = t.value & 0xFF;
            put(lit_codes[s], lit_lengths[s]);
        } else {
            // At most 15 + 5 + 15 + 13 bits, past at most 7 waiting.
            const unsigned ls = SYMBOLS.length_symbol[t.length];
            put(lit_codes[ls], lit_lengths[ls]);
            put(t.length - SYMBOLS.length_base[ls - 257], SYMBOLS.length_extra[ls - 257]);
            const unsigned ds = distance_symbol(t.value);
            put(codes.distance_codes[ds], codes.distance_lengths[ds]);
            put(t.value - SYMBOLS.distance_base[ds], SYMBOLS.distance_extra[ds]);
        }
        flush();
    }
    put(lit_codes[END_OF_BLOCK], lit_lengths[END_OF_BLOCK]);
    flush();
    return static_cast<std::size_t>(out - start) + (fill != 0 ? 1 : 0);
}

void code_block(const RecordCodes& codes, std::span<const Token> tokens, std::vector<std::uint8_t>& out) {
    for (const Token& t : tokens)
        if (!t.is_literal()) check_match(t);
    const std::size_t at = out.size();
    out.resize(at + coded_room(tokens.size()));
    out.resize(at + code_block_into(codes, tokens, out.data() + at));
}

std::vector<std::uint8_t> code_block(const RecordCodes& codes, std::span<const Token> tokens) {
    std::vector<std::uint8_t> out;
    code_block(codes, tokens, out);
    return out;
}

SegmentPad segment_pad(std::span<const std::uint8_t> segment, std::uint64_t offset) {
    const std::size_t n = segment.size();
    SegmentPad pad{{0x83, 0x54, 0xCD}, static_cast<std::uint8_t>((4 - (offset + n) % 4) % 4)};
    if (pad.count != 0 && n >= pad.count) {
        const std::size_t om = static_cast<std::size_t>(offset % n);
        const std::size_t start = n - om >= pad.count ? om : n - pad.count;
        for (unsigned k = 0; k < pad.count; ++k) pad.bytes[k] = segment[start + k] ^ segment[k];
    }
    return pad;
}

unsigned pad_segment(std::vector<std::uint8_t>& segment, std::uint64_t offset) {
    const SegmentPad pad = segment_pad(segment, offset);
    segment.insert(segment.end(), pad.bytes.begin(), pad.bytes.begin() + pad.count);
    return pad.count;
}

void reverse_words(std::span<std::uint8_t> bytes) {
    // Two groups a step: reversing all eight bytes, then swapping the two
    // halves back, reverses each group in place.
    std::uint8_t* const p = bytes.data();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = std::rotr(std::byteswap(v), 32);
        std::memcpy(p + i, &v, 8);
    }
    if (i + 4 <= bytes.size()) {
        std::uint32_t v;
        std::memcpy(&v, p + i, 4);
        v = std::byteswap(v);
        std::memcpy(p + i, &v, 4);
    }
}

}  // namespace folivex::write::deflate
