// The assembly: the paragraph-group walk over nested and adjacent blocks,
// the page list and its refusals, section-4 markers, and the refusals of
// the steps before the tables.
#include "engine/doc/assembly.hpp"

#include <gtest/gtest.h>

namespace folivex::doc::cells {
namespace {

using namespace builder;

// Presence bit 0x02 goes with the colour. The default style at index 0 has presence zero, which is
// why blocks naming it in the walk cases give no box unless they are forced to.
ParagraphStyle with_background(Rgb bg) {
    ParagraphStyle p{};
    p.presence = 0x02;
    p.background = bg;
    return p;
}

// Blocks given as (depth, start, end, style, always-a-box); kinds and next
// links follow from the order, as push_block makes them.
struct BlockSpec {
    // Used as an index into the eight-entry array in with_blocks, so a depth must stay below 8.
    std::uint16_t depth;
    // Style is an index into the builder's paragraph styles. Index 0 is the default a new Builder
    // already holds, so the first style passed to with_blocks is 1.
    std::uint32_t start, end, style;
    // Sets kind 2 on the block, which makes a box even where the style has no background.
    bool box = false;
};

// Interns the styles first, so distinct ones take the indices 1, 2, 3 in the order given. It then
// appends the blocks in document order, linking siblings and marking parents without going through
// push_block.
Builder with_blocks(const std::vector<ParagraphStyle>& styles, const std::vector<BlockSpec>& specs) {
    Builder b;
    for (const ParagraphStyle& s : styles) intern_paragraph_style(b, s);
    // Holds, for each depth, the index of the latest block that can still get a sibling; -1 means
    // there is none under the current parent.
    std::array<std::int32_t, 8> last;
    last.fill(-1);
    for (const BlockSpec& s : specs) {
        const auto h = static_cast<std::int32_t>(b.blocks.size());
        // Links are byte handles, not indices: a block record takes 20 bytes, so a sibling at
        // index 2 is reached through next = 40.
        if (last[s.depth] >= 0) b.blocks[static_cast<std::size_t>(last[s.depth])].next = 20 * h;
        // The first child found under a parent sets kind bit 1 on that parent. Later siblings skip
        // this, because their depth already has an entry.
        if (s.depth > 0 && last[s.depth - 1] >= 0 &&
            (last[s.depth] < 0 || b.blocks[static_cast<std::size_t>(last[s.depth])].depth != s.depth))
            b.blocks[static_cast<std::size_t>(last[s.depth - 1])].kind |= 1;
        // A block starts with next = -1 and keeps it unless a later sibling at the same depth
        // overwrites it.
        b.blocks.push_back({-1, s.start, s.end, s.style, s.depth, static_cast<std::uint16_t>(s.box ? 2 : 0)});
        last[s.depth] = h;
        // Forgets the deeper levels once a shallower block arrives. With depths 0, 1, 0, 1 the
        // last block then starts a new chain instead of becoming the sibling of its cousin.
        for (std::size_t d = s.depth + 1u; d < last.size(); ++d) last[d] = -1;
    }
    return b;
}

// Flattens each record to depth, start, end and style, so that a whole list can be compared with a
// literal in one expectation.
std::vector<std::array<std::uint32_t, 4>> boxes_of(const Boxes& boxes) {
    std::vector<std::array<std::uint32_t, 4>> out;
    for (const BoxRecord& r : boxes.records) out.push_back({r.depth, r.start, r.end, r.style});
    return out;
}

TEST(ParagraphGroups, Walk) {
    // Same background as style 1, but with a margin of 6 points on side 0, the top. Only the
    // margin can therefore explain a separate box.
    ParagraphStyle margin = with_background({1, 2, 3});
    margin.margins[0].points = 6;
    // These become style indices 1, 2 and 3 in the case table.
    const std::vector<ParagraphStyle> styles{with_background({1, 2, 3}), margin, with_background({9, 9, 9})};
    struct Case {
        const char* name;
        std::vector<BlockSpec> blocks;
        std::vector<std::array<std::uint32_t, 4>> boxes;
        std::uint32_t groups;
    };
    // Expected depths of 0x10000 carry bit 16 on a box at depth 0 that has another box inside it;
    // boxes without an inner one show their plain depth. In the case with another background, the
    // inner block over 2 to 5 gets its own box, while the style 0 block over 5 to 10 adds nothing
    // and the outer box still spans 0 to 10.
    const Case cases[] = {
        {"nested blocks of one background: one box", {{0, 0, 10, 1}, {1, 0, 5, 1}, {1, 5, 10, 1}}, {{0, 0, 10, 1}}, 1},
        {"adjacent siblings merge", {{0, 0, 5, 1}, {0, 5, 9, 1}}, {{0, 0, 9, 1}}, 1},
        {"a top margin starts a box inside one of the same background",
         {{0, 0, 10, 1}, {1, 0, 5, 2}},
         {{0x10000, 0, 10, 1}, {1, 0, 5, 2}},
         2},
        {"another background inside a box",
         {{0, 0, 10, 1}, {1, 2, 5, 3}, {1, 5, 10, 0}},
         {{0x10000, 0, 10, 1}, {1, 2, 5, 3}},
         2},
        {"empty and plain blocks are transparent", {{0, 0, 0, 1}, {0, 0, 4, 0}}, {}, 0},
        {"a block that always starts a box", {{0, 0, 4, 0, true}}, {{0, 0, 4, 0}}, 1},
    };
    for (const Case& c : cases) {
        const Builder b = with_blocks(styles, c.blocks);
        // One use record per interned style, the default included, so that a block's style index
        // can address it directly.
        std::vector<StyleUse> uses(b.paragraph_styles.size());
        const auto boxes = walk_blocks(b, uses);
        ASSERT_TRUE(boxes) << c.name;
        EXPECT_EQ(boxes_of(*boxes), c.boxes) << c.name;
        EXPECT_EQ(boxes->groups, c.groups) << c.name;
    }
    // The only block claims depth 1 with no block at depth 0 before it, so the walk must refuse it
    // rather than treat it as a root.
    const Builder wrong = with_blocks(styles, {{1, 0, 4, 1}});
    // Four entries: the default style and the three given ones.
    std::vector<StyleUse> uses(4);
    EXPECT_EQ(walk_blocks(wrong, uses).error(), doc::AssemblyStatus::REFUSED) << "a block at the wrong depth";
}

TEST(PageList, KeepsPagesWithTextInOrder) {
    // Fills just the fields these cases vary, leaving the rest of the record at its defaults.
    const auto page = [](std::uint32_t s, std::uint32_t e, std::uint8_t flags = 0) {
        PageRecord p;
        p.text_start = s;
        p.text_end = e;
        p.page_flags = flags;
        return p;
    };
    // The empty page starts at 5, the same offset as the page after it. That would break the rule
    // of growing starts if empty pages were checked, so acceptance shows they are dropped first.
    // Page flag 2 becomes 1 in the entry.
    const auto ok = page_records({page(0, 5), page(5, 5, 1), page(5, 9, 2)}, 9);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::vector<assembly::PageEntry>{{0, 0}, {5, 1}})) << "an empty page is left out unchecked";
    // A page background has no place in the format: the page is kept without it.
    const auto background = page_records({page(0, 4, 1), page(4, 9, 3)}, 9);
    ASSERT_TRUE(background);
    EXPECT_EQ(*background, (std::vector<assembly::PageEntry>{{0, 0}, {4, 1}}));
    struct Refusal {
        std::vector<PageRecord> pages;
        std::string_view reason;
    };
    // Each list is checked against a text of 9 bytes. A second start of 0 does not grow, and a
    // start of 9 is not below the length. The last case has 65,535 empty pages and still gets the
    // size refusal, so the count is tested before empty pages are dropped and before the no-text
    // answer.
    const Refusal refusals[] = {
        {{page(0, 0)}, "no text at all: the document would be empty"},
        {{page(0, 4), page(0, 5)}, "a page start that does not grow below the text length"},
        {{page(9, 10)}, "a page start that does not grow below the text length"},
        {{page(0, 4, 4)}, "a page flag other than 1 and 2"},
        {std::vector<PageRecord>(0xFFFF, page(0, 0)),
         "more than 65,534 pages: the document is too large for the format"},
    };
    for (const Refusal& r : refusals) {
        const auto got = page_records(r.pages, 9);
        // An assertion, because error() is read next and only a failed result has one.
        ASSERT_FALSE(got) << r.reason;
        EXPECT_EQ(got.error().reason(), r.reason);
    }
}

// Returns a builder whose page is still open. A caller has to run close_open_records before
// assembling, or the assembly refuses it.
Builder one_page(std::string_view text) {
    Builder b;
    b.document_charset = 106;
    // The name has to be entered before begin_page, which answers NAME_UNKNOWN for a name it
    // cannot find.
    add_name(b, ByteView(reinterpret_cast<const std::uint8_t*>("p"), 1), NameEntry{});
    begin_page(b, ByteView(reinterpret_cast<const std::uint8_t*>("p"), 1),
               ByteView(reinterpret_cast<const std::uint8_t*>("p"), 1), 106);
    // The text is put in after the page was opened on an empty buffer, so the page starts at
    // offset 0.
    b.text.assign(text.begin(), text.end());
    return b;
}

TEST(Assembly, BreakMarkersAndRefusals) {
    Builder b = one_page("ab\ncd\n");
    // Each record ends with its kind. Offsets 2 and 5 are the two newlines of the text; the middle
    // break, of kind 6, has to vanish from both marker lists.
    b.breaks = {{2, 0, 1}, {4, 0, 6}, {5, 0, 5}};
    const auto open = assemble_document(b, {});
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().reason(), "a page still open: the final flush was not run");
    // The refused attempt above left the builder usable: the same one assembles once its page is
    // closed.
    close_open_records(b);
    const auto a = assemble_document(b, {});
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->document.marker_offsets, (std::vector<std::uint32_t>{2, 5})) << "kind 6 gives no entry";
    EXPECT_EQ(a->document.marker_values, (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(a->document.pages, (std::vector<assembly::PageEntry>{{0, 0}}));

    // The variants copy the closed, accepted builder, so the single changed field is the reason
    // for the refusal.
    Builder twice = b;
    // Equal positions are refused too: marker offsets must grow strictly.
    twice.breaks = {{3, 0, 1}, {3, 0, 2}};
    const auto same = assemble_document(twice, {});
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().reason(), "entries of section 4 whose positions do not grow");

    Builder bad_run = b;
    // The run starts at offset 0 and names style 7, an index past the styles this builder holds.
    bad_run.paragraph_runs = {{0, 7}};
    EXPECT_EQ(assemble_document(bad_run, {}).error(), doc::AssemblyStatus::REFUSED);
}

TEST(Assembly, TableOptionWordRefusals) {
    Builder b = one_page("x\n");
    close_open_records(b);
    // Claims a table although none was built. The refusals must therefore come before any table is
    // read, and the success with skip_walk shows that nothing looks for it then.
    b.table_total = 1;
    // Designated initialisers leave the other options at their defaults, so each refusal can be
    // traced to one option.
    const std::pair<TableOptions, std::string_view> cases[] = {
        {{.unfold_full_page_tables = true}, "the table option UnfoldFullPageTables, which the engine does not support"},
        {{.use_maximum_bottom_reach = true},
         "the table option UseMaximumBottomReach, which the engine does not support"},
        {{.use_minimum_depth = true}, "the table option UseMinimumDepth, which the engine does not support"},
    };
    for (const auto& [tables, reason] : cases) {
        AssemblyOptions options;
        options.tables = tables;
        const auto a = assemble_document(b, options);
        ASSERT_FALSE(a) << reason;
        EXPECT_EQ(a.error().reason(), reason);
        // Without the table walk the layout options count for nothing.
        options.tables.skip_walk = true;
        EXPECT_TRUE(assemble_document(b, options)) << reason;
    }
}

}  // namespace
}  // namespace folivex::doc::cells
