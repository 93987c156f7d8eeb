// Property records: the decoding of every kind with and without its items,
// the directory's refusals, problems that spoil only their own kind or slot,
// and the resolved block and run properties.
#include "format/read/props.hpp"

#include <gtest/gtest.h>

#include "tests/format/read/support.hpp"
#include "tests/support/isilo_records.hpp"

using namespace folivex;
using namespace folivex::testsupport;
using namespace folivex::read::props;
using readtest::outcome;

namespace {

using Items = std::array<std::optional<ByteVec>, 3>;

// Encodes the entries as one record of the given kind starting at index 0, parses it back and
// hands over the decoded list. T must be the entry type the parser stores for that kind, because
// std::get throws when the variant holds another alternative. A refused record is reported with
// its message and yields an empty list.
template <class T>
std::vector<T> decoded(std::uint8_t kind, const std::vector<PropertyEntrySpec>& entries) {
    auto r = parse_property_record(property_record(kind, 0, entries));
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a vector.
    EXPECT_TRUE(r) << outcome(r);
    if (!r) return {};
    EXPECT_EQ(r->kind, kind);
    return std::get<std::vector<T>>(r->entries);
}

TEST(PropertyRecord, KindsWithAndWithoutItems) {
    // The first byte holds two fields: 0x13 splits into flag 1 (high four bits) and family 3 (low
    // four bits).
    const auto fonts = decoded<Font>(0, {{{0x13, 12}}});
    EXPECT_EQ(fonts[0].family, 3);
    EXPECT_EQ(fonts[0].flag, 1);
    EXPECT_EQ(fonts[0].size, 12);

    // The colour starts at byte 1. The leading 0xFF must not leak into red.
    const auto colours = decoded<Colour>(1, {{{0xFF, 1, 2, 3}}});
    EXPECT_EQ(colours[0].red, 1);
    EXPECT_EQ(colours[0].blue, 3);

    // Colour pairs: no items names colour e1 and no second colour.
    const auto pairs = decoded<ColourPair>(2, {{{0, 3}}, {{0, 3}, Items{ByteVec{1, 5}, ByteVec{2}}}});
    // The items widen the one-byte indices. Item 0 is {high byte of first, low byte of second} and
    // item 1 is the high byte of second, so {1, 5} and {2} give 3 + 256 and 5 + 512.
    EXPECT_EQ(pairs[0].first, 3);
    EXPECT_EQ(pairs[0].second, 0);
    EXPECT_EQ(pairs[1].first, 3 + 256);
    EXPECT_EQ(pairs[1].second, 5 + 512);

    const auto margins = decoded<Margins>(3, {{{0, 9}}, {{0, 9}, Items{ByteVec{0xAA, 1, 2, 3}, ByteVec{4, 5, 6, 7}}}});
    // Without items the entry's 9 serves fields 1 and 3 and the rest stay 0. Item 0 then supplies
    // fields 0, 2 and 3, its leading 0xAA being skipped, and item 1 supplies fields 4 to 7.
    EXPECT_EQ(margins[0], (Margins{0, 9, 0, 9, 0, 0, 0, 0}));
    EXPECT_EQ(margins[1], (Margins{1, 9, 2, 3, 4, 5, 6, 7}));

    const auto paddings =
        decoded<Paddings>(4, {{{0, 5}}, {{0, 5}, Items{ByteVec{7}}}, {{0, 5}, Items{std::nullopt, ByteVec{1, 2}}}});
    // A value that is not given is copied from an earlier one. With no items 5 fills all four;
    // item 0 alone replaces fields 1 and 3 with 7; item 1 alone replaces fields 2 and 3 and leaves
    // field 1 at 5.
    EXPECT_EQ(paddings[0], (Paddings{5, 5, 5, 5}));
    EXPECT_EQ(paddings[1], (Paddings{5, 7, 5, 7}));
    EXPECT_EQ(paddings[2], (Paddings{5, 5, 1, 2}));

    const auto borders = decoded<BorderEntry>(
        5, {{{0, 4, 2, 1}}, {{0, 4, 2, 1}, Items{ByteVec{0, 1, 10, 11, 12, 20, 21, 22}, ByteVec{0, 5, 0, 6, 1, 7}}}});
    // Without items the single colour, width and style apply to all four edges.
    for (const auto& e : borders[0].edges) {
        EXPECT_EQ(e.colour, 4);
        EXPECT_EQ(e.width, 2);
        EXPECT_EQ(e.style, 1);
    }
    // Item 0 carries the high byte of edge 0's colour, here its second byte, then widths 10, 11,
    // 12 and styles 20, 21, 22 for edges 1 to 3. Item 1 carries the two-byte colours of those
    // edges, high byte first, so {1, 7} is 7 + 256.
    EXPECT_EQ(borders[1].edges[0].colour, 4 + 256);
    EXPECT_EQ(borders[1].edges[1].colour, 5);
    EXPECT_EQ(borders[1].edges[3].colour, 7 + 256);
    EXPECT_EQ(borders[1].edges[2].width, 11);
    EXPECT_EQ(borders[1].edges[3].style, 22);

    const auto blocks = decoded<BlockEntry>(
        6, {{{0x02, 0x81, 1, 2}, Items{ByteVec{3, 4, 0xE, 0xF}, ByteVec{1, 0, 0, 0}, ByteVec{0, 12, 0xFF, 0xF6}}}});
    EXPECT_EQ(blocks[0].alignment, 2);
    EXPECT_EQ(blocks[0].flags, 0x81);
    // The low byte of the pair index is in the entry itself and its high byte is the first byte of
    // item 1.
    EXPECT_EQ(blocks[0].pair, 1 + 256);
    EXPECT_EQ(blocks[0].borders, 3);
    EXPECT_EQ(blocks[0].paddings, 4);
    EXPECT_EQ(blocks[0].extra, (std::array<std::uint8_t, 2>{0xE, 0xF}));
    EXPECT_EQ(blocks[0].line_spacing, 12);
    // The decoded entry keeps the raw 16 bits, so 0xFF 0xF6 stays 0xFFF6 here. The sign is applied
    // only when the properties are resolved.
    EXPECT_EQ(blocks[0].first_line_indent, 0xFFF6);

    const auto runs = decoded<RunEntry>(7, {{{0x05, 0x21, 1, 2}, Items{ByteVec{1, 0, 3, 4}, ByteVec{0, 0, 1, 5}}}});
    EXPECT_EQ(runs[0].flags1, 0x05);
    // The font's low byte is byte 2 of the entry and its high byte opens item 0. The paddings
    // index lies wholly in item 1, as 1 and 5, giving 5 + 256.
    EXPECT_EQ(runs[0].font, 1 + 256);
    EXPECT_EQ(runs[0].margins, 3);
    EXPECT_EQ(runs[0].borders, 4);
    EXPECT_EQ(runs[0].paddings, 5 + 256);

    const auto cells = decoded<CellFormat>(8, {{{0x00, 1}, Items{ByteVec{2, 4, 6, 8}, ByteVec{3, 5, 7, 9}}}});
    // The two items interleave: after the entry's own bytes, item 0 supplies 4, 6, 8 and item 1
    // supplies 5, 7, 9 of the consecutive pairs. Distinct values make a swapped field show.
    EXPECT_EQ(cells[0], (CellFormat{0, 2, 1, 3, 4, 5, 6, 7, 8, 9}));
}

// Takes the record by value, so the caller's sound copy stays intact for the next case. The offset
// must lie inside the record; it is not checked.
ByteVec patched(ByteVec v, std::size_t at, std::uint8_t value) {
    v[at] = value;
    return v;
}

// Each case damages one sound record in one place, so the expected message belongs to that check
// alone. Byte 7 raises the first index to 1 while the last stays 0; byte 9 raises the last index
// to 5, which claims six entries where one is present.
TEST(PropertyRecord, Refusals) {
    const ByteVec good = property_record(2, 0, {{{0, 3}, Items{ByteVec{1, 5}}}});
    ByteVec short_area = good;
    short_area.pop_back();
    const struct {
        const char* what;
        ByteVec record;
        const char* expected;
    } cases[] = {
        {"9 bytes", ByteVec(good.begin(), good.begin() + 9), "truncated file: 04 01 property record"},
        {"kind byte", patched(good, 1, 2), "damaged file: not a 04 01 record"},
        {"header length", patched(good, 4, 4), "damaged file: 04 01 header length"},
        {"kind 9", patched(good, 5, 9), "unsupported document format: 04 01 property kind past 8"},
        {"last before first", patched(good, 7, 1), "damaged file: 04 01 last entry before the first"},
        {"entries past the end", patched(good, 9, 5), "truncated file: 04 01 property record"},
        {"area offset past the end", patched(good, 11, 40), "truncated file: 04 01 property record"},
        {"area shorter than its items", short_area, "truncated file: 04 01 property record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(parse_property_record(c.record)), c.expected);
    }
}

// A database whose directory is record 1 and whose 04 01 records follow.
struct Db {
    // Slot 0 is held for the directory, which read() fills in. Element i here becomes database
    // record i + 1, since an empty record 0 is put in front.
    std::vector<ByteVec> records{ByteVec{}};
    std::vector<DirectorySpec> directory;

    // Adds a kind's run of records.
    void kind(std::uint8_t k, std::vector<ByteVec> run, std::optional<ByteVec> widths = std::nullopt) {
        // The record number is taken before the run is appended. With only the directory slot
        // present the size is 1, so the first run starts at record 2.
        directory.push_back({.kind = k,
                             .first_record = static_cast<std::uint16_t>(records.size() + 1),
                             .record_count = static_cast<std::uint16_t>(run.size()),
                             .widths = widths.value_or(kind_widths(k))});
        for (ByteVec& r : run) records.push_back(std::move(r));
    }
    read::Result<read::PropertyTables> read() {
        // The directory is encoded only now, so it also covers entries that a test pushed straight
        // into the list without any records.
        records[0] = property_directory(directory);
        all.clear();
        all.push_back(ByteVec{});  // record 0 of the database
        for (const ByteVec& r : records) all.push_back(r);
        // The spans view the buffers owned by the member above, so they are taken once that list
        // is complete. Both are members so that the bytes outlive this call.
        spans.assign(all.begin(), all.end());
        return read_property_tables(read::RecordView::of(spans), 1);
    }
    std::vector<ByteVec> all;
    std::vector<folivex::bytes::Bytes> spans;
};

// Writes one line per problem as level/kind/number and message, in the order reported. In the
// expected texts level 0 goes with a database record number and level 1 with a slot number of the
// resolved list.
std::string problems(const read::PropertyTables& t) {
    std::string out;
    for (const auto& p : t.problems)
        out += std::to_string(static_cast<int>(p.level)) + "/" + std::to_string(p.kind) + "/" +
               std::to_string(p.number) + " " + p.error.message() + "\n";
    return out;
}

// References count from 1 and 0 means none. Block entry 0 names pair 1, which is the first pair
// {1, 2}, and that leads to the first and second colours.
TEST(PropertyTables, ResolvedBlockAndRunProperties) {
    Db db;
    db.kind(0, {property_record(0, 0, {{{0x12, 14}}, {{0x05, 9}}})});
    db.kind(1, {property_record(1, 0, {{{0, 0x10, 0x20, 0x30}}, {{0, 0xA0, 0xB0, 0xC0}}})});
    db.kind(2, {property_record(2, 0, {{{0, 1}, Items{ByteVec{0, 2}}}})});
    db.kind(3, {property_record(3, 0, {{{0, 6}}})});
    db.kind(4, {property_record(4, 0, {{{0, 3}}})});
    db.kind(5, {property_record(5, 0, {{{0, 2, 1, 4}}})});
    db.kind(6,
            {property_record(6, 0,
                             {{{1, 0x03, 1, 1}, Items{ByteVec{1, 1, 7, 8}, std::nullopt, ByteVec{0, 20, 0xFF, 0xFE}}},
                              {{0, 0, 0, 0}},
                              {{0x84, 0, 0, 0}}})});
    db.kind(7, {property_record(
                   7, 0, {{{0x0F, 0x3F, 1, 1}, Items{ByteVec{0, 0, 1, 1}, ByteVec{0, 0, 0, 1}}}, {{0, 0, 2, 0}}})});
    auto t = db.read();
    ASSERT_TRUE(t) << outcome(t);

    // One more than the three stored entries, because slot 0 is the zero entry and stored entry n
    // lands in slot n + 1.
    ASSERT_EQ(t->block_properties.size(), 4u);
    EXPECT_EQ(t->block_properties[0], PropertySet{});
    const PropertySet& b = t->block_properties[1];
    EXPECT_TRUE(b.usable());
    EXPECT_EQ(b.text_format, colour_word(0x10, 0x20, 0x30));
    EXPECT_EQ(b.background, colour_word(0xA0, 0xB0, 0xC0));
    // The border names colour 2, so the resolved edge holds the second colour's value in place of
    // its index.
    EXPECT_EQ(b.borders[3], (BorderEdge{colour_word(0xA0, 0xB0, 0xC0), 1, 4}));
    EXPECT_EQ(b.margins, (Margins{0, 6, 0, 6, 0, 0, 0, 0}));
    EXPECT_EQ(b.paddings, (Paddings{3, 3, 3, 3}));
    EXPECT_EQ(b.line_spacing, 20);
    // The stored 0xFFFE is now read as a signed 16-bit number.
    EXPECT_EQ(b.first_line_indent, -2);
    EXPECT_EQ(b.flag, 1);
    EXPECT_EQ(b.alignment, Alignment::Centre);
    EXPECT_EQ(b.flags, 3);
    EXPECT_EQ(b.extra, (std::array<std::uint8_t, 2>{7, 8}));
    // An entry whose indices are all 0 resolves to the same defaults as slot 0 and remains usable.
    EXPECT_EQ(t->block_properties[2], PropertySet{});
    // First byte 0x84: clearing the item flags leaves 0x84, an alignment
    // past 3, so the slot is unusable.
    EXPECT_FALSE(t->block_properties[3].usable());

    ASSERT_EQ(t->run_properties.size(), 3u);
    const RunProperties& r = t->run_properties[1];
    EXPECT_TRUE(r.usable());
    EXPECT_EQ(r.font_flag, 1);
    EXPECT_EQ(r.family, 2);
    EXPECT_EQ(r.size, 14);
    // The flag bytes 0x0F and 0x3F have four and six bits set. Each bit comes out as 1, not as its
    // mask value.
    EXPECT_EQ((std::array{r.italic, r.underline, r.bold, r.dotted_underline}),
              (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ((std::array{r.second_italic, r.flags2_bit1, r.flags2_bit2, r.strike_out, r.subscript, r.superscript}),
              (std::array<std::uint8_t, 6>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(r.text_colour, colour_word(0x10, 0x20, 0x30));
    EXPECT_EQ(r.borders[0].width, 1);
    EXPECT_EQ(r.margins[1], 6);
    EXPECT_EQ(r.paddings[0], 3);
    // Font 2 has family 5.
    EXPECT_FALSE(t->run_properties[2].usable());

    // The first and last numbers name the slot that failed, while the message names the kind at
    // fault: run slot 2 is spoilt by the font it refers to.
    EXPECT_EQ(problems(*t), "1/6/3 damaged file: kind-6 alignment\n1/7/2 damaged file: kind-0 font family\n");
}

// An index is checked when a block or run uses it. The pair below names a missing colour in every
// case, yet only the last case, whose run uses that pair, reports it.
TEST(PropertyTables, IndexPastItsKind) {
    const struct {
        const char* what;
        std::uint8_t kind;
        PropertyEntrySpec entry;
        const char* problem;
    } cases[] = {
        {"pair", 6, {{0, 0, 2, 0}}, "damaged file: kind-2 index past the last pair"},
        {"margins", 6, {{0, 0, 0, 1}}, "damaged file: kind-3 index past the last margins"},
        {"borders", 6, {{0, 0, 0, 0}, Items{ByteVec{1, 0, 0, 0}}}, "damaged file: kind-5 index past the last borders"},
        {"paddings", 6, {{0, 0, 0, 0}, Items{ByteVec{0, 1, 0, 0}}}, "damaged file: kind-4 index past the last padding"},
        {"font", 7, {{0, 0, 1, 0}}, "damaged file: kind-0 index past the last font"},
        {"colour of a pair", 7, {{0, 0, 0, 1}}, "damaged file: kind-1 index past the last colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        db.kind(2, {property_record(2, 0, {{{0, 1}}})});  // names colour 1, which does not exist
        db.kind(c.kind, {property_record(c.kind, 0, {c.entry})});
        auto t = db.read();
        ASSERT_TRUE(t);
        ASSERT_EQ(t->problems.size(), 1u);
        EXPECT_EQ(t->problems[0].error.message(), c.problem);
        // The only stored entry sits in slot 1, after the zero entry.
        EXPECT_EQ(t->problems[0].number, 1u);
        EXPECT_FALSE(c.kind == 6 ? t->block_properties[1].usable() : t->run_properties[1].usable());
    }
}

TEST(PropertyTables, ProblemsSpoilOnlyTheirKind) {
    Db db;
    // Makes a kind-1 record of n equal colours whose numbering starts at first.
    const auto colours = [](std::uint16_t first, std::size_t n) {
        return property_record(1, first, std::vector<PropertyEntrySpec>(n, PropertyEntrySpec{{0, 1, 2, 3}}));
    };
    // Entries 0..3, then a record starting at 5: the four are kept.
    db.kind(1, {colours(0, 4), colours(5, 2)});
    // The second listing is refused whole; its nine colours neither replace nor extend the four
    // already kept.
    db.kind(1, {colours(0, 9)});                                     // listed twice
    db.kind(3, {property_record(3, 0, {{{0, 1}}})}, ByteVec{2, 4});  // wrong widths
    // The second record carries on the numbering at 1, so only its kind is wrong. The padding read
    // before it is kept.
    db.kind(4, {property_record(4, 0, {{{0, 1}}}), colours(1, 1)});  // another kind inside the run
    db.kind(0, {patched(property_record(0, 0, {{{0, 1}}}), 4, 5)});  // record that does not parse
    db.directory.push_back({.kind = 8, .first_record = 60, .record_count = 1, .widths = kind_widths(8)});
    // Kind 12 brings no problem even though record 99 does not exist.
    db.directory.push_back({.kind = 12, .first_record = 99, .record_count = 1, .widths = {1}});  // ignored
    auto t = db.read();
    ASSERT_TRUE(t) << outcome(t);
    EXPECT_EQ(t->kinds.colours.size(), 4u);
    EXPECT_EQ(t->kinds.paddings.size(), 1u);
    // Problems follow the directory's order. The runs occupy records 2-3, 4, 5, 6-7 and 8, so the
    // numbers point at the offending record, or at the first record of a run refused as a whole.
    EXPECT_EQ(problems(*t),
              "0/1/3 damaged file: 04 01 records of the 04 06 out of order\n"
              "0/1/4 damaged file: 04 06 kind listed twice\n"
              "0/3/5 unsupported document format: 04 06 field widths of a property kind\n"
              "0/4/7 damaged file: 04 01 records of the 04 06 out of order\n"
              "0/0/8 damaged file: 04 01 header length\n"
              "0/8/60 damaged file: 04 01 past the last record\n");
    // The directory keeps all seven entries, including the refused and ignored ones.
    EXPECT_EQ(t->directory.size(), 7u);
}

// Damage to the directory itself fails the whole read, unlike a problem within one kind. Byte 6
// counts the entries, so 2 asks for a second one that is absent; the closing padding byte is
// required too.
TEST(PropertyTables, Directory) {
    const ByteVec good = property_directory({{.kind = 1, .first_record = 2, .record_count = 0, .widths = {4}}});
    const struct {
        const char* what;
        ByteVec directory;
        const char* expected;
    } cases[] = {
        {"7 bytes", ByteVec(good.begin(), good.begin() + 7), "truncated file: 04 06 directory"},
        {"kind byte", patched(good, 1, 1), "damaged file: not a 04 06 record"},
        {"byte 4", patched(good, 4, 6), "damaged file: 04 06 header"},
        {"byte 7", patched(good, 7, 6), "damaged file: 04 06 header"},
        {"entry past the end", patched(good, 6, 2), "truncated file: 04 06 directory"},
        {"padding past the end", ByteVec(good.begin(), good.end() - 1), "truncated file: 04 06 directory"},
        {"sound", good, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<folivex::bytes::Bytes> spans{ByteVec{}, c.directory};
        EXPECT_EQ(outcome(read_property_tables(read::RecordView::of(spans), 1)), c.expected);
    }
    // With record 0 alone, directory number 1 is already out of range.
    std::vector<folivex::bytes::Bytes> spans{ByteVec{}};
    EXPECT_EQ(outcome(read_property_tables(read::RecordView::of(spans), 1)),
              "damaged file: 04 06 past the last record");
}

TEST(PropertyTables, DocumentCache) {
    // No directory: only the zero entries.
    auto plain = readtest::open(isilo_database(ISiloRecord0{}).build());
    ASSERT_TRUE(plain);
    auto t = property_tables(**plain);
    ASSERT_TRUE(t);
    EXPECT_TRUE((*t)->directory.empty());
    EXPECT_EQ((*t)->block_properties.size(), 1u);
    EXPECT_EQ((*t)->run_properties.size(), 1u);
    // The second call must give back the very same tables, since the comparison is of pointers,
    // not contents.
    EXPECT_EQ(property_tables(**plain).value(), *t);  // filled once

    ISiloRecord0 r0;
    // Opening still succeeds with a directory number past the end; the error appears only when the
    // tables are asked for, and it is not treated like a document without a directory.
    r0.property_directory = 9;
    auto broken = readtest::open(isilo_database(r0).build());
    ASSERT_TRUE(broken);
    EXPECT_EQ(outcome(property_tables(**broken)), "damaged file: 04 06 past the last record");
}

}  // namespace
