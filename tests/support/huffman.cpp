// The test encoder: greedy hash-chain matching, Huffman lengths limited by
// halving frequencies until the longest code fits, and RFC 1951 packing.

#include "tests/support/huffman.hpp"

#include <algorithm>
#include <array>
#include <queue>
#include <stdexcept>

namespace folivex::testsupport::huffman {
namespace {

// Entry i belongs to symbol 257 + i: the shortest length it covers, with the count of extra bits
// that select a longer one in the table below. Entry 8 covers 11 and 12 with one bit.
constexpr std::array<std::uint16_t, 29> LENGTH_BASE{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same pairing for distances. The last entry reaches 24577 + 8191 = 32768 with its 13 bits,
// which is exactly the matcher's window.
constexpr std::array<std::uint16_t, 30> DIST_BASE{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DIST_EXTRA{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

// Searches from the longest base down, so 258 gets its own last symbol. The length must be at
// least 3, or the index would run below zero. Length 20 gives 12, whose base is 19.
unsigned length_symbol(unsigned length) {
    unsigned i = 28;
    while (LENGTH_BASE[i] > length) --i;
    return i;
}
// Needs a distance of at least 1. Distance 100 gives symbol 13, base 97, leaving 3 for the extra
// bits.
unsigned distance_symbol(unsigned distance) {
    unsigned i = 29;
    while (DIST_BASE[i] > distance) --i;
    return i;
}

// Plain Huffman depths of the used symbols.
std::vector<std::uint8_t> huffman_depths(std::span<const std::uint32_t> freq) {
    // A leaf has `left` at -1 and its symbol in `right`; an inner node has the indices of its two
    // children.
    struct Node {
        std::uint64_t weight;
        int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<std::uint64_t, int>;
    // The lightest item comes first and equal weights go by node index, so the same frequencies
    // give the same tree. Sums are 64 bits wide to hold added 32-bit counts.
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    for (std::size_t s = 0; s < freq.size(); ++s)
        if (freq[s]) {
            nodes.push_back({freq[s], -1, static_cast<int>(s)});
            heap.push({freq[s], static_cast<int>(nodes.size() - 1)});
        }
    std::vector<std::uint8_t> depth(freq.size(), 0);
    if (nodes.empty()) return depth;
    // A lone root would have depth 0, which means unused, so the only symbol gets one bit.
    if (nodes.size() == 1) {
        depth[nodes[0].right] = 1;
        return depth;
    }
    // Joins the two lightest until one root is left. Weights 1, 1 and 2 end with depths 2, 2 and
    // 1.
    while (heap.size() > 1) {
        auto a = heap.top();
        heap.pop();
        auto b = heap.top();
        heap.pop();
        nodes.push_back({a.first + b.first, a.second, b.second});
        heap.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
    }
    std::vector<std::pair<int, unsigned>> stack{{heap.top().second, 0}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        if (nodes[n].left < 0) {
            // Capped at 255 so that a very deep leaf cannot wrap round to a small depth and pass
            // the limit check.
            depth[nodes[n].right] = static_cast<std::uint8_t>(std::min(d, 255u));
        } else {
            stack.push_back({nodes[n].left, d + 1});
            stack.push_back({nodes[n].right, d + 1});
        }
    }
    return depth;
}

}  // namespace

// Writes the low bit first, filling each byte from its low end; `count` is at most 32. Putting 1
// in one bit and then 2 in two bits gives the byte 5.
void BitWriter::put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
        ++bits_;
    }
}

// Huffman codes go out high bit first, the reverse of plain values. A length of 0 writes nothing.
void BitWriter::put_code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((code >> i) & 1, 1);
}

// Goes bit by bit because this writer may stand in the middle of a byte. `other` must be a
// different writer, since the loop runs to its growing bit count.
void BitWriter::append(const BitWriter& other) {
    for (std::size_t i = 0; i < other.bits_; ++i) put((other.bytes_[i / 8] >> (i % 8)) & 1, 1);
}

std::vector<std::uint8_t> BitWriter::words() const {
    std::vector<std::uint8_t> out = bytes_;
    // Rounds up to whole groups of four, 5 bytes to 8, before each group is reversed: a b c d e
    // becomes d c b a 0 0 0 e.
    out.resize((out.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    }
    return out;
}

std::vector<Token> find_matches(Bytes text, bool use_matches) {
    constexpr std::size_t WINDOW = 32768, HASH = 1 << 15, CHAIN = 48;
    std::vector<Token> tokens;
    // `head` holds the newest position for each hash and `prev` links each position to the one
    // before it with the same hash; -1 ends a chain.
    std::vector<std::int64_t> head(HASH, -1), prev(text.size(), -1);
    // Reads three bytes, so callers first check that i + 2 is inside the text.
    auto hash = [&](std::size_t i) {
        return ((std::size_t{text[i]} << 10) ^ (std::size_t{text[i + 1]} << 5) ^ text[i + 2]) & (HASH - 1);
    };
    auto insert = [&](std::size_t i) {
        if (i + 2 >= text.size()) return;
        const auto h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<std::int64_t>(i);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t best_len = 0, best_dist = 0;
        if (use_matches && i + 2 < text.size()) {
            std::int64_t c = head[hash(i)];
            // The chain runs from near to far, so the first candidate beyond the window ends the
            // search. Different bytes can share a hash; the comparison below sorts them out.
            for (std::size_t steps = 0; c >= 0 && steps < CHAIN && i - c <= WINDOW; ++steps, c = prev[c]) {
                std::size_t l = 0;
                // A match may run past i into its own output: "aaaaaa" becomes one literal and a
                // match of length 5 at distance 1.
                const std::size_t max = std::min<std::size_t>(258, text.size() - i);
                while (l < max && text[c + l] == text[i + l]) ++l;
                // Only a longer match replaces the best, so equal lengths keep the nearest
                // distance.
                if (l > best_len) {
                    best_len = l;
                    best_dist = i - c;
                }
            }
        }
        if (best_len >= 3) {
            tokens.push_back({static_cast<std::uint16_t>(best_len), static_cast<std::uint16_t>(best_dist), 0});
            // Every position covered is indexed, so later matches can start inside this one.
            for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
            i += best_len;
        } else {
            tokens.push_back({0, 0, text[i]});
            insert(i);
            ++i;
        }
    }
    return tokens;
}

// `freq` must not be empty, and `limit` must leave room for the symbols used: halving drives the
// counts towards 1, where 286 symbols need at most 9 bits.
std::vector<std::uint8_t> limited_lengths(std::span<const std::uint32_t> freq, unsigned limit) {
    std::vector<std::uint32_t> f(freq.begin(), freq.end());
    for (;;) {
        auto depth = huffman_depths(f);
        if (*std::max_element(depth.begin(), depth.end()) <= limit) return depth;
        for (auto& x : f)
            if (x) x = std::max<std::uint32_t>(1, x / 2);
    }
}

// Shorter codes come first, and equal lengths go in symbol order. Lengths 2, 1, 2 give the codes
// 10, 0 and 11. Lengths go up to 16.
std::vector<std::uint32_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    std::array<std::uint32_t, 17> count{}, next{};
    for (auto l : lengths) ++count[l];
    // Unused symbols must not take up code space.
    count[0] = 0;
    std::uint32_t code = 0;
    for (unsigned l = 1; l <= 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// Counts the tokens of all blocks together, so one code serves every block.
Code build_code(std::span<const std::vector<Token>> blocks) {
    std::vector<std::uint32_t> lit(286, 0), dist(30, 0);
    for (const auto& tokens : blocks) {
        for (const auto& t : tokens) {
            if (t.length == 0) {
                ++lit[t.literal];
            } else {
                ++lit[257 + length_symbol(t.length)];
                ++dist[distance_symbol(t.distance)];
            }
        }
        // One end marker for each block, as write_block puts one after the tokens.
        ++lit[256];
    }
    // Keep both codes complete so that zlib accepts them: a lone symbol gets
    // a partner.
    auto at_least_two = [](std::vector<std::uint32_t>& f) {
        for (std::size_t s = 0; std::count_if(f.begin(), f.end(), [](auto x) { return x != 0; }) < 2; ++s)
            if (!f[s]) f[s] = 1;
    };
    at_least_two(lit);
    at_least_two(dist);
    Code code{limited_lengths(lit, 15), limited_lengths(dist, 15)};
    return code;
}

BitWriter write_model(const Code& code) {
    const auto& lit = code.literal_lengths;
    const auto& dist = code.distance_lengths;
    if (lit.size() < 257 || lit.size() > 288 || dist.empty() || dist.size() > 32)
        throw std::invalid_argument("alphabet sizes out of range");
    // Both sets of lengths form one sequence, so a run may cross from the first into the second.
    std::vector<std::uint8_t> all(lit.begin(), lit.end());
    all.insert(all.end(), dist.begin(), dist.end());

    // Run-length code: (symbol, extra value) pairs.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> rle;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i]) ++run;
        // A run of 200 zeros becomes 138 and then 62, both with symbol 18; symbol 17 takes runs of
        // 3 to 10.
        if (all[i] == 0 && run >= 3) {
            const std::size_t n = std::min<std::size_t>(run, 138);
            if (n >= 11)
                rle.push_back({18, static_cast<std::uint8_t>(n - 11)});
            else
                rle.push_back({17, static_cast<std::uint8_t>(n - 3)});
            i += n;
        } else if (all[i] != 0 && run >= 4) {
            // The value is written once and symbol 16 repeats it 3 to 6 times, hence the minimum
            // of 4. Nine equal lengths become the value, a repeat of 6 and two plain ones.
            rle.push_back({all[i], 0});
            const std::size_t n = std::min<std::size_t>(run - 1, 6);
            rle.push_back({16, static_cast<std::uint8_t>(n - 3)});
            i += 1 + n;
        } else {
            rle.push_back({all[i], 0});
            ++i;
        }
    }
    std::vector<std::uint32_t> freq(19, 0);
    for (auto [s, e] : rle) ++freq[s];
    // These lengths are themselves written in 3 bits, so none may pass 7.
    auto cl_lengths = limited_lengths(freq, 7);
    auto cl_codes = canonical_codes(cl_lengths);
    unsigned hclen = 19;
    while (hclen > 4 && cl_lengths[CODE_LENGTH_ORDER[hclen - 1]] == 0) --hclen;

    BitWriter w;
    // The sizes are stored less their minimum; the check at the top keeps both within 5 bits.
    w.put(static_cast<std::uint32_t>(lit.size() - 257), 5);
    w.put(static_cast<std::uint32_t>(dist.size() - 1), 5);
    w.put(hclen - 4, 4);
    for (unsigned i = 0; i < hclen; ++i) w.put(cl_lengths[CODE_LENGTH_ORDER[i]], 3);
    for (auto [s, e] : rle) {
        w.put_code(cl_codes[s], cl_lengths[s]);
        if (s == 16) w.put(e, 2);
        if (s == 17) w.put(e, 3);
        if (s == 18) w.put(e, 7);
    }
    return w;
}

// `code` must cover every symbol of `tokens`: one with length 0 would write no bits and vanish
// from the output.
BitWriter write_block(const Code& code, std::span<const Token> tokens) {
    const auto lit_codes = canonical_codes(code.literal_lengths);
    const auto dist_codes = canonical_codes(code.distance_lengths);
    BitWriter w;
    for (const auto& t : tokens) {
        if (t.length == 0) {
            w.put_code(lit_codes[t.literal], code.literal_lengths[t.literal]);
            continue;
        }
        const unsigned ls = length_symbol(t.length);
        w.put_code(lit_codes[257 + ls], code.literal_lengths[257 + ls]);
        w.put(t.length - LENGTH_BASE[ls], LENGTH_EXTRA[ls]);
        const unsigned ds = distance_symbol(t.distance);
        w.put_code(dist_codes[ds], code.distance_lengths[ds]);
        w.put(t.distance - DIST_BASE[ds], DIST_EXTRA[ds]);
    }
    w.put_code(lit_codes[256], code.literal_lengths[256]);
    return w;
}

Encoded encode(std::span<const Bytes> pieces, bool use_matches) {
    std::vector<std::vector<Token>> tokens;
    // Each piece is matched only against itself, so its block decodes without the others.
    for (auto p : pieces) tokens.push_back(find_matches(p, use_matches));
    const Code code = build_code(tokens);
    Encoded out{write_model(code), {}};
    for (const auto& t : tokens) out.blocks.push_back(write_block(code, t));
    return out;
}

// Wraps one block as a complete stream. The model and the block follow the 3 header bits directly,
// without alignment.
std::vector<std::uint8_t> deflate_stream(const BitWriter& model, const BitWriter& block) {
    BitWriter w;
    w.put(1, 1);  // BFINAL
    w.put(2, 2);  // BTYPE: dynamic Huffman codes
    w.append(model);
    w.append(block);
    return w.bytes();
}

}  // namespace folivex::testsupport::huffman
