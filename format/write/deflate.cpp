// Text compression, stage by stage.
//
// Match finding. Each block is searched alone with a 13-bit hash of three
// bytes (bit 7 of the first dropped), a head per hash and a chain per
// position, at most 384 candidates and 258 bytes per comparison. Only a
// strictly longer match replaces the best one, so the nearest of equally long
// matches wins. A match of at most 128 bytes is deferred by one position when
// the next position has a strictly longer one (lazy matching). The output is
// fixed by these rules; what makes it fast does not change it:
// - the heads carry an epoch stamp, so a new block costs no table clearing;
// - a candidate is first tested at the byte that would make it longer than
//   the best so far (it cannot win otherwise), then compared 8 bytes a step;
// - the lazy search at i + 1 is kept and reused as the next position's search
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
// significant first; segments are padded to 4 bytes with bytes derived from
// themselves, and the caller reverses each 4-byte group.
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

#include "platform/base/fault.hpp"

namespace folivex::write::deflate {

//-----------------------------------------------------------------------------
// [SECTION] Hashing, symbol tables and the bit writer
//-----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t HASH_SIZE = 8192;
constexpr std::uint32_t MAX_MATCH = 258;
constexpr std::uint32_t MAX_CANDIDATES = 384;
constexpr std::uint32_t LAZY_LIMIT = 128;
constexpr std::size_t MAX_BLOCK = 32768;
constexpr std::uint16_t END_OF_BLOCK = 256;

inline std::uint32_t hash3(const std::uint8_t* p) {
    return ((std::uint32_t{p[0]} & 0x7F) << 6) ^ (std::uint32_t{p[1]} << 3) ^ std::uint32_t{p[2]};
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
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

// Least significant bit first; whole bytes are appended as they fill.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t bits, unsigned count) {
        acc_ |= std::uint64_t{bits} << fill_;
        fill_ += count;
        if (fill_ >= 32) {
            const auto n = out_.size();
            out_.resize(n + 4);
            for (int k = 0; k < 4; ++k) out_[n + k] = static_cast<std::uint8_t>(acc_ >> (8 * k));
            acc_ >>= 32;
            fill_ -= 32;
        }
    }
    void finish() {
        while (fill_ > 0) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            fill_ = fill_ > 8 ? fill_ - 8 : 0;
        }
    }

private:
    std::vector<std::uint8_t>& out_;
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

MatchFinder::MatchFinder() : head_(HASH_SIZE), stamp_(HASH_SIZE) {}

void MatchFinder::begin(Bytes block) {
    if (block.size() > MAX_BLOCK) fault(fmt::format("a compressed block of {} bytes", block.size()));
    block_ = block;
    if (chain_.size() < block.size()) chain_.resize(block.size());
    if (++epoch_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        epoch_ = 1;
    }
}

std::uint32_t MatchFinder::head_of(std::uint32_t hash) const { return stamp_[hash] == epoch_ ? head_[hash] : 0; }

void MatchFinder::insert(std::uint32_t p) {
    if (std::size_t{p} + 3 > block_.size()) return;
    const std::uint32_t h = hash3(block_.data() + p);
    chain_[p] = head_of(h);
    head_[h] = p + 1;
    stamp_[h] = epoch_;
}

MatchFinder::Match MatchFinder::longest_match(std::uint32_t p) const {
    const auto n = static_cast<std::uint32_t>(block_.size());
    if (std::size_t{p} + 3 > n) return {};
    const std::uint8_t* b = block_.data();
    std::uint32_t link = head_of(hash3(b + p));
    const std::uint32_t max = std::min(MAX_MATCH, n - p);
    Match best;
    for (std::uint32_t tried = 0; link != 0 && tried < MAX_CANDIDATES; ++tried) {
        const std::uint32_t c = link - 1;
        // A candidate can only win when it also matches the byte at `best`.
        if (b[c + best.length] == b[p + best.length]) {
            const std::uint32_t k = match_length(b + c, b + p, max);
            if (k > best.length) {
                best = {k, p - c};
                if (k == max) break;
            }
        }
        link = chain_[c];
    }
    return best.length >= 3 ? best : Match{};
}

void MatchFinder::find_matches(Bytes block, std::vector<Token>& out) {
    begin(block);
    const auto n = static_cast<std::uint32_t>(block.size());
    Match pending;  // the lazy search at i, when the previous step made one
    bool have_pending = false;
    for (std::uint32_t i = 0; i < n;) {
        const Match m = have_pending ? pending : longest_match(i);
        have_pending = false;
        if (m.length == 0) {
            insert(i);
            out.push_back(Token::literal(block[i]));
            ++i;
            continue;
        }
        insert(i);
        if (m.length <= LAZY_LIMIT && i + 1 < n) {
            const Match next = longest_match(i + 1);
            if (next.length > m.length) {
                out.push_back(Token::literal(block[i]));
                ++i;
                pending = next;
                have_pending = true;
                continue;
            }
        }
        out.push_back(Token::match(static_cast<std::uint16_t>(m.length), static_cast<std::uint16_t>(m.distance)));
        for (std::uint32_t q = i + 1; q < i + m.length; ++q) insert(q);
        i += m.length;
    }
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

std::vector<std::uint8_t> code_lengths(std::span<const std::uint16_t> counts, unsigned limit) {
    const std::size_t n = counts.size();
    const std::size_t leaves = std::max<std::size_t>(n, 2);
    std::vector<std::uint16_t> count(2 * leaves + 1, 0);
    std::vector<std::uint16_t> depth(2 * leaves + 1, 0);
    std::vector<std::uint32_t> parent(2 * leaves + 1, 0);
    std::vector<std::uint32_t> heap(1, 0);  // 1-based
    heap.reserve(leaves + 1);
    for (std::size_t s = 0; s < n; ++s) count[s] = counts[s];

    // 1. Insertion with sift-up; an equal count stops the climb.
    for (std::uint32_t s = 0; s < n; ++s) {
        if (count[s] == 0) continue;
        heap.push_back(s);
        std::size_t pos = heap.size() - 1;
        while (pos > 1 && count[heap[pos / 2]] > count[s]) {
            heap[pos] = heap[pos / 2];
            pos /= 2;
        }
        heap[pos] = s;
    }
    // 2. At least two codes.
    if (heap.size() == 1) {
        count[0] = count[1] = 1;
        heap = {0, 0, 1};
    } else if (heap.size() == 2) {
        const std::uint32_t s = heap[1];
        const std::uint32_t t = s == 0 ? 1 : 0;
        count[t] = count[s];
        heap.push_back(t);
    }
    // 3. Sift-down: the right child only when smaller, or equal and strictly shallower.
    std::size_t size = heap.size() - 1;
    auto sift_down = [&](std::uint32_t v) {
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
    };
    // 4. Merge the two smallest until one node is left.
    std::vector<std::uint32_t> removed;
    removed.reserve(2 * size);
    auto next_node = static_cast<std::uint32_t>(leaves);
    while (size >= 2) {
        const std::uint32_t a = heap[1];
        heap[1] = heap[size--];
        sift_down(heap[1]);
        const std::uint32_t b = heap[1];
        removed.push_back(a);
        removed.push_back(b);
        const std::uint32_t node = next_node++;
        count[node] = static_cast<std::uint16_t>(count[a] + count[b]);
        depth[node] = static_cast<std::uint16_t>(std::max(depth[a], depth[b]) + 1);
        parent[a] = parent[b] = node;
        heap[1] = node;
        sift_down(node);
    }
    const std::uint32_t root = heap[1];

    // 5. Lengths from the root down, capped; every capped node is an overflow.
    std::vector<std::uint8_t> length(2 * leaves + 1, 0);
    std::array<std::int64_t, 17> bl_count{};
    std::int64_t overflow = 0;
    length[root] = 0;
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        unsigned bits = length[parent[*it]] + 1u;
        if (bits > limit) {
            bits = limit;
            ++overflow;
        }
        length[*it] = static_cast<std::uint8_t>(bits);
        if (*it < leaves) ++bl_count[bits];
    }
    // 6. Repair the per-length counts, then hand the lengths out again.
    if (overflow > 0) {
        while (overflow > 0) {
            unsigned bits = limit - 1;
            while (bits > 0 && bl_count[bits] == 0) --bits;
            if (bits == 0) break;  // a limit too small for the symbols: keep what there is
            --bl_count[bits];
            bl_count[bits + 1] += 2;
            --bl_count[limit];
            overflow -= 2;
        }
        auto it = removed.begin();
        for (unsigned bits = limit; bits >= 1; --bits) {
            for (std::int64_t k = bl_count[bits]; k > 0; --k) {
                while (it != removed.end() && *it >= leaves) ++it;
                if (it == removed.end()) break;
                length[*it++] = static_cast<std::uint8_t>(bits);
            }
        }
    }
    return {length.begin(), length.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    std::array<std::uint32_t, 17> count{};
    for (auto l : lengths)
        if (l != 0) ++count[std::min<unsigned>(l, 16)];
    std::array<std::uint32_t, 17> next{};
    for (unsigned b = 2; b <= 16; ++b) next[b] = (next[b - 1] + count[b - 1]) * 2;
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned l = std::min<unsigned>(lengths[s], 16);
        if (l == 0) continue;
        const std::uint32_t code = next[l]++;
        std::uint32_t r = 0;
        for (unsigned k = 0; k < l; ++k) r |= ((code >> k) & 1) << (l - 1 - k);
        codes[s] = static_cast<std::uint16_t>(r);
    }
    return codes;
}

std::vector<LengthCode> run_length_codes(std::span<const std::uint8_t> lengths) {
    if (lengths.size() < 2)
        fault(fmt::format("run-length coding of {} code length(s): at least two are needed", lengths.size()));
    std::vector<LengthCode> out;
    for (std::size_t at = 0; at < lengths.size();) {
        const std::uint8_t v = lengths[at];
        std::size_t end = at + 1;
        while (end < lengths.size() && lengths[end] == v) ++end;
        std::size_t run = end - at;
        at = end;
        if (v != 0) {
            out.push_back({v, 0, 0});
            std::size_t r = run - 1;
            for (; r >= 7; r -= 6) out.push_back({16, 3, 2});
            if (r >= 3)
                out.push_back({16, static_cast<std::uint8_t>(r - 3), 2});
            else
                for (; r > 0; --r) out.push_back({v, 0, 0});
            continue;
        }
        if (run <= 2) {
            for (; run > 0; --run) out.push_back({0, 0, 0});
            continue;
        }
        while (run > 10) {
            if (run < 139) {
                out.push_back({18, static_cast<std::uint8_t>(run - 11), 7});
                run = 0;
            } else {
                out.push_back({18, 127, 7});
                run -= 138;
            }
        }
        if (run >= 3)
            out.push_back({17, static_cast<std::uint8_t>(run - 3), 3});
        else
            for (; run > 0; --run) out.push_back({0, 0, 0});
    }
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Model and blocks: symbol counts, the model, coded segments
//-----------------------------------------------------------------------------

RecordCodes count_symbols(std::span<const std::vector<Token>> blocks) {
    std::array<std::uint16_t, LITERAL_SYMBOLS> lit{};
    std::array<std::uint16_t, DISTANCE_SYMBOLS> dist{};
    for (const auto& tokens : blocks) {
        for (const Token& t : tokens) {
            if (t.is_literal()) {
                ++lit[t.value & 0xFF];
            } else {
                check_match(t);
                ++lit[SYMBOLS.length_symbol[t.length]];
                ++dist[distance_symbol(t.value)];
            }
        }
        ++lit[END_OF_BLOCK];
    }
    RecordCodes codes;
    const auto ll = code_lengths(lit, MAX_CODE_BITS);
    const auto dl = code_lengths(dist, MAX_CODE_BITS);
    const auto lc = canonical_codes(ll);
    const auto dc = canonical_codes(dl);
    std::copy(ll.begin(), ll.end(), codes.literal_lengths.begin());
    std::copy(lc.begin(), lc.end(), codes.literal_codes.begin());
    std::copy(dl.begin(), dl.end(), codes.distance_lengths.begin());
    std::copy(dc.begin(), dc.end(), codes.distance_codes.begin());
    return codes;
}

std::vector<std::uint8_t> build_model(const RecordCodes& codes) {
    std::size_t hlit = LITERAL_SYMBOLS;
    while (hlit > 257 && codes.literal_lengths[hlit - 1] == 0) --hlit;
    std::size_t hdist = DISTANCE_SYMBOLS;
    while (hdist > 1 && codes.distance_lengths[hdist - 1] == 0) --hdist;

    auto entries = run_length_codes(std::span(codes.literal_lengths).first(hlit));
    const auto more = run_length_codes(std::span(codes.distance_lengths).first(hdist));
    entries.insert(entries.end(), more.begin(), more.end());

    std::array<std::uint16_t, LENGTH_SYMBOLS> counts{};
    for (const auto& e : entries) ++counts[e.symbol];
    const auto cl = code_lengths(counts, MAX_LENGTH_CODE_BITS);
    const auto cc = canonical_codes(cl);
    std::size_t hclen = LENGTH_SYMBOLS;
    while (hclen > 4 && cl[LENGTH_ORDER[hclen - 1]] == 0) --hclen;

    std::vector<std::uint8_t> out;
    BitWriter w(out);
    w.put(static_cast<std::uint32_t>(hlit - 257), 5);
    w.put(static_cast<std::uint32_t>(hdist - 1), 5);
    w.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (std::size_t i = 0; i < hclen; ++i) w.put(cl[LENGTH_ORDER[i]], 3);
    for (const auto& e : entries) {
        w.put(cc[e.symbol], cl[e.symbol]);
        if (e.extra_bits != 0) w.put(e.extra, e.extra_bits);
    }
    w.finish();
    return out;
}

void code_block(const RecordCodes& codes, std::span<const Token> tokens, std::vector<std::uint8_t>& out) {
    BitWriter w(out);
    for (const Token& t : tokens) {
        if (t.is_literal()) {
            const unsigned s = t.value & 0xFF;
            w.put(codes.literal_codes[s], codes.literal_lengths[s]);
            continue;
        }
        check_match(t);
        const unsigned ls = SYMBOLS.length_symbol[t.length];
        w.put(codes.literal_codes[ls], codes.literal_lengths[ls]);
        if (const unsigned e = SYMBOLS.length_extra[ls - 257]; e != 0)
            w.put(t.length - SYMBOLS.length_base[ls - 257], e);
        const unsigned ds = distance_symbol(t.value);
        w.put(codes.distance_codes[ds], codes.distance_lengths[ds]);
        if (const unsigned e = SYMBOLS.distance_extra[ds]; e != 0) w.put(t.value - SYMBOLS.distance_base[ds], e);
    }
    w.put(codes.literal_codes[END_OF_BLOCK], codes.literal_lengths[END_OF_BLOCK]);
    w.finish();
}

std::vector<std::uint8_t> code_block(const RecordCodes& codes, std::span<const Token> tokens) {
    std::vector<std::uint8_t> out;
    code_block(codes, tokens, out);
    return out;
}

unsigned pad_segment(std::vector<std::uint8_t>& segment, std::uint64_t offset) {
    const std::size_t n = segment.size();
    const auto pad = static_cast<unsigned>((4 - (offset + n) % 4) % 4);
    if (pad == 0) return 0;
    std::array<std::uint8_t, 3> bytes{0x83, 0x54, 0xCD};
    if (n >= pad) {
        const std::size_t om = static_cast<std::size_t>(offset % n);
        const std::size_t start = n - om >= pad ? om : n - pad;
        for (unsigned k = 0; k < pad; ++k) bytes[k] = segment[start + k] ^ segment[k];
    }
    segment.insert(segment.end(), bytes.begin(), bytes.begin() + pad);
    return pad;
}

void reverse_words(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

}  // namespace folivex::write::deflate
