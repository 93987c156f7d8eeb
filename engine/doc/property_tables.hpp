// Property tables: the Builder's interned paragraph, character and cell
// styles become nine tables of small property entries (font, colour, colour
// pair, margins, padding, borders, paragraph, character and cell format),
// each entry stored once and named by its 1-based number; then each table is
// encoded as main entries and up to three sub-arrays per entry.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "engine/doc/builder/builder.hpp"
#include "engine/doc/doc_status.hpp"
#include "engine/doc/records.hpp"

namespace folivex::doc {

enum class PropertyKind : std::uint8_t {
    Font = 0,
    Colour = 1,
    ColourPair = 2,
    Margins = 3,
    Padding = 4,
    Borders = 5,
    Paragraph = 6,
    Character = 7,
    CellFormat = 8,
};
inline constexpr std::size_t PROPERTY_KINDS = 9;

// An entry's fields before encoding, in the order of its kind; unused ones 0.
using PropertyFields = std::array<std::uint32_t, 12>;

// The entries looked up by their fields: open addressing over the
// positions of `keys`, each slot also holding the fields' hash, which
// both picks the slot a search starts from and lets most slots of other
// fields be passed over without comparing twelve words; growing the slots
// moves them by it without hashing the keys again. A table holds a few
// hundred entries and the values folded into them (as many as a page sets
// different values), and is asked once per kind for every style.
class PropertyIndex {
public:
    // The number kept for `fields`, or 0 when none is.
    std::uint32_t find(const PropertyFields& fields) const;
    // Keeps `number` (not 0) for `fields`, which the index does not hold.
    void insert(const PropertyFields& fields, std::uint32_t number);
    std::size_t size() const { return keys_.size(); }

private:
    static std::uint32_t hash(const PropertyFields& fields);
    // The slot holding `fields`, or the empty one where they go.
    std::size_t slot_of(const PropertyFields& fields, std::uint32_t h) const;

    std::vector<std::uint64_t> slots_;  // hash << 32 | position + 1; 0 when empty
    std::vector<PropertyFields> keys_;
    std::vector<std::uint32_t> numbers_;
};

struct StyleUse {
    std::uint32_t count = 0;   // runs, boxes or cells that use the style
    std::uint32_t number = 0;  // its property number, 0 for none
};

// The entries of a full kind of plain colours filed for the search of the
// nearest one: the colours by position, and a grid of cells of colours
// (CELLS_PER_SIDE along each channel), each listing the positions of the
// entries that can be nearest to one of its colours, [first, first + count)
// of `candidates`, filled when a colour of the cell is first asked. A cell
// is filled from the list of its block, a larger cube of colours
// (BLOCKS_PER_SIDE along each channel) filled likewise from every entry,
// [first, first + count) of `block_candidates`: a page of a colour per
// element fills every cell, and the few entries its block lists are much
// cheaper to sort than all of them. To fill them, by channel, place of a
// cell (then of a block) along it and position, the squared distance in
// that channel from the entry to the nearest and farthest values of the
// cell or block, each row `stride` long: the positions rounded up to a
// whole number of vector steps, the rest of the row far away.
struct ColourGrid {
    static constexpr std::uint32_t CELLS_PER_SIDE = 32, CELLS = CELLS_PER_SIDE * CELLS_PER_SIDE * CELLS_PER_SIDE,
                                   BLOCKS_PER_SIDE = 16, BLOCKS = BLOCKS_PER_SIDE * BLOCKS_PER_SIDE * BLOCKS_PER_SIDE,
                                   UNFILLED = 0xFFFFFFFF;
    struct Cell {
        std::uint32_t first, count;
    };
    std::vector<std::uint32_t> colours;
    std::size_t stride = 0;
    std::vector<std::uint16_t> near, far;
    std::vector<Cell> cells, blocks;
    std::vector<std::uint8_t> candidates, block_candidates;
};

// The entries of a full kind other than colours filed for the search of the
// nearest one: the fields in which they differ, each as a column of the
// entries' values in position order, `stride` long (the positions rounded
// up to a whole number of vector steps). A field all entries share adds
// the same to every distance and is left out. `usable` is false when a
// measure is too large for the distances to be summed in 32 bits; the
// search then looks at each entry in turn.
//
// Each value a code field holds is also filed with the set of entries
// holding it, a bit per position, so that the search can start from the
// entries that share the most codes with the value asked: `code_slots`, open
// addressing, each slot (value << 4 | place of the field in `fields`) << 16
// | index in `code_sets` + 1, 0 when empty.
struct EntryColumns {
    using EntrySet = std::array<std::uint64_t, 4>;
    std::size_t entries = 0;  // the entries filed; 0 when none are
    bool usable = false;
    std::size_t stride = 0;
    std::vector<std::uint8_t> fields;  // the fields filed, in order
    std::vector<std::int32_t> values;  // column by column, fields.size() * stride
    std::vector<std::uint64_t> code_slots;
    std::vector<EntrySet> code_sets;
};

struct PropertyTable {
    std::vector<PropertyFields> entries;
    PropertyIndex index;
    // Made when a full kind other than colours first folds a value.
    EntryColumns columns;
    // Made when the full kind first folds a colour, as its entries no
    // longer change then.
    ColourGrid colour_grid;
    // A bit per RGB value, set for each colour folded: such colours are
    // counted once but not kept in `index`, which a page of a colour per
    // element would fill with millions.
    std::vector<std::uint64_t> folded_colours;
    // The plain colours kept, looked up by their packed channels: every
    // colour of every style asks, and twelve words hashed and compared for
    // three bytes is most of the cost of a colour already kept. Open
    // addressing, each slot 0xRRGGBB << 8 | number (a number is 1..255, so
    // a slot in use is never 0); a quarter full at most.
    std::vector<std::uint32_t> kept_colours;
};

// The entries a kind holds at most: the numbers of a kind must fit in one
// byte for the readers of the format. A value past them is given the number
// of the nearest entry already held (see `folded`).
inline constexpr std::size_t KIND_ENTRIES_MAX = 255;

struct PropertyState {
    std::array<PropertyTable, PROPERTY_KINDS> tables;
    std::array<std::uint32_t, PROPERTY_KINDS> counters{};
    // Per kind, the different values that found their kind full and were
    // given the nearest entry's number instead of one of their own.
    std::array<std::uint32_t, PROPERTY_KINDS> folded{};
    std::uint8_t depth_flags = 0;
    bool no_cell_sizes = false;  // TableOptions::no_cell_sizes
    std::vector<StyleUse> paragraph_uses, character_uses, cell_uses;
};

// One encoded table: main entries and sub-array parts, in number order.
struct EncodedKind {
    std::uint8_t kind = 0;
    std::vector<std::vector<std::uint8_t>> main;
    std::array<std::vector<std::vector<std::uint8_t>>, 3> sub;
    friend bool operator==(const EncodedKind&, const EncodedKind&) = default;
};

inline constexpr auto PROPERTY_TABLE_FULL = doc::AssemblyStatus::PROPERTY_TABLE_FULL;
inline constexpr auto PROPERTY_KIND_PAST_FF = doc::AssemblyStatus::PAST_255;

// The entry's number; a new one is appended, or, when its kind already holds
// KIND_ENTRIES_MAX entries, answered with the number of the nearest entry
// held and counted in `folded`.
std::expected<std::uint32_t, doc::AssemblyStatus> intern_property(PropertyState& s, PropertyKind kind,
                                                                  const PropertyFields& fields);
// The colour's kind-1 number; raises the depth flags first.
std::expected<std::uint32_t, doc::AssemblyStatus> intern_colour(PropertyState& s, const builder::Rgb& colour);
// The kind-5 number of the drawn sides; 0 when no side is drawn.
std::expected<std::uint32_t, doc::AssemblyStatus> intern_borders(PropertyState& s,
                                                                 const std::array<std::uint8_t, 4>& widths,
                                                                 const std::array<builder::Rgb, 4>& colours,
                                                                 const std::array<std::uint8_t, 4>& styles,
                                                                 std::uint32_t presence);
// The border style byte as written: the code in the high nibble.
std::uint8_t border_style_byte(std::uint8_t code);
// Gives every used style of the Builder its property number; 0 or a status.
AssemblyStep write_style_properties(PropertyState& s, const builder::Builder& b);

namespace property_tables {
// One item per non-empty table, in ascending kind order.
std::vector<EncodedKind> encode_kinds(const PropertyState& s);
}  // namespace property_tables

}  // namespace folivex::doc
