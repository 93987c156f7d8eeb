// The JPEG reader's state and the steps its stages share: the marker parser
// (markers.cpp), the bit reader and Huffman decoding (bits.cpp), the inverse
// DCT with in-block upsampling and the colour conversion (idct.cpp), the
// sequential and progressive scan decoders (sequential.cpp, progressive.cpp),
// and a sequential scan's blocks placed straight at an eighth (eighth.cpp).
#pragma once

#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/images/pixel_budget.hpp"
#include "engine/images/pixels.hpp"

namespace folivex::images::jpeg_in {

// Natural (row-major) index of the k-th coefficient in zig-zag order. The
// entry past the last (k = 64, which a run can reach) is row 1, column 0:
// decoders store there rather than outside the block.
inline constexpr std::array<std::uint8_t, 65> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 8};

// At most this many scans are decoded in one file; a further scan header ends
// decoding as EOI does, so a small file cannot ask for endless passes over a
// large image.
inline constexpr std::uint32_t MAX_SCANS = 1000;

// Output plane index meaning "nowhere".
inline constexpr std::uint32_t NO_PLANE = 3;

// Bits looked up at once by the Huffman tables; longer codes finish with the
// tree walk.
inline constexpr unsigned LOOKUP_BITS = 11;

// A Huffman code tree: entry [b * 256 + n] is the branch of node n for bit b;
// 0 is empty (the walk goes back to the root), 1..255 an inner node,
// 256 and above a leaf holding symbol + 256. `lookup` caches the walk over
// the next LOOKUP_BITS bits from the root: a leaf reached within them
// (length and symbol), or the node the walk stands on after all of them.
struct HuffmanTree {
    std::array<std::uint16_t, 512> node{};
    bool defined = false;
    struct Entry {
        std::uint16_t value = 0;  // symbol, or the node reached when length is 0
        std::uint8_t length = 0;  // bits of a leaf reached within the lookup
    };
    std::array<Entry, 1u << LOOKUP_BITS> lookup{};
    // For AC tables: a code of run r and size s > 0 whose value bits also
    // fit in the lookup bits, decoded whole: the extended value << 16 |
    // (r + 1) << 8 | code and value bits. An end of block that fits is
    // FAST_END | its code's bits. A run of sixteen zeros is a zero at the
    // last of them: 16 << 8 | its code's bits. Any other entry has
    // FAST_NONE's r + 1; so has every entry of a table no file defined,
    // whose codes only the tree walk may read (and fail on).
    static constexpr std::int32_t FAST_NONE = 0xFF << 8, FAST_END = FAST_NONE | 0x80;
    std::array<std::int32_t, 1u << LOOKUP_BITS> fast_ac = [] {
        std::array<std::int32_t, 1u << LOOKUP_BITS> none;
        none.fill(FAST_NONE);
        return none;
    }();
    // For DC tables: a code of size s whose value bits also fit in the
    // lookup bits: the extended value << 16 | code and value bits; 0 when
    // it does not fit.
    std::array<std::int32_t, 1u << LOOKUP_BITS> fast_dc{};
    // For AC tables read past: the whole codes (with their value bits) that
    // the lookup bits hold, up to an end of block included: bits used | positions passed << 5 | SKIP_END
    // when the last is an end of block. When the first code lies within
    // the lookup bits but its value bits do not, that code alone: its bits
    // with the value's (up to 26) | positions passed << 5 | SKIP_LONG,
    // which counts as 64 positions more, so that the test of the usual
    // entries turns it away. SKIP_NONE when not even one code fits (and
    // in a table no file defined): 127 positions, which both tests turn
    // away, so neither needs a test of its own for it.
    static constexpr std::uint16_t SKIP_LONG = 1u << 11, SKIP_END = 1u << 12, SKIP_NONE = 127u << 5;
    std::array<std::uint16_t, 1u << LOOKUP_BITS> skip_ac = [] {
        std::array<std::uint16_t, 1u << LOOKUP_BITS> none;
        none.fill(SKIP_NONE);
        return none;
    }();

    // Fills `lookup`, `fast_ac`, `fast_dc` and, for an AC table, `skip_ac`
    // from `node` (a DC table's slot is never read for AC codes).
    void build_lookup(bool ac);
};

struct Component {
    std::uint8_t id = 0;
    std::uint32_t h = 1, v = 1;
    std::uint32_t tq = 0;
    std::uint32_t dc_table = 0, ac_table = 0;
};

// The entropy-coded data as the decoder reads it: bytes after FF 00 and FF
// fill unstuffing, the last byte repeated once the data has ended, and a
// failure at a marker. Bytes are fetched ahead into a 64-bit window, and
// the position the byte-at-a-time reader would stand at is recovered from
// marks: each byte fetched one at a time (after unstuffing, or repeated) is
// marked, and the bytes fetched eight at a time after a mark are the input
// bytes that follow it, one for one, so they need none; how many bytes have
// been fetched, and the last of them, follow from the last mark and the
// input position.
//
// The window's bits below `nbits` are either zero or the next bits of the
// data: a refill of several bytes also brings in the top of the byte after
// them without counting it, as that byte is plain (not FF) and the next one
// fetched, whose bits an OR then puts in again unchanged.
struct BitReader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;       // next byte to fetch
    std::size_t wide_end = 0;  // positions below this have eight bytes ahead
    std::uint64_t acc = 0;     // unread bits, most significant first
    unsigned nbits = 0;        // unread bits in acc
    bool blocked = false;      // the next fetch meets a marker
    // A byte fetched alone: its fetch count, the input position after it
    // and its value. The window holds at most eight bytes, so the mark that
    // a byte in it follows is among the last nine.
    struct Mark {
        std::size_t fetch = 0;
        std::size_t pos_after = 0;
        std::uint8_t byte = 0;
    };
    std::array<Mark, 16> marks{};
    std::size_t mark_count = 0;

    // Tops the window up to at least 57 bits, or as far as the data goes;
    // nbits is at most 56 on entry. Most of the time the next eight bytes
    // hold no FF: as many of them as the window takes come in at once.
    [[gnu::always_inline]] void fill() {
        if (pos < wide_end) {
            std::uint64_t word;
            std::memcpy(&word, data.data() + pos, 8);
            if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
            constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0x8080808080808080;
            const std::uint64_t inverted = ~word;
            if (((inverted - ONES) & ~inverted & HIGH) == 0) {
                acc |= word >> nbits;
                pos += (63 - nbits) >> 3;
                nbits |= 56;
                return;
            }
        }
        fill_slow();
    }
    // The fetch count of the next byte fetched: the last mark's, and one for
    // each input byte after it.
    std::size_t next_fetch() const {
        const Mark& m = marks[(mark_count - 1) & 15];
        return m.fetch + 1 + (pos - m.pos_after);
    }
    // One byte at a time, through stuffing, markers and the data's end.
    void fill_slow();
    // The input position just after the last byte the byte-at-a-time reader
    // would have fetched, and that byte.
    std::size_t logical_pos() const;
    std::uint8_t logical_byte() const;
    // Starts reading at `at` with no bits pending; `byte` is the byte that
    // repeats if the data ends at once.
    void reset(std::size_t at, std::uint8_t byte);

    // n bits, most significant first; false for n above 15 (a DC size taken
    // from a damaged table) and when the data runs into a marker, which
    // uses up all pending bits.
    [[gnu::always_inline]] bool read_bits(unsigned n, std::uint32_t& out) {
        if (n > 15) return false;
        if (n == 0) {
            out = 0;
            return true;
        }
        if (nbits < n) {
            fill();
            if (nbits < n) {
                acc = 0;
                nbits = 0;
                return false;
            }
        }
        out = static_cast<std::uint32_t>(acc >> (64 - n));
        acc <<= n;
        nbits -= n;
        return true;
    }
    bool read_bit(std::uint32_t& out) {
        if (nbits == 0) {
            fill();
            if (nbits == 0) return false;
        }
        out = static_cast<std::uint32_t>(acc >> 63);
        acc <<= 1;
        --nbits;
        return true;
    }
    // One Huffman symbol, or false (a marker, or no leaf after 255 bits).
    [[gnu::always_inline]] bool decode(const HuffmanTree& tree, std::uint32_t& symbol) {
        if (nbits < 16) fill();
        if (nbits < LOOKUP_BITS) return decode_slow(tree, 0, 0, symbol);
        const HuffmanTree::Entry e = tree.lookup[acc >> (64 - LOOKUP_BITS)];
        if (e.length != 0) {
            acc <<= e.length;
            nbits -= e.length;
            symbol = e.value;
            return true;
        }
        acc <<= LOOKUP_BITS;
        nbits -= LOOKUP_BITS;
        return decode_slow(tree, e.value, LOOKUP_BITS, symbol);
    }
    // The tree walk from `node` after `steps` bits.
    bool decode_slow(const HuffmanTree& tree, std::uint32_t node, std::uint32_t steps, std::uint32_t& symbol);
};

enum class Parse { Scan, End, Stop, HuffmanRefused };

// At an eighth, for each piece of a reduced layout and each widening
// ratio (cols: 1, 2, 4; rows: 1, 2), the mean over the piece of the widened
// basis functions of the block it lies in.
struct Projections {
    std::array<std::vector<std::array<float, 8>>, 3> cols;
    std::array<std::vector<std::array<float, 8>>, 2> rows;
};

// At an eighth, what a sequential scan's block needs along one side (its
// column of blocks across, or its row down) of its component: the pieces
// it covers and each one's means of the widened basis functions. The sides
// are walked for every block, so they are kept small and their kernels
// apart (one shared by the sides of a whole cell).
struct EighthSide {
    enum Kind : std::uint8_t {
        OUTSIDE,  // past the image's cells, or a sampling the decoder drops
        PLAIN,    // one whole cell, one piece: only frequency 0 reaches it
        CUT,      // up to four pieces
        MANY,     // more pieces than a kernel holds
    };
    // kernel[f][j]: the mean over piece first + j of the widened basis
    // function of frequency f along the side.
    using Kernel = std::array<std::array<float, 4>, 8>;
    Kind kind = OUTSIDE;
    bool room = false;               // four pieces from the first lie inside the side
    std::uint8_t count = 0;          // pieces
    std::uint32_t first = 0;         // the first piece
    std::uint32_t cell = 0;          // the first cell
    const Kernel* kernel = nullptr;  // PLAIN and CUT
};
// A block's Huffman tables, each null when its component's table number is
// out of range.
struct BlockTables {
    const HuffmanTree* dc = nullptr;
    const HuffmanTree* ac = nullptr;
};
struct EighthPlan {
    std::array<std::vector<EighthSide>, 3> cols, rows;
    std::array<std::vector<EighthSide::Kernel>, 3> col_kernels, row_kernels;
    // Each component's quantisation in zig-zag order, position 64 (natural
    // index 8) included.
    std::array<std::array<float, 65>, 3> quant{};
    std::array<std::uint16_t, 3> dc_quant{};
    // Each component's quantisation of its first row of frequencies, then
    // of its first column.
    std::array<std::array<float, 16>, 3> line_quant{};
    // Each scan slot's tables.
    std::array<BlockTables, 4> tables{};
    // What an MCU's blocks of each scan slot look up, found once a scan:
    // the component, its sampling, its sides and quantisation.
    struct Slot {
        std::uint32_t ci = 0, h = 1, v = 1;
        const EighthSide* cols = nullptr;
        const EighthSide* rows = nullptr;
        const float* quant = nullptr;
    };
    std::array<Slot, 4> slots{};
};

struct JpegDecoder {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
    BitReader bits;
    std::array<HuffmanTree, 8> huffman{};
    std::array<std::array<std::uint16_t, 64>, 4> quant{};
    std::array<Component, 3> components{};
    std::uint32_t nf = 0;
    std::uint32_t x = 0, y = 0;
    bool frame_seen = false;
    bool four_components = false;  // a CMYK (or YCCK) frame, which is not read
    std::array<std::uint32_t, 4> scan_slots{};
    std::uint32_t ns = 0;
    std::uint32_t ss = 0, se = 0, ah = 0, al = 0;
    std::uint32_t restart_interval = 0, restart_counter = 0;
    std::array<std::uint32_t, 4> predictors{};  // wrapping 32-bit sums
    std::uint32_t eob_run = 0;
    bool progressive = false;
    bool eoi_seen = false;
    std::uint32_t hmax = 1, vmax = 1;
    std::array<std::uint32_t, 4> plane_map{NO_PLANE, NO_PLANE, NO_PLANE, NO_PLANE};
    std::uint32_t scans = 0;  // scan headers accepted so far
    // Rows [0, finished_rows) of the output already hold their final values
    // (colours, or grey copied to all planes): a frame decoded from one scan
    // is finished MCU row by MCU row while the rows are still in cache.
    std::uint32_t finished_rows = 0;
    // The output is reduced by 2^shift in both directions: each block gives
    // (8 >> shift) x (8 >> shift) samples.
    std::uint32_t shift = 0;

    // Reduced, the output's columns and rows: cells of 2^shift samples,
    // split where the pixels of the shrinks asked for end
    // (pixels::reduced_layout).
    pixels::ReducedLayout layout;
    Projections projections;  // at an eighth

    std::uint32_t block_side() const { return 8u >> shift; }
    // The frame's size in output samples.
    std::uint32_t out_width() const { return shift == 0 ? x : layout.cols.pieces(); }
    std::uint32_t out_height() const { return shift == 0 ? y : layout.rows.pieces(); }
    // The output row where image row `row` (a multiple of the block side)
    // starts, or the output's height past the image.
    std::uint32_t out_row(std::uint32_t row) const { return shift == 0 ? row : layout.rows.begin(row >> shift); }
    // Whether the block at (bx, by) of a component sampled at the full
    // rate is one output sample: at an eighth, and no pixel of a shrink
    // ends inside it.
    bool single_sample(std::uint32_t bx, std::uint32_t by) const {
        return shift == 3 && bx < plain_cols.size() && by < plain_rows.size() && plain_cols[bx] && plain_rows[by];
    }
    // At an eighth, whether each cell across and down is plain (one piece,
    // whole): looked up for every block.
    std::vector<std::uint8_t> plain_cols, plain_rows;
    // At an eighth, for the scan being decoded (eighth.cpp).
    EighthPlan eighth;
};

// At an eighth: the plan for the components of the scan about to start
// (its sides cover every block the scan visits), and the block at (bx,
// by) of component `ci` read and placed (false when its entropy data goes
// wrong, leaving it out).
void plan_eighth(JpegDecoder& d);
bool decode_place_eighth(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t slot, std::uint32_t ci,
                         std::uint32_t bx, std::uint32_t by);
// One MCU of an interleaved scan at an eighth, as decode_place_eighth
// places each of its blocks.
bool decode_mcu_eighth(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t col, std::uint32_t row);

// Marker parsing (markers.cpp).
Parse read_markers(JpegDecoder& d);
bool read_frame_header(JpegDecoder& d, std::size_t at, std::size_t length);
bool read_scan_header(JpegDecoder& d, std::size_t at, std::size_t length);
void compute_maxima(JpegDecoder& d);

// The bit reader starts at the decoder's position with a fresh byte, keeping
// or clearing the repeated byte; the decoder's position follows the reader.
void start_bits(JpegDecoder& d, bool keep_byte);
void sync_position(JpegDecoder& d);
// The restart check before an MCU: false when a restart marker is due and
// missing. Inline for the MCUs where none is due; restart_marker reads a
// marker that is.
bool restart_marker(JpegDecoder& d);
inline bool restart_check(JpegDecoder& d) {
    if (d.restart_interval == 0 || d.restart_counter != 0) return true;
    return restart_marker(d);
}

// Rows and columns of blocks that a component's own samples cover: the
// blocks a scan of that component alone visits.
void component_blocks(const JpegDecoder& d, const Component& c, std::uint32_t& rows, std::uint32_t& cols);

// One block's coefficients (natural order) for scan slot `slot`: false when
// the entropy data or a table number goes wrong.
bool decode_block(JpegDecoder& d, std::uint32_t slot, std::int32_t* coef);
// The same block read for its DC term alone, the AC codes read past: only
// coef[0] is written, and the reader ends where decode_block's would.
bool decode_block_dc(JpegDecoder& d, std::uint32_t slot, std::int32_t* coef);

// A block of DC term `dc` alone as the inverse DCT gives it: its one value.
inline std::uint8_t dc_sample(std::int32_t dc, std::uint16_t quant) {
    // The transform's arithmetic, wrapping at 32 bits as it does.
    const std::uint32_t scaled = (static_cast<std::uint32_t>(dc) * quant) << 2 << 13;
    const std::int32_t v = (static_cast<std::int32_t>(scaled + 131072) >> 18) + 128;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Inverse DCT and placement (idct.cpp).
void idct(const std::int32_t* coef, const std::uint16_t* quant, std::uint8_t* out);
// The two forms `idct` chooses between (the second on x86-64 only).
void idct_generic(const std::int32_t* coef, const std::uint16_t* quant, std::uint8_t* out);
void idct_avx2(const std::int32_t* coef, const std::uint16_t* quant, std::uint8_t* out);
// Writes an 8 x 8 block into `plane` at (x, y), widened by the sampling
// relation of its component, clipped to the buffer's width and height.
enum class Widen { None, Both2, Horizontal2, Horizontal4, Drop };
Widen widen_for(std::uint32_t h, std::uint32_t v, std::uint32_t hmax, std::uint32_t vmax, bool allow_four);
void place_block(pixels::PixelBuffer& out, std::uint32_t plane, std::uint32_t x, std::uint32_t y,
                 const std::uint8_t* block, Widen widen);
void upsample_chroma(const std::uint8_t* in, std::uint8_t* out);
Projections make_projections(const pixels::ReducedLayout& layout);
// The reduced form: the n x n block (n = 4, 2 or 1) of a component whose
// samples are widened rh times across (1, 2 or 4) and rv times down (1 or
// 2) covers n rh x n rv cells of `layout`, from cell (cx, cy). It gives
// each of their pieces, clipped to the image, the mean of the whole
// decode's samples over the piece (at an eighth, of their cosine sum
// without rounding, from `proj`).
void place_reduced(pixels::PixelBuffer& out, std::uint32_t plane, const pixels::ReducedLayout& layout,
                   const Projections& proj, std::uint32_t cx, std::uint32_t cy, const std::int32_t* coef,
                   const std::uint16_t* quant, std::uint32_t n, std::uint32_t rh, std::uint32_t rv);
// Converts columns [0, width) of rows [first_row, end_row) in place;
// positions past the sample count are left alone.
void ycbcr_to_rgb(pixels::PixelBuffer& out, std::uint32_t width, std::uint32_t first_row, std::uint32_t end_row);
// The output's last step for rows [first_row, end_row): colours for three
// components, else plane 0 copied over planes 1 and 2 (whole rows of the
// stride). Rows are cut to those the planes hold.
void finish_rows(pixels::PixelBuffer& out, std::uint32_t nf, std::uint32_t width, std::uint32_t first_row,
                 std::uint32_t end_row);

// Scan decoders; both end with what they wrote in `out`, or a refusal.
engine::EngineResult<void> decode_sequential(JpegDecoder& d, pixels::PixelBuffer& out);
// `visits_per_block` bounds the blocks the scans may visit, as a multiple of
// the blocks of all components (and at least MIN_VISITS).
engine::EngineResult<void> decode_progressive(JpegDecoder& d, pixels::PixelBuffer& out, decoding::PixelBudget& budget,
                                              std::uint32_t visits_per_block);
inline constexpr std::uint64_t MIN_VISITS = std::uint64_t{1} << 16;

// The two refusals the parser can give mid-file.
engine::EngineError huffman_refusal();

// A coefficient's magnitude bits `v` of size `s` as the signed value they
// code (the EXTEND step of the standard).
[[gnu::always_inline]] inline std::int32_t extend(std::uint32_t v, std::uint32_t s) {
    if (s == 0) return 0;
    if (v < (1u << (s - 1))) return static_cast<std::int32_t>(v) - (1 << s) + 1;
    return static_cast<std::int32_t>(v);
}

inline std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// The Huffman tables of scan slot `slot` (block_tables once per scan serves
// callers that read many blocks: a table cannot change within a scan).
inline BlockTables block_tables(const JpegDecoder& d, std::uint32_t slot) {
    const Component& c = d.components[d.scan_slots[slot]];
    return {c.dc_table < 8 ? &d.huffman[c.dc_table] : nullptr, c.ac_table <= 3 ? &d.huffman[4 + c.ac_table] : nullptr};
}

// One block of a sequential scan for slot `slot`: each coefficient it codes
// at zig-zag position k <= Last (or any, for Last = 63) goes to
// `sink(k, value)`, the DC term first, in increasing k; k may reach 64 once
// (natural index 8, which a decoder storing by place overwrites). A sink
// with a `tail(k, value)` gets through it the coefficients of the general
// decoding step, the only ones at positions 63 and 64, and position 64
// whatever Last is. A run of sixteen zeros may come as a zero at its last
// position, which a sink takes as any coefficient (the block holds no other
// there). Past Last the AC codes are only read past, several per table
// look-up where they stop short of the last position, so the reader ends
// where a whole read would. False when the entropy data or a table number
// goes wrong. `tables` are the slot's (block_tables).
template <std::uint32_t Last, class Sink>
[[gnu::always_inline]] inline bool read_block(JpegDecoder& d, std::uint32_t slot, BlockTables tables, Sink&& sink) {
    if (tables.dc == nullptr) return false;
    BitReader& bits = d.bits;
    std::uint32_t s, v;
    // Filled whenever it has room, so that the codes of the block start on
    // a full window (the test rarely fails, so it costs no misprediction).
    if (bits.nbits <= 56) bits.fill();
    // The window's bits are kept in locals while the codes fit the look-up
    // tables, so that the coefficients' stores cannot make them be read
    // back; they go back to the reader around its own steps.
    std::uint64_t acc = bits.acc;
    unsigned nbits = bits.nbits;
    const auto put_back = [&] {
        bits.acc = acc;
        bits.nbits = nbits;
    };
    const auto take_up = [&] {
        acc = bits.acc;
        nbits = bits.nbits;
    };
    const HuffmanTree& dc = *tables.dc;
    const std::int32_t fdc = nbits >= LOOKUP_BITS ? dc.fast_dc[acc >> (64 - LOOKUP_BITS)] : 0;
    if (fdc != 0) {
        acc <<= fdc & 15;
        nbits -= fdc & 15;
        d.predictors[slot] += static_cast<std::uint32_t>(fdc >> 16);
    } else {
        // The reader still holds the window as the locals do.
        if (!bits.decode(dc, s)) return false;
        if (s != 0) {
            if (!bits.read_bits(s, v)) return false;
            d.predictors[slot] += static_cast<std::uint32_t>(extend(v, s));
        }
        take_up();
    }
    sink(0, static_cast<std::int32_t>(d.predictors[slot]));
    if (tables.ac == nullptr) {
        put_back();
        return false;
    }
    const HuffmanTree& ac = *tables.ac;
    std::uint32_t k = 1;
    // One code from the look-up tables, given at least LOOKUP_BITS bits: a
    // coefficient short of the last position (or, past Last, several codes
    // read past at once as long as they stop short of it, where a block
    // ends without an end of block), an end of block, or none that the
    // tables answer, for the general step.
    enum class Step { Next, End, General };
    const auto step = [&]() __attribute__((always_inline)) {
        const auto look = static_cast<std::uint32_t>(acc >> (64 - LOOKUP_BITS));
        if (Last < 63 && k > Last) {
            const std::uint32_t e = ac.skip_ac[look];
            const std::uint32_t next = k + ((e >> 5) & 127);
            if (next <= 63) {
                acc <<= e & 31;
                nbits -= e & 31;
                k = next;
                return (e & HuffmanTree::SKIP_END) != 0 ? Step::End : Step::Next;
            }
        }
        const std::int32_t f = ac.fast_ac[look];
        const std::uint32_t after = k + ((f >> 8) & 0xFF);
        if (after <= 63) {
            acc <<= f & 15;
            nbits -= f & 15;
            if (Last >= 63 || after - 1 <= Last) sink(after - 1, f >> 16);
            k = after;
            return Step::Next;
        }
        if ((f & 0xFF) > 0x80) {
            acc <<= f & 15;
            nbits -= f & 15;
            return Step::End;
        }
        return Step::General;
    };
    // A code from the tables takes at most LOOKUP_BITS bits: a full window
    // answers four of them with no check between, and is filled again after
    // them, so that the window runs low at no point the data decides.
    for (;;) {
        Step last_step = Step::General;
        if (nbits >= 4 * LOOKUP_BITS) {
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                last_step = step();
                if (last_step != Step::Next) break;
            }
        } else if (nbits >= LOOKUP_BITS) {
            last_step = step();
        }
        if (last_step == Step::End) break;
        if (last_step == Step::General) {
            if (Last < 63 && k > Last) {
                // A code read past whose value bits reach past the lookup
                // bits, when the window holds them all.
                const std::uint32_t e = ac.skip_ac[acc >> (64 - LOOKUP_BITS)];
                const std::uint32_t next = k + ((e >> 5) & 63);
                if ((e & HuffmanTree::SKIP_LONG) != 0 && next <= 63 && nbits >= (e & 31)) {
                    acc <<= e & 31;
                    nbits -= e & 31;
                    k = next;
                    if (nbits <= 56) {
                        put_back();
                        bits.fill();
                        take_up();
                    }
                    continue;
                }
            }
            // The general decoding step, through the reader's own steps.
            put_back();
            std::uint32_t rs;
            if (!bits.decode(ac, rs)) return false;
            const std::uint32_t r = rs >> 4;
            s = rs & 15;
            if (s != 0) {
                k += r;
                if (k > 64) return false;
                if (!bits.read_bits(s, v)) return false;
                if constexpr (requires { sink.tail(k, 0); }) {
                    // Position 64 replaces natural index 8 even past Last.
                    if (Last >= 63 || k <= Last || k == 64) sink.tail(k, extend(v, s));
                } else if (Last >= 63 || k <= Last) {
                    sink(k, extend(v, s));
                }
            } else if (r != 15) {
                return true;
            } else {
                if (k > 49) return false;
                k += 15;
            }
            if (k >= 63) return true;
            take_up();
            ++k;
        }
        if (nbits <= 56) {
            put_back();
            bits.fill();
            take_up();
        }
    }
    put_back();
    return true;
}

// The same with the slot's tables looked up for the block.
template <std::uint32_t Last, class Sink>
[[gnu::always_inline]] inline bool read_block(JpegDecoder& d, std::uint32_t slot, Sink&& sink) {
    return read_block<Last>(d, slot, block_tables(d, slot), sink);
}

}  // namespace folivex::images::jpeg_in
