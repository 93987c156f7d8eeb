// Property tables and their encoding. The numbering order is the order of
// the interning calls below, so the steps inside each style are kept in the
// order the tables must number their entries.
#include "engine/doc/property_tables.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/bytes.hpp"

namespace folivex::doc {

namespace {

using builder::Rgb;
using Result = std::expected<std::uint32_t, doc::AssemblyStatus>;

constexpr std::uint8_t SUB1 = 0x10, SUB2 = 0x20, SUB3 = 0x40;

std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }
std::uint8_t byte_of(std::int32_t v) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFF); }

// The depth flag a colour needs: greys in steps of 0x55 take 2 bits, in steps
// of 0x11 4 bits; anything else needs colour.
std::uint8_t depth_flag(const Rgb& c) {
    if (c[0] == c[1] && c[1] == c[2]) {
        const std::uint8_t v = c[0];
        if (v == 0x00 || v == 0xFF) return 0;
        if (v % 0x55 == 0) return 0x02;
        if (v % 0x11 == 0) return 0x04;
        return 0x10;
    }
    if (c[0] == 0x20 && c[1] == 0x40 && c[2] == 0xA0) return 0;
    return 0x10;
}

bool all_zero(const PropertyFields& f) {
    std::uint32_t any = 0;
    for (std::uint32_t v : f) any |= v;
    return any == 0;
}

// Interns unless every field is 0 (then the number is 0).
Result intern_nonzero(PropertyState& s, PropertyKind kind, const PropertyFields& f) {
    if (all_zero(f)) return 0u;
    return doc::intern_property(s, kind, f);
}

Result padding_entry(PropertyState& s, const std::array<builder::LengthPair, 4>& padding, std::uint32_t presence) {
    PropertyFields f{};
    for (std::size_t side = 0; side < 4; ++side)
        if (presence & (builder::presence::PADDING << side))
            f[side] = byte_of(std::int32_t{padding[side].points} + std::int32_t{padding[side].percent});
    return intern_nonzero(s, PropertyKind::Padding, f);
}

Result margins_entry(PropertyState& s, const std::array<builder::LengthPair, 4>& margins) {
    PropertyFields f{};
    for (std::size_t side = 0; side < 4; ++side) {
        f[side] = byte_of(margins[side].points);
        f[4 + side] = byte_of(margins[side].percent);
    }
    return intern_nonzero(s, PropertyKind::Margins, f);
}

// Numbers already answered, by a number they were asked with (0 when not
// yet asked; else the answer plus one): a kind's numbers fit a byte, and
// a value asked again is answered the same number and changes no table,
// whether it was kept, found or folded the first time.
using Answers = std::array<std::uint16_t, KIND_ENTRIES_MAX + 1>;

// The pairs of one colour alone, by its number: a colour on no background,
// and a background under no colour.
struct PairAnswers {
    Answers colour{}, background{};
};

// Colour, background and their pair; the pair's number or 0. `pairs`, when
// given, holds the pairs of a colour or a background alone.
Result colour_pair(PropertyState& s, std::uint32_t presence, const Rgb& colour, const Rgb& background,
                   PairAnswers* pairs = nullptr) {
    std::uint32_t c = 0, g = 0;
    if (presence & builder::presence::COLOUR) {
        auto r = doc::intern_colour(s, colour);
        if (!r) return r;
        c = *r;
    }
    if (presence & builder::presence::BACKGROUND) {
        auto r = doc::intern_colour(s, background);
        if (!r) return r;
        g = *r;
    }
    if (c == 0 && g == 0) return 0u;
    Answers* answers = nullptr;
    std::uint32_t alone = 0;
    if (pairs && g == 0) answers = &pairs->colour, alone = c;
    if (pairs && c == 0) answers = &pairs->background, alone = g;
    const bool remembered = answers && alone < answers->size();
    if (remembered && (*answers)[alone] != 0) return (*answers)[alone] - 1u;
    auto r = doc::intern_property(s, PropertyKind::ColourPair, PropertyFields{c, g});
    if (r && remembered && *r < 0xFFFF) (*answers)[alone] = static_cast<std::uint16_t>(*r + 1);
    return r;
}

template <class Style>
Result common_entries(PropertyState& s, const Style& st, std::uint32_t& pair, std::uint32_t& margins,
                      std::uint32_t& borders, std::uint32_t& padding, PairAnswers* pairs = nullptr) {
    auto p = colour_pair(s, st.presence, st.colour, st.background, pairs);
    if (!p) return p;
    pair = *p;
    auto m = margins_entry(s, st.margins);
    if (!m) return m;
    margins = *m;
    auto b = doc::intern_borders(s, st.border_widths, st.border_colours, st.border_styles, st.presence);
    if (!b) return b;
    borders = *b;
    auto d = padding_entry(s, st.padding, st.presence);
    if (!d) return d;
    padding = *d;
    return 0u;
}

Result paragraph_entry(PropertyState& s, const builder::ParagraphStyle& st, PairAnswers& pairs) {
    std::uint32_t pair = 0, margins = 0, borders = 0, padding = 0;
    if (auto r = common_entries(s, st, pair, margins, borders, padding, &pairs); !r) return r;
    const std::uint32_t fl = st.flags;
    namespace pf = builder::paragraph_flag;
    const std::uint32_t align = (fl & pf::CENTRED) ? 1 : (fl & pf::RIGHT) ? 2 : (fl & pf::JUSTIFIED) ? 3 : 0;
    // The outside marker, then the width, height, rule and marker-item flags.
    const std::uint32_t layout =
        ((fl & pf::OUTSIDE_MARKER) ? 1 : 0) |
        (((fl & (pf::WIDTH_PERCENT | pf::HEIGHT_PERCENT | pf::RULE | pf::IN_OUTSIDE_MARKER_ITEM)) >> 8) << 1);
    const std::uint32_t indent = byte_of(std::int32_t{st.indent_points} + std::int32_t{st.indent_percent});
    const PropertyFields f{align,   layout,         pair,   margins,          borders,
                           padding, st.line_height, indent, st.width_percent, st.height_percent};
    return intern_nonzero(s, PropertyKind::Paragraph, f);
}

// The entries of a character style besides its colours, kept for the
// styles whose other fields were met lately: a page that gives each span a
// colour of its own, or takes turns among a few margins or sizes, asks for
// the same font, margins, borders and padding again and again. Asking for
// an entry already given changes no table and answers the same number, so
// such styles skip those questions; and as such colours fold into a few
// hundred pairs, the style's own entry is remembered by its pair while the
// other fields stay. The sets of other fields are filed by a fold of their
// bytes; a set displaced is only asked for again.
struct OtherEntries {
    bool valid = false;
    builder::CharacterStyle key;
    std::uint32_t font = 0, margins = 0, borders = 0, padding = 0;
    Answers characters{};
};

struct CharacterMemo {
    static constexpr unsigned SLOT_BITS = 6;
    PairAnswers pairs;
    std::vector<OtherEntries> others = std::vector<OtherEntries>(std::size_t{1} << SLOT_BITS);
    std::size_t last = 0;
};

// Compared as bytes up to the colours: the bytes no field uses stay 0 in
// interned styles, and were they to differ, the style would only take the
// longer way below, which answers the same.
constexpr std::size_t OTHER_BYTES = offsetof(builder::CharacterStyle, colour);
static_assert(OTHER_BYTES == 49 && offsetof(builder::CharacterStyle, background) == 52 &&
              sizeof(builder::CharacterStyle) == 56);

bool same_but_colours(const builder::CharacterStyle& a, const builder::CharacterStyle& b) {
    return std::memcmp(&a, &b, OTHER_BYTES) == 0;
}

std::size_t other_slot(const builder::CharacterStyle& st) {
    return static_cast<std::size_t>(builder::style_bytes_fold(&st, OTHER_BYTES) >> (64 - CharacterMemo::SLOT_BITS));
}

Result character_entry(PropertyState& s, const builder::CharacterStyle& st, CharacterMemo& memo) {
    const std::uint32_t fl = st.flags;
    namespace cf = builder::character_flag;
    std::uint32_t pair = 0;
    OtherEntries* o = &memo.others[memo.last];
    if (!o->valid || !same_but_colours(o->key, st)) {
        memo.last = other_slot(st);
        o = &memo.others[memo.last];
    }
    if (o->valid && same_but_colours(o->key, st)) {
        auto p = colour_pair(s, st.presence, st.colour, st.background, &memo.pairs);
        if (!p) return p;
        pair = *p;
        if (pair < o->characters.size() && o->characters[pair] != 0) return o->characters[pair] - 1u;
    } else {
        std::uint32_t family = (fl & cf::SERIF)       ? 2
                               : (fl & cf::MONOSPACE) ? 1
                               : (fl & cf::CURSIVE)   ? 3
                               : (fl & cf::FANTASY)   ? 4
                                                      : 0;
        if (fl & cf::SMALL_CAPS) family |= 0x10;
        auto font = intern_nonzero(s, PropertyKind::Font, PropertyFields{family, st.size});
        if (!font) return font;
        o->valid = false;
        if (auto r = common_entries(s, st, pair, o->margins, o->borders, o->padding, &memo.pairs); !r) return r;
        o->font = *font;
        o->key = st;
        o->valid = true;
        o->characters.fill(0);
    }
    const std::uint32_t a = ((fl & cf::ITALIC) ? 0x01 : 0) | ((fl & cf::UNDERLINE) ? 0x02 : 0) |
                            ((fl & cf::BOLD) ? 0x04 : 0) | ((fl & cf::LINK) ? 0x08 : 0);
    const std::uint32_t b = ((fl & cf::OBLIQUE) ? 0x01 : 0) | ((fl & cf::OVERLINE) ? 0x02 : 0) |
                            ((fl & cf::BLINK) ? 0x04 : 0) | ((fl & cf::LINE_THROUGH) ? 0x08 : 0) |
                            ((fl & cf::SUB) ? 0x10 : 0) | ((fl & cf::SUPER) ? 0x20 : 0);
    auto r = intern_nonzero(s, PropertyKind::Character,
                            PropertyFields{a, b, o->font, pair, o->margins, o->borders, o->padding});
    if (r && pair < o->characters.size() && *r < 0xFFFF) o->characters[pair] = static_cast<std::uint16_t>(*r + 1);
    return r;
}

Result cell_entry(PropertyState& s, const builder::CellStyle& st) {
    auto borders = doc::intern_borders(s, st.border_widths, st.border_colours, st.border_styles, st.presence);
    if (!borders) return borders;
    auto padding = padding_entry(s, st.padding, st.presence);
    if (!padding) return padding;
    std::uint32_t background = 0;
    if (st.presence & builder::presence::BACKGROUND) {
        auto r = doc::intern_colour(s, st.background);
        if (!r) return r;
        background = *r;
    }
    namespace ca = builder::cell_align;
    const std::uint32_t v = st.alignment & ca::VERTICAL_MASK;
    const std::uint32_t align = v == ca::BASELINE ? 3 : v == ca::TOP ? 1 : v == ca::BOTTOM ? 2 : 0;
    std::uint32_t flags = (st.options & builder::cell_option::NOWRAP) ? 0x04 : 0;
    std::uint32_t size = 0;
    if (st.width_points != 0) {
        if (!s.no_cell_sizes) {
            flags |= 0x01;
            size = st.width_points;
        }
    } else if (st.plain_width != 0) {
        flags |= 0x02;
        size = st.plain_width;
    } else {
        size = st.width_percent;
    }
    return intern_nonzero(s, PropertyKind::CellFormat,
                          PropertyFields{align, flags, *borders, *padding, background, size});
}

template <class Styles, class Make>
AssemblyStep number_styles(PropertyState& s, const Styles& styles, std::vector<StyleUse>& uses, Make make) {
    if (uses.size() < styles.size()) return std::unexpected(doc::AssemblyStatus::NOT_FOUND);
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (uses[i].count == 0) continue;
        auto r = make(s, styles[i]);
        if (!r) return std::unexpected(r.error());
        uses[i].number = *r;
    }
    return {};
}

// The fields of each kind that hold a code or another entry's number: two
// entries differing there differ in kind, not in degree. The other fields are
// measures; those of `SIGNED_FIELDS` hold a signed byte.
constexpr std::array<std::uint16_t, PROPERTY_KINDS> CODE_FIELDS = {0x001, 0x000, 0x003, 0x000, 0x000,
                                                                   0xF0F, 0x03F, 0x07F, 0x01F};
constexpr std::array<std::uint16_t, PROPERTY_KINDS> SIGNED_FIELDS = {0, 0, 0, 0x0FF, 0, 0, 0x080, 0, 0};
constexpr std::uint64_t CODE_MISMATCH = 1000;

// How far apart two entries of a kind look: colours by the squared distance of
// their channels; other kinds by the sum, over their fields, of CODE_MISMATCH
// for each code or number that differs and of the difference of each measure.
// Every term adds, so the sum stops once it reaches `enough`: the caller
// then only needs to know it is no nearer.
std::uint64_t entry_distance(PropertyKind kind, const PropertyFields& a, const PropertyFields& b,
                             const std::uint64_t enough) {
    const std::size_t k = static_cast<std::size_t>(kind);
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < a.size() && d < enough; ++i) {
        if (a[i] == b[i]) continue;
        if (kind == PropertyKind::Colour) {
            const std::int64_t c = std::int64_t{a[i]} - std::int64_t{b[i]};
            d += static_cast<std::uint64_t>(c * c);
        } else if (CODE_FIELDS[k] & (1u << i)) {
            d += CODE_MISMATCH;
        } else if (SIGNED_FIELDS[k] & (1u << i)) {
            const int x = static_cast<std::int8_t>(a[i] & 0xFF), y = static_cast<std::int8_t>(b[i] & 0xFF);
            d += static_cast<std::uint64_t>(x > y ? x - y : y - x);
        } else {
            d += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        }
    }
    return d;
}

// Whether a colour entry holds its three channels and nothing else, so that
// its distance to another such entry is that of the channels alone.
// Asked of every colour a full kind folds, so without a branch per field.
bool plain_colour(const PropertyFields& f) {
    std::uint32_t rest = f[0] | (f[1] | f[2] | f[3]) >> 8;
    for (std::size_t i = 4; i < f.size(); ++i) rest |= f[i];
    return rest == 0;
}

// A plain colour's channels packed as 0xRRGGBB.
std::uint32_t packed_colour(const PropertyFields& f) { return f[1] << 16 | f[2] << 8 | f[3]; }

constexpr std::uint32_t CELLS_PER_SIDE = ColourGrid::CELLS_PER_SIDE, CELL_SIDE = 256 / CELLS_PER_SIDE,
                        BLOCKS_PER_SIDE = ColourGrid::BLOCKS_PER_SIDE, BLOCK_SIDE = 256 / BLOCKS_PER_SIDE;
static_assert(CELLS_PER_SIDE % BLOCKS_PER_SIDE == 0, "a cell lies in one block");

// The cell, or block, of a colour packed as 0xRRGGBB: its channels' places
// along the sides as the digits of a number, red the highest.
template <std::uint32_t PER_SIDE>
std::uint32_t place_of(std::uint32_t colour) {
    static_assert(std::has_single_bit(PER_SIDE) && PER_SIDE <= 256);
    constexpr unsigned DROP = 8 - std::bit_width(PER_SIDE - 1), BITS = 8 - DROP;
    constexpr std::uint32_t MASK = PER_SIDE - 1;
    return ((colour >> (16 + DROP)) & MASK) << (2 * BITS) | ((colour >> (8 + DROP)) & MASK) << BITS |
           ((colour >> DROP) & MASK);
}

// The rows of a channel's place along it: the cells' first, then the blocks'.
std::size_t cell_row(unsigned channel, std::uint32_t place) { return channel * CELLS_PER_SIDE + place; }
std::size_t block_row(unsigned channel, std::uint32_t place) {
    return 3 * CELLS_PER_SIDE + channel * BLOCKS_PER_SIDE + place;
}

// The near and far rows of a cell's or a block's three channels (PER_SIDE
// tells which), from its index.
struct GridRows {
    std::array<const std::uint16_t*, 3> near{}, far{};
};
template <std::uint32_t PER_SIDE>
GridRows grid_rows(const ColourGrid& g, std::uint32_t index) {
    static_assert(PER_SIDE == CELLS_PER_SIDE || PER_SIDE == BLOCKS_PER_SIDE);
    GridRows r;
    for (unsigned c = 0; c < 3; ++c, index /= PER_SIDE) {
        const std::uint32_t place = index % PER_SIDE;
        const std::size_t at = (PER_SIDE == CELLS_PER_SIDE ? cell_row(c, place) : block_row(c, place)) * g.stride;
        r.near[c] = g.near.data() + at;
        r.far[c] = g.far.data() + at;
    }
    return r;
}

// Files the colours for the grid: along each channel and for each place
// of a cell, then of a block, along it, the squared distance in that
// channel from each colour to the nearest and to the farthest value of the
// cell or block. The rows are padded to whole vector steps with the
// largest distance, which never lowers a bound.
void file_colours(ColourGrid& g) {
    const std::size_t n = g.colours.size();
    g.stride = (n + 7) & ~std::size_t{7};
    const std::size_t rows = 3 * (CELLS_PER_SIDE + BLOCKS_PER_SIDE);
    g.near.assign(rows * g.stride, UINT16_MAX);
    g.far.assign(rows * g.stride, UINT16_MAX);
    const auto file = [&](unsigned c, std::uint32_t place, std::uint32_t side, std::size_t row) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::int32_t>((g.colours[i] >> (8 * c)) & 0xFF);
            const auto low = static_cast<std::int32_t>(side * place);
            const std::int32_t high = low + static_cast<std::int32_t>(side) - 1;
            const std::int32_t in = v < low ? low - v : v > high ? v - high : 0;
            const std::int32_t out = std::max(v - low, high - v);
            const std::size_t at = row * g.stride + i;
            g.near[at] = static_cast<std::uint16_t>(in * in);
            g.far[at] = static_cast<std::uint16_t>(out * out);
        }
    };
    for (unsigned c = 0; c < 3; ++c) {
        for (std::uint32_t place = 0; place < CELLS_PER_SIDE; ++place) file(c, place, CELL_SIDE, cell_row(c, place));
        for (std::uint32_t place = 0; place < BLOCKS_PER_SIDE; ++place) file(c, place, BLOCK_SIDE, block_row(c, place));
    }
}

// The entries that can be nearest to some colour of a block: every entry
// no farther from the block than the entry whose farthest point of it is
// the nearest. The nearest entry to any colour of the block, and each one
// tying with it, is among them; they are listed in position order.
//
// Every block of a page of a colour per element is filled, so the sums go
// eight entries a step in 16 bits, saturated: a sum past 65,535 reads as
// 65,535. A bound below that is exact and so is every test against it;
// a bound that saturates keeps every entry, a wider list that gives the
// same nearest entry, since the search keeps the first of equals in
// position order.
void fill_block(ColourGrid& g, const std::uint32_t block_index) {
    const std::size_t n = g.colours.size();
    const auto [near, far] = grid_rows<BLOCKS_PER_SIDE>(g, block_index);
    std::vector<std::uint8_t>& out = g.block_candidates;
    const auto first = static_cast<std::uint32_t>(out.size());
#if defined(__SSE2__)
    const auto load = [](const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto sum = [&](const std::array<const std::uint16_t*, 3>& rows, std::size_t i) {
        return _mm_adds_epu16(_mm_adds_epu16(load(rows[0] + i), load(rows[1] + i)), load(rows[2] + i));
    };
    // The unsigned minimum of 16-bit lanes, which SSE2 lacks: a - max(a - b, 0).
    const auto min16 = [](__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); };
    __m128i least = _mm_set1_epi16(-1);
    for (std::size_t i = 0; i < g.stride; i += 8) least = min16(least, sum(far, i));
    least = min16(least, _mm_srli_si128(least, 8));
    least = min16(least, _mm_srli_si128(least, 4));
    least = min16(least, _mm_srli_si128(least, 2));
    const __m128i bound = _mm_shufflelo_epi16(least, 0);
    const __m128i within_bound = _mm_unpacklo_epi64(bound, bound);
    for (std::size_t i = 0; i < n; i += 8) {
        const __m128i over = _mm_subs_epu16(sum(near, i), within_bound);
        const __m128i within = _mm_cmpeq_epi16(over, _mm_setzero_si128());
        auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(within, within))) & 0xFF;
        if (n - i < 8) mask &= (1u << (n - i)) - 1;
        for (; mask != 0; mask &= mask - 1)
            out.push_back(static_cast<std::uint8_t>(i + static_cast<std::size_t>(std::countr_zero(mask))));
    }
#else
    std::uint32_t bound = UINT32_MAX;
    for (std::size_t i = 0; i < n; ++i)
        bound = std::min<std::uint32_t>(bound, std::uint32_t{far[0][i]} + far[1][i] + far[2][i]);
    for (std::size_t i = 0; i < n; ++i)
        if (std::uint32_t{near[0][i]} + near[1][i] + near[2][i] <= bound) out.push_back(static_cast<std::uint8_t>(i));
#endif
    g.blocks[block_index] = {first, static_cast<std::uint32_t>(out.size()) - first};
}

// The entries that can be nearest to some colour of a cell, found as for a
// block but among those its block lists only: the nearest entry to a
// colour of the cell, and each one tying with it, is nearest or tying for
// that colour of the block too, so the block lists it; and it is no
// farther from the cell than any listed entry's farthest point of it.
void fill_cell(ColourGrid& g, const std::uint32_t cell_index, const std::uint32_t colour) {
    const std::uint32_t block_index = place_of<BLOCKS_PER_SIDE>(colour);
    if (g.blocks[block_index].count == ColourGrid::UNFILLED) fill_block(g, block_index);
    const ColourGrid::Cell block = g.blocks[block_index];
    const auto [near, far] = grid_rows<CELLS_PER_SIDE>(g, cell_index);
    const std::uint8_t* listed = g.block_candidates.data() + block.first;
    std::uint32_t bound = UINT32_MAX;
    for (std::uint32_t k = 0; k < block.count; ++k) {
        const std::uint8_t i = listed[k];
        bound = std::min<std::uint32_t>(bound, std::uint32_t{far[0][i]} + far[1][i] + far[2][i]);
    }
    const auto first = static_cast<std::uint32_t>(g.candidates.size());
    for (std::uint32_t k = 0; k < block.count; ++k) {
        const std::uint8_t i = listed[k];
        if (std::uint32_t{near[0][i]} + near[1][i] + near[2][i] <= bound) g.candidates.push_back(i);
    }
    g.cells[cell_index] = {first, static_cast<std::uint32_t>(g.candidates.size()) - first};
}

// The number of the colour nearest to `fields`, the first of equals, as the
// scan of nearest_entry finds it, without looking at every entry: a page
// of a colour per element asks for each one past the kind's entries. The
// colours are filed in a grid of cells, each cell listing the few entries
// that can be nearest to one of its colours, found when a colour of the
// cell is first asked. `fields` is a plain colour; 0 when the entries are
// not all plain colours: the scan then decides.
std::uint32_t nearest_colour(PropertyTable& t, const std::uint32_t colour, std::uint32_t* distance = nullptr) {
    static_assert(KIND_ENTRIES_MAX <= 256, "a colour's position fits a byte");
    ColourGrid& g = t.colour_grid;
    const std::vector<PropertyFields>& entries = t.entries;
    if (g.colours.size() != entries.size()) {
        g = ColourGrid{};
        if (!std::all_of(entries.begin(), entries.end(), plain_colour)) return 0;
        for (const PropertyFields& e : entries) g.colours.push_back(packed_colour(e));
        file_colours(g);
        g.cells.assign(ColourGrid::CELLS, ColourGrid::Cell{0, ColourGrid::UNFILLED});
        g.blocks.assign(ColourGrid::BLOCKS, ColourGrid::Cell{0, ColourGrid::UNFILLED});
    }
    if (g.colours.empty()) return 0;
    const std::uint32_t cell = place_of<CELLS_PER_SIDE>(colour);
    if (g.cells[cell].count == ColourGrid::UNFILLED) fill_cell(g, cell, colour);
    const ColourGrid::Cell at = g.cells[cell];
    // The squared distance, the asked colour's channels taken apart once.
    const auto red = static_cast<std::int32_t>(colour >> 16), green = static_cast<std::int32_t>((colour >> 8) & 0xFF),
               blue = static_cast<std::int32_t>(colour & 0xFF);
    std::uint32_t best_distance = UINT32_MAX, best = 0;
    for (std::uint32_t k = at.first; k < at.first + at.count; ++k) {
        const std::uint32_t i = g.candidates[k], c = g.colours[i];
        const std::int32_t dr = static_cast<std::int32_t>(c >> 16) - red,
                           dg = static_cast<std::int32_t>((c >> 8) & 0xFF) - green,
                           db = static_cast<std::int32_t>(c & 0xFF) - blue;
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    if (distance) *distance = best_distance;
    return best + 1;
}

// A full kind of plain colours answers a plain colour from its grid alone:
// the entry at no distance is the colour itself (entries are distinct), and
// no folded colour is filed in the index. 0 when the grid cannot answer.
std::uint32_t fold_plain_colour(PropertyState& s, PropertyTable& t, const std::uint32_t rgb) {
    std::uint32_t distance = 0;
    const std::uint32_t nearest = nearest_colour(t, rgb, &distance);
    if (nearest == 0 || distance == 0) return nearest;
    if (t.folded_colours.empty()) t.folded_colours.resize((std::size_t{1} << 24) / 64);
    std::uint64_t& word = t.folded_colours[rgb / 64];
    const std::uint64_t bit = std::uint64_t{1} << (rgb % 64);
    if ((word & bit) == 0) s.folded[static_cast<std::size_t>(PropertyKind::Colour)] += 1;
    word |= bit;
    return nearest;
}

constexpr std::uint32_t KEPT_COLOUR_SLOTS = 1024;
static_assert(KIND_ENTRIES_MAX <= 255 && 4 * KIND_ENTRIES_MAX <= KEPT_COLOUR_SLOTS,
              "a kept colour's number fits a byte of its slot");

std::uint32_t kept_colour_slot(std::uint32_t rgb) { return (rgb * 0x9E3779B1u) >> 22; }

// The number of the plain colour kept as 0xRRGGBB, or 0.
std::uint32_t find_kept_colour(const PropertyTable& t, const std::uint32_t rgb) {
    if (t.kept_colours.empty()) return 0;
    for (std::uint32_t i = kept_colour_slot(rgb);; i = (i + 1) % KEPT_COLOUR_SLOTS) {
        const std::uint32_t slot = t.kept_colours[i];
        if (slot == 0) return 0;
        if (slot >> 8 == rgb) return slot & 0xFF;
    }
}

void keep_colour(PropertyTable& t, const std::uint32_t rgb, const std::uint32_t number) {
    if (t.kept_colours.empty()) t.kept_colours.assign(KEPT_COLOUR_SLOTS, 0);
    std::uint32_t i = kept_colour_slot(rgb);
    while (t.kept_colours[i] != 0) i = (i + 1) % KEPT_COLOUR_SLOTS;
    t.kept_colours[i] = rgb << 8 | number;
}

// A measure the columns hold: twelve terms below it, plus the codes'
// mismatches, sum to less than FAR_AWAY, which pads the columns' tail.
constexpr std::uint32_t MEASURE_LIMIT = 1u << 24;
constexpr std::int32_t FAR_AWAY = 1 << 30;
constexpr std::size_t COLUMN_STEP = 4;
static_assert(KIND_ENTRIES_MAX <= 256 &&
              12 * std::uint64_t{MEASURE_LIMIT} + 12 * CODE_MISMATCH < std::uint64_t{FAR_AWAY});

enum class FieldRole : std::uint8_t { Code, SignedByte, Measure };

FieldRole field_role(PropertyKind kind, std::size_t field) {
    const std::size_t k = static_cast<std::size_t>(kind);
    if (CODE_FIELDS[k] & (1u << field)) return FieldRole::Code;
    if (SIGNED_FIELDS[k] & (1u << field)) return FieldRole::SignedByte;
    return FieldRole::Measure;
}

// A field's value as its column holds it: a code as its bits (only ever
// compared), a signed byte widened, a measure as it is.
std::int32_t column_value(FieldRole role, std::uint32_t v) {
    if (role == FieldRole::SignedByte) return static_cast<std::int8_t>(v & 0xFF);
    return static_cast<std::int32_t>(v);
}

// The sets of entries by the value of a code field: a key names the value
// and the field's place among the columns.
constexpr unsigned CODE_PLACE_BITS = 4;
static_assert(PropertyFields{}.size() <= (1u << CODE_PLACE_BITS) &&
                  PropertyFields{}.size() * KIND_ENTRIES_MAX < 0xFFFF && KIND_ENTRIES_MAX <= 4 * 64,
              "a code's key, its set's index and an entry's bit fit their slot and set");

std::uint64_t code_key(std::size_t place, std::uint32_t value) {
    return std::uint64_t{value} << CODE_PLACE_BITS | place;
}

std::size_t code_slot_start(const EntryColumns& c, std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (c.code_slots.size() - 1);
}

// The entries whose field at `place` of the columns holds `value`, or none.
const EntryColumns::EntrySet* entries_holding(const EntryColumns& c, std::size_t place, std::uint32_t value) {
    const std::uint64_t key = code_key(place, value);
    const std::size_t mask = c.code_slots.size() - 1;
    for (std::size_t i = code_slot_start(c, key);; i = (i + 1) & mask) {
        const std::uint64_t slot = c.code_slots[i];
        if (slot == 0) return nullptr;
        if (slot >> 16 == key) return &c.code_sets[(slot & 0xFFFF) - 1];
    }
}

void file_codes(PropertyKind kind, const std::vector<PropertyFields>& entries, EntryColumns& c) {
    std::size_t codes = 0;
    for (const std::uint8_t f : c.fields) codes += field_role(kind, f) == FieldRole::Code ? 1 : 0;
    if (codes == 0) return;
    // At most half full.
    c.code_slots.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * codes * entries.size())), 0);
    const std::size_t mask = c.code_slots.size() - 1;
    for (std::size_t place = 0; place < c.fields.size(); ++place) {
        if (field_role(kind, c.fields[place]) != FieldRole::Code) continue;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint64_t key = code_key(place, entries[i][c.fields[place]]);
            std::size_t at = code_slot_start(c, key);
            while (c.code_slots[at] != 0 && c.code_slots[at] >> 16 != key) at = (at + 1) & mask;
            if (c.code_slots[at] == 0) {
                c.code_sets.push_back({});
                c.code_slots[at] = key << 16 | c.code_sets.size();
            }
            c.code_sets[(c.code_slots[at] & 0xFFFF) - 1][i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
}

void file_entries(PropertyKind kind, PropertyTable& t) {
    const std::vector<PropertyFields>& entries = t.entries;
    EntryColumns& c = t.columns;
    c = EntryColumns{};
    c.entries = entries.size();
    c.stride = (entries.size() + COLUMN_STEP - 1) & ~(COLUMN_STEP - 1);
    for (std::size_t f = 0; f < PropertyFields{}.size(); ++f) {
        const std::uint32_t first = entries[0][f];
        if (std::all_of(entries.begin(), entries.end(), [&](const PropertyFields& e) { return e[f] == first; }))
            continue;
        const FieldRole role = field_role(kind, f);
        if (role == FieldRole::Measure &&
            std::any_of(entries.begin(), entries.end(), [&](const PropertyFields& e) { return e[f] >= MEASURE_LIMIT; }))
            return;
        c.fields.push_back(static_cast<std::uint8_t>(f));
        for (const PropertyFields& e : entries) c.values.push_back(column_value(role, e[f]));
        c.values.resize(c.fields.size() * c.stride, 0);
    }
    c.usable = true;
    file_codes(kind, entries, c);
}

// The number of the entry nearest to `fields`, the first of equals, from
// the entries that share the most codes with it: an entry differing in m of
// the c codes filed is at least m * CODE_MISMATCH away, so the entries are
// met by the number of codes they share, most first, and the search stops
// at the first group that cannot come as near as the best found. Counting
// the codes each entry shares takes a few words a field: the sets of the
// asked codes are added as binary counters, bit by bit across the entries.
// Where measures are filed too, each entry met has them summed; 0 when
// that would be more than summing every entry's columns costs, or when no
// code is filed.
std::uint32_t nearest_by_codes(PropertyKind kind, const EntryColumns& c, const PropertyFields& fields) {
    constexpr std::size_t WORDS = std::tuple_size_v<EntryColumns::EntrySet>, PLANES = 4;
    constexpr std::size_t MEASURED_ENTRIES_MAX = 32;
    static_assert(PropertyFields{}.size() < (1u << PLANES), "a count of shared codes fits the planes");
    using Set = EntryColumns::EntrySet;
    if (c.code_slots.empty()) return 0;
    // Bit j of each entry's count of shared codes, a set as one vector.
    typedef std::uint64_t Lanes __attribute__((vector_size(sizeof(Set))));
    std::array<Lanes, PLANES> planes{};
    std::array<std::size_t, PropertyFields{}.size()> measured;
    std::array<std::int32_t, PropertyFields{}.size()> asked;
    std::size_t codes = 0, measures = 0;
    for (std::size_t place = 0; place < c.fields.size(); ++place) {
        const FieldRole role = field_role(kind, c.fields[place]);
        if (role != FieldRole::Code) {
            measured[measures] = place;
            asked[measures++] = column_value(role, fields[c.fields[place]]);
            continue;
        }
        ++codes;
        const Set* holding = entries_holding(c, place, fields[c.fields[place]]);
        if (holding == nullptr) continue;
        Lanes carry;
        std::memcpy(&carry, holding->data(), sizeof carry);
        // No count is past the codes met so far, so the carry stops
        // within the planes that can hold it.
        for (std::size_t j = 0; j < std::bit_width(codes); ++j) {
            const Lanes was = planes[j];
            planes[j] ^= carry;
            carry &= was;
        }
    }
    Set filed{};
    for (std::size_t w = 0; w < WORDS; ++w) {
        const std::size_t from = 64 * w;
        filed[w] = c.entries <= from        ? 0
                   : c.entries - from >= 64 ? ~std::uint64_t{0}
                                            : (std::uint64_t{1} << (c.entries - from)) - 1;
    }
    // The entries sharing the most codes, found from the highest bit of
    // the counts down.
    Lanes top;
    std::memcpy(&top, filed.data(), sizeof top);
    std::size_t shared = 0;
    for (std::size_t j = PLANES; j-- > 0;) {
        const Lanes with = top & planes[j];
        if ((with[0] | with[1] | with[2] | with[3]) != 0) top = with, shared |= std::size_t{1} << j;
    }
    Set group;
    std::memcpy(group.data(), &top, sizeof group);
    if (measures == 0) {
        // Every one of them is as near as can be; the first is the answer.
        for (std::size_t w = 0; w < WORDS; ++w)
            if (group[w] != 0)
                return static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(std::countr_zero(group[w])) + 1);
        return 0;
    }
    std::uint64_t best_distance = UINT64_MAX;
    std::size_t best = 0, measured_entries = 0;
    for (++shared; shared-- > 0;) {
        const std::uint64_t least = CODE_MISMATCH * (codes - shared);
        if (least > best_distance) break;
        std::size_t members = 0;
        for (std::size_t w = 0; w < WORDS; ++w) {
            group[w] = filed[w];
            for (std::size_t j = 0; j < PLANES; ++j) group[w] &= (shared >> j & 1) ? planes[j][w] : ~planes[j][w];
            members += static_cast<std::size_t>(std::popcount(group[w]));
        }
        measured_entries += members;
        if (measured_entries > MEASURED_ENTRIES_MAX) return 0;
        for (std::size_t w = 0; w < WORDS; ++w)
            for (std::uint64_t bits = group[w]; bits != 0; bits &= bits - 1) {
                const std::size_t i = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
                std::uint64_t d = least;
                for (std::size_t m = 0; m < measures; ++m) {
                    const std::int32_t v = c.values[measured[m] * c.stride + i];
                    d += static_cast<std::uint64_t>(v > asked[m] ? v - asked[m] : asked[m] - v);
                }
                if (d < best_distance || (d == best_distance && i < best)) best_distance = d, best = i;
            }
    }
    return best_distance == UINT64_MAX ? 0 : static_cast<std::uint32_t>(best + 1);
}

// The number of the entry nearest to `fields`, the first of equals, as the
// scan of nearest_entry finds it, from the columns: the distances to all
// entries summed field by field a vector step at a time, then the first of
// the least. A page giving each element its own size or weight asks for
// every one past the kind's entries. 0 when the columns cannot answer.
std::uint32_t nearest_by_columns(PropertyKind kind, PropertyTable& t, const PropertyFields& fields) {
    EntryColumns& c = t.columns;
    if (c.entries != t.entries.size()) file_entries(kind, t);
    if (!c.usable) return 0;
    for (const std::uint8_t f : c.fields)
        if (field_role(kind, f) == FieldRole::Measure && fields[f] >= MEASURE_LIMIT) return 0;
    if (const std::uint32_t found = nearest_by_codes(kind, c, fields); found != 0) return found;
    const std::size_t n = t.entries.size(), stride = c.stride;
    alignas(16) std::array<std::int32_t, 256> d;
    std::fill(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n), 0);
    std::fill(d.begin() + static_cast<std::ptrdiff_t>(n), d.end(), FAR_AWAY);
    for (std::size_t k = 0; k < c.fields.size(); ++k) {
        const FieldRole role = field_role(kind, c.fields[k]);
        const std::int32_t q = column_value(role, fields[c.fields[k]]);
        const std::int32_t* column = c.values.data() + k * stride;
#if defined(__SSE2__)
        const __m128i qv = _mm_set1_epi32(q), mismatch = _mm_set1_epi32(static_cast<std::int32_t>(CODE_MISMATCH));
        for (std::size_t j = 0; j < stride; j += COLUMN_STEP) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + j));
            __m128i term;
            if (role == FieldRole::Code) {
                term = _mm_andnot_si128(_mm_cmpeq_epi32(x, qv), mismatch);
            } else {
                const __m128i diff = _mm_sub_epi32(x, qv), sign = _mm_srai_epi32(diff, 31);
                term = _mm_sub_epi32(_mm_xor_si128(diff, sign), sign);
            }
            auto* at = reinterpret_cast<__m128i*>(d.data() + j);
            _mm_store_si128(at, _mm_add_epi32(_mm_load_si128(at), term));
        }
#else
        for (std::size_t j = 0; j < stride; ++j)
            d[j] += role == FieldRole::Code ? (column[j] == q ? 0 : static_cast<std::int32_t>(CODE_MISMATCH))
                                            : (column[j] > q ? column[j] - q : q - column[j]);
#endif
    }
#if defined(__SSE2__)
    // The least of signed 32-bit lanes, which SSE2 lacks, by a compare.
    const auto min32 = [](__m128i a, __m128i b) {
        const __m128i lt = _mm_cmplt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(lt, a), _mm_andnot_si128(lt, b));
    };
    __m128i least = _mm_set1_epi32(FAR_AWAY);
    for (std::size_t j = 0; j < stride; j += COLUMN_STEP)
        least = min32(least, _mm_load_si128(reinterpret_cast<const __m128i*>(d.data() + j)));
    least = min32(least, _mm_shuffle_epi32(least, 0x4E));
    least = min32(least, _mm_shuffle_epi32(least, 0xB1));
    for (std::size_t j = 0; j < stride; j += COLUMN_STEP) {
        const __m128i eq = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(d.data() + j)), least);
        if (const int mask = _mm_movemask_ps(_mm_castsi128_ps(eq)); mask != 0)
            return static_cast<std::uint32_t>(
                j + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask))) + 1);
    }
    return 0;
#else
    return static_cast<std::uint32_t>(std::min_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n)) -
                                      d.begin()) +
           1;
#endif
}

// The number of the entry nearest to `fields`, the first of equals.
std::uint32_t nearest_entry(PropertyKind kind, PropertyTable& t, const PropertyFields& fields) {
    if (kind == PropertyKind::Colour && plain_colour(fields))
        if (const std::uint32_t found = nearest_colour(t, packed_colour(fields)); found != 0) return found;
    if (kind != PropertyKind::Colour)
        if (const std::uint32_t found = nearest_by_columns(kind, t, fields); found != 0) return found;
    const std::vector<PropertyFields>& entries = t.entries;
    std::uint32_t best = 0;
    std::uint64_t best_distance = UINT64_MAX;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t d = entry_distance(kind, entries[i], fields, best_distance);
        if (d < best_distance) {
            best_distance = d;
            best = static_cast<std::uint32_t>(i + 1);
        }
    }
    return best;
}

using Part = std::vector<std::uint8_t>;

// One entry cut into its main part and sub-array parts (none when empty).
void encode_entry(std::uint8_t kind, const PropertyFields& f, EncodedKind& out) {
    Part main, s1, s2, s3;
    std::uint8_t bits = 0;
    switch (static_cast<PropertyKind>(kind)) {
        case PropertyKind::Font:
            main = {lo(f[0]), lo(f[1])};
            break;
        case PropertyKind::Colour:
            main = {0, lo(f[1]), lo(f[2]), lo(f[3])};
            break;
        case PropertyKind::ColourPair:
            main = {0, lo(f[0])};
            if (f[0] > 255 || f[1] != 0) s1 = {hi(f[0]), lo(f[1])};
            if (f[1] > 255) s2 = {hi(f[1])};
            break;
        case PropertyKind::Margins: {
            main = {0, lo(f[1])};
            if (f[0] != 0 || f[2] != 0 || f[3] != f[1]) s1 = {0, lo(f[0]), lo(f[2]), lo(f[3])};
            if (f[4] || f[5] || f[6] || f[7]) s2 = {lo(f[4]), lo(f[5]), lo(f[6]), lo(f[7])};
            break;
        }
        case PropertyKind::Padding: {
            main = {0, lo(f[0])};
            const bool differ = f[0] != f[2] || f[1] != f[3];
            if (differ || f[0] != f[1]) s1 = {lo(f[1])};
            if (differ) s2 = {lo(f[2]), lo(f[3])};
            break;
        }
        case PropertyKind::Borders: {
            main = {0, lo(f[0]), lo(f[4]), lo(f[8])};
            const bool widths = f[4] == f[5] && f[5] == f[6] && f[6] == f[7];
            const bool styles = f[8] == f[9] && f[9] == f[10] && f[10] == f[11];
            if (f[0] > 255 || !widths || !styles)
                s1 = {0, hi(f[0]), lo(f[5]), lo(f[6]), lo(f[7]), lo(f[9]), lo(f[10]), lo(f[11])};
            if (!(f[0] == f[1] && f[1] == f[2] && f[2] == f[3])) {
                bytes::put16(s2, f[1]);
                bytes::put16(s2, f[2]);
                bytes::put16(s2, f[3]);
            }
            break;
        }
        case PropertyKind::Paragraph: {
            main = {lo(f[0]), lo(f[1]), lo(f[2]), lo(f[3])};
            if (f[4] || f[5] || f[6] || f[7]) s1 = {lo(f[4]), lo(f[5]), lo(f[6]), lo(f[7])};
            if (f[2] > 255 || f[3] > 255 || f[4] > 255 || f[5] > 255) s2 = {hi(f[2]), hi(f[3]), hi(f[4]), hi(f[5])};
            if (f[8] || f[9]) {
                bytes::put16(s3, f[8]);
                bytes::put16(s3, f[9]);
            }
            break;
        }
        case PropertyKind::Character: {
            main = {lo(f[0]), lo(f[1]), lo(f[2]), lo(f[3])};
            if (f[2] > 255 || f[3] > 255 || f[4] != 0 || f[5] != 0) s1 = {hi(f[2]), hi(f[3]), lo(f[4]), lo(f[5])};
            if (f[4] > 255 || f[5] > 255 || f[6] != 0) {
                s2 = {hi(f[4]), hi(f[5])};
                bytes::put16(s2, f[6]);
            }
            break;
        }
        default: {  // PropertyKind::CellFormat
            main = {lo(f[0]), lo(f[2])};
            if (f[1] || f[3] || f[4] || f[5]) s1 = {lo(f[1]), lo(f[3]), lo(f[4]), lo(f[5])};
            if (f[2] > 255 || f[3] > 255 || f[4] > 255 || f[5] > 255) s2 = {hi(f[2]), hi(f[3]), hi(f[4]), hi(f[5])};
            break;
        }
    }
    if (!s1.empty()) bits |= SUB1;
    if (!s2.empty()) bits |= SUB2;
    if (!s3.empty()) bits |= SUB3;
    main[0] |= bits;
    out.main.push_back(std::move(main));
    if (!s1.empty()) out.sub[0].push_back(std::move(s1));
    if (!s2.empty()) out.sub[1].push_back(std::move(s2));
    if (!s3.empty()) out.sub[2].push_back(std::move(s3));
}

}  // namespace

// Each pair of words, each first offset by a key, multiplied and the
// products summed (the words of two different sets rarely give the same
// sum), then mixed so that every bit of the 32 kept depends on every word.
// A vector step takes two pairs.
std::uint32_t PropertyIndex::hash(const PropertyFields& fields) {
    static_assert(PropertyFields{}.size() == 12);
    alignas(16) static constexpr std::array<std::uint32_t, 12> KEYS = {
        0x8AF3D2C1u, 0x5B0E9F47u, 0xC36A1D8Bu, 0x2F94B7E5u, 0xE1C5306Du, 0x7D28F4A9u,
        0x94B1E63Fu, 0x3AC7592Bu, 0xD6E40F71u, 0x613BA8D7u, 0xB9529C13u, 0x48FD7E35u};
    constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = 0;
#if defined(__SSE2__)
    const auto products = [&](std::size_t i) {
        const __m128i x = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fields.data() + i)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(KEYS.data() + i)));
        return _mm_mul_epu32(x, _mm_srli_epi64(x, 32));
    };
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(products(0), products(4)), products(8));
    h = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
    for (std::size_t i = 0; i < fields.size(); i += 2)
        h += std::uint64_t{static_cast<std::uint32_t>(fields[i] + KEYS[i])} *
             static_cast<std::uint32_t>(fields[i + 1] + KEYS[i + 1]);
#endif
    h = (h ^ (h >> 32)) * M;
    return static_cast<std::uint32_t>((h ^ (h >> 29)) >> 32);
}

namespace {

bool same_fields(const PropertyFields& a, const PropertyFields& b) {
#if defined(__SSE2__)
    const auto equal = [&](std::size_t i) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i)));
    };
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(equal(0), equal(4)), equal(8))) == 0xFFFF;
#else
    return a == b;
#endif
}

}  // namespace

std::size_t PropertyIndex::slot_of(const PropertyFields& fields, const std::uint32_t h) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0 || (slot >> 32 == h && same_fields(keys_[(slot & 0xFFFFFFFF) - 1], fields))) return i;
    }
}

std::uint32_t PropertyIndex::find(const PropertyFields& fields) const {
    if (slots_.empty()) return 0;
    const std::uint64_t slot = slots_[slot_of(fields, hash(fields))];
    return slot == 0 ? 0 : numbers_[(slot & 0xFFFFFFFF) - 1];
}

void PropertyIndex::insert(const PropertyFields& fields, std::uint32_t number) {
    // At most half full, so that a lookup ends soon.
    if (2 * (keys_.size() + 1) > slots_.size()) {
        std::vector<std::uint64_t> grown(std::max<std::size_t>(64, 2 * slots_.size()), 0);
        const std::size_t mask = grown.size() - 1;
        for (const std::uint64_t slot : slots_) {
            if (slot == 0) continue;
            std::size_t i = (slot >> 32) & mask;
            while (grown[i] != 0) i = (i + 1) & mask;
            grown[i] = slot;
        }
        slots_ = std::move(grown);
    }
    const std::uint32_t h = hash(fields);
    slots_[slot_of(fields, h)] = std::uint64_t{h} << 32 | (keys_.size() + 1);
    keys_.push_back(fields);
    numbers_.push_back(number);
}

std::expected<std::uint32_t, doc::AssemblyStatus> intern_property(PropertyState& s, PropertyKind kind,
                                                                  const PropertyFields& fields) {
    const std::size_t k = static_cast<std::size_t>(kind);
    PropertyTable& t = s.tables[k];
    if (kind == PropertyKind::Colour && t.entries.size() >= KIND_ENTRIES_MAX && plain_colour(fields))
        if (const std::uint32_t nearest = fold_plain_colour(s, t, packed_colour(fields)); nearest != 0) return nearest;
    if (const std::uint32_t hit = t.index.find(fields); hit != 0) return hit;
    if (t.entries.size() >= KIND_ENTRIES_MAX) {
        const std::uint32_t nearest = nearest_entry(kind, t, fields);
        t.index.insert(fields, nearest);
        s.folded[k] += 1;
        return nearest;
    }
    const std::size_t before = t.entries.size();
    const std::uint32_t number = static_cast<std::uint32_t>(before + 1);
    t.entries.push_back(fields);
    t.index.insert(fields, number);
    if (kind == PropertyKind::Colour && plain_colour(fields)) keep_colour(t, packed_colour(fields), number);
    s.counters[k] += 1;
    if (before >= 0xFFFE) return std::unexpected(PROPERTY_TABLE_FULL);
    return number;
}

std::expected<std::uint32_t, doc::AssemblyStatus> intern_colour(PropertyState& s, const Rgb& c) {
    s.depth_flags |= depth_flag(c);
    PropertyTable& t = s.tables[static_cast<std::size_t>(PropertyKind::Colour)];
    const std::uint32_t rgb = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    if (const std::uint32_t kept = find_kept_colour(t, rgb); kept != 0) return kept;
    if (t.entries.size() >= KIND_ENTRIES_MAX)
        if (const std::uint32_t nearest = fold_plain_colour(s, t, rgb); nearest != 0) return nearest;
    return intern_property(s, PropertyKind::Colour, PropertyFields{0, c[0], c[1], c[2]});
}

std::uint8_t border_style_byte(std::uint8_t code) {
    static constexpr std::uint8_t BYTES[10] = {0, 0x90, 0x50, 0x60, 0x70, 0x80, 0x20, 0x40, 0x10, 0x30};
    return code <= 9 ? BYTES[code] : 0;
}

std::expected<std::uint32_t, doc::AssemblyStatus> intern_borders(PropertyState& s,
                                                                 const std::array<std::uint8_t, 4>& widths,
                                                                 const std::array<Rgb, 4>& colours,
                                                                 const std::array<std::uint8_t, 4>& styles,
                                                                 std::uint32_t presence) {
    PropertyFields f{};
    bool any = false;
    for (std::size_t side = 0; side < 4; ++side) {
        if (styles[side] == 0 || (presence & (builder::presence::BORDER_WIDTH << side)) == 0 || widths[side] == 0)
            continue;
        any = true;
        f[4 + side] = widths[side];
        if (presence & (builder::presence::BORDER_STYLE << side)) {
            f[8 + side] = border_style_byte(styles[side]);
            if (presence & (builder::presence::BORDER_COLOUR << side)) {
                auto c = intern_colour(s, colours[side]);
                if (!c) return c;
                f[side] = *c;
            }
        }
    }
    if (!any) return 0u;
    return intern_property(s, PropertyKind::Borders, f);
}

AssemblyStep write_style_properties(PropertyState& s, const builder::Builder& b) {
    PairAnswers pairs;
    auto paragraph = [&pairs](PropertyState& st, const builder::ParagraphStyle& p) {
        return paragraph_entry(st, p, pairs);
    };
    if (auto r = number_styles(s, b.paragraph_styles, s.paragraph_uses, paragraph); !r) return r;
    CharacterMemo memo;
    auto character = [&memo](PropertyState& st, const builder::CharacterStyle& c) {
        return character_entry(st, c, memo);
    };
    if (auto r = number_styles(s, b.character_styles, s.character_uses, character); !r) return r;
    if (auto r = number_styles(s, b.cell_styles, s.cell_uses, cell_entry); !r) return r;
    for (std::uint32_t c : s.counters)
        if (c >= 256) return std::unexpected(PROPERTY_KIND_PAST_FF);
    return {};
}

namespace property_tables {

std::vector<EncodedKind> encode_kinds(const PropertyState& s) {
    std::vector<EncodedKind> out;
    for (std::size_t k = 0; k < PROPERTY_KINDS; ++k) {
        const auto& entries = s.tables[k].entries;
        if (entries.empty()) continue;
        EncodedKind e;
        e.kind = static_cast<std::uint8_t>(k);
        for (const PropertyFields& f : entries) encode_entry(e.kind, f, e);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace property_tables

}  // namespace folivex::doc
