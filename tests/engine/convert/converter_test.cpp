// The Converter built from the options, and its link-pattern lists.
#include "engine/convert/converter.hpp"

#include <gtest/gtest.h>

namespace folivex::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tab widths stop at 80 and the other value at 255. Cutting differs visibly from wrapping to eight
// bits, where 256 would become 0 and 1,000 would become 232; a width of 200 would fit in a byte
// and is still cut.
TEST(Converter, PlainTextSettingsAreCutNeverWrapped) {
    const struct {
        std::uint32_t tab, value;
        std::uint8_t tab_kept, value_kept;
    } rows[] = {{8, 10, 8, 10},
                {80, 255, 80, 255},
                {81, 256, 80, 255},
                {200, 1000, 80, 255},
                {0xFFFFFFFF, 0xFFFFFFFF, 80, 255}};
    for (const auto& r : rows) {
        ConversionOptions o;
        o.tab_width = r.tab;
        o.plain_text_value = r.value;
        // 0x99 has bits 0, 3, 4 and 7 set. The low bits give line feed mode 1 and bit 7 the sized
        // characters, while the bits for paragraphs and pre-formatted text, 5 and 6, are clear.
        set_plain_text_word(o, 0x99);
        Converter cv(o);
        EXPECT_EQ(cv.tab_width, r.tab_kept) << r.tab;
        EXPECT_EQ(cv.plain_text_value, r.value_kept) << r.value;
        EXPECT_EQ(cv.plain_text.line_feed_mode, 1);
        EXPECT_TRUE(cv.plain_text.sized_characters);
        EXPECT_FALSE(cv.plain_text.paragraphs);
        EXPECT_EQ(cv.page_charset, 0u);
    }
}

// The named options pack into the words the steps read; the defaults give
// the words every conversion has used.
TEST(ConversionOptions, PackIntoTheFormatsWords) {
    // The setter is a plain function pointer, so the lambdas in the table must not capture
    // anything.
    struct Case {
        const char* name;
        void (*set)(ConversionOptions&);
        std::uint32_t writer_set, writer_clear, table, plain_text, export_flags, conversion_flags;
    };
    // In each row the two writer words share no bit and together make 0xFF7: a bit is either set
    // or cleared, and bit 3 is left to neither. A new expectation has to change both words
    // together.
    const Case cases[] = {
        {"defaults", [](ConversionOptions&) {}, 0x866, 0x791, 0, 24, 8, 5},
        {"8-bit images, no dithering, no grey curve",
         [](ConversionOptions& o) {
             // The depth moves from 0x800 to 0x400, and dithering and grey curve take away 0x6
             // between them: 0x866 becomes 0x460.
             o.images.depth = ImageDepth::BITS_8;
             o.images.dithering = false;
             o.images.grey_curve = false;
         },
         0x460, 0xB97, 0, 24, 8, 5},
        {"1-bit images kept at their size, uncompressed",
         [](ConversionOptions& o) {
             // The depth moves from 0x800 to 0x80, and the other two switches remove 0x60, which
             // leaves 0x86.
             o.images.depth = ImageDepth::BITS_1;
             o.images.shrink_to_fit = false;
             o.images.compress = false;
         },
         0x86, 0xF71, 0, 24, 8, 5},
        {"text in paragraphs, pre-formatted and sized, line feeds before blanks",
         [](ConversionOptions& o) {
             // 0xE2 is the mode 2 in the low bits plus 0x20, 0x40 and 0x80 for the three switches
             // turned on. The default 24 is gone because its two bits, 8 and 16, are turned off
             // here.
             o.plain_text = {.line_feed_mode = 2,
                             .reserved_bit = false,
                             .normalise_line_ends = false,
                             .paragraphs = true,
                             .preformatted = true,
                             .sized_characters = true};
         },
         0x866, 0x791, 0, 0xE2, 8, 5},
        {"names exported, no unresolved-links page, pages kept under the sources' folders",
         [](ConversionOptions& o) {
             // Exporting names adds bit 0 to the export word, 8 to 9. The two crawl settings
             // together turn 5 into 3: 4 goes, 2 comes and 1 stays.
             o.export_names.export_names = true;
             o.crawl.unresolved_links_page = false;
             o.crawl.stay_under_source_folders = true;
         },
         0x866, 0x791, 0, 24, 9, 3},
        {"tables walked without cell sizes, unfolded",
         [](ConversionOptions& o) {
             // The two switches are the bits 8 and 16 of the first table word, 0x18 together.
             o.tables.no_cell_sizes = true;
             o.tables.unfold_full_page_tables = true;
         },
         0x866, 0x791, 0x18, 24, 8, 5},
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        c.set(o);
        const OptionWords w = pack_option_words(o);
        EXPECT_EQ(w.writer_set, c.writer_set) << c.name;
        EXPECT_EQ(w.writer_clear, c.writer_clear) << c.name;
        EXPECT_EQ(w.writer2[0], c.table) << c.name;
        EXPECT_EQ(w.plain_text, c.plain_text) << c.name;
        EXPECT_EQ(w.export_flags, c.export_flags) << c.name;
        EXPECT_EQ(w.conversion_flags, c.conversion_flags) << c.name;
    }
}

// Words given as such (fxconv's flags) keep every bit, named or not: two
// depths, the lossy level, bit 3 of the conversion word.
TEST(ConversionOptions, WordsGivenAsSuchKeepTheirMeaning) {
    struct Case {
        std::uint32_t set, clear, table, export_flags, conversion_flags;
        std::uint8_t plain_text;
    };
    const Case cases[] = {
        {0x866, 0x791, 0, 8, 5, 24},
        {0xC66, 0x191, 0x21, 0x19, 0xF, 0xFF},
        {0x1866, 0, 0x1F, 0, 0, 0},
        {0, 0xFFFFFFFF, 0, 8, 0x10, 0x08},
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        set_writer_words(o, c.set, c.clear);
        // The values 7, 8 and 9 differ so that a table word dropped or put in another's place is
        // noticed.
        set_table_words(o, {c.table, 7, 8, 9});
        set_plain_text_word(o, c.plain_text);
        set_export_word(o, c.export_flags);
        set_conversion_word(o, c.conversion_flags);
        const OptionWords w = pack_option_words(o);
        // Compares the effect rather than the raw pair: a bit both set and cleared counts as
        // cleared, so the last row comes to 0 whatever its set word. The other words must return
        // exactly as given.
        EXPECT_EQ(w.writer_set & ~w.writer_clear, c.set & ~c.clear) << std::hex << c.set;
        EXPECT_EQ(w.writer2, (std::array<std::uint32_t, 4>{c.table, 7, 8, 9}));
        EXPECT_EQ(w.plain_text, c.plain_text);
        EXPECT_EQ(w.export_flags, c.export_flags);
        EXPECT_EQ(w.conversion_flags, c.conversion_flags);
    }
}

TEST(Converter, LinkPatternLists) {
    doc::builder::Builder b;
    const Bytes a{'a'}, c{'c'};
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_ADD_EXCLUDE, a), 0);
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_ADD_KEEP, a), 0);
    // Slots other than the four add and clear ones are refused with -1. They are offered c while
    // the lists hold a, so a refused call that stored its pattern anyway would show in the two
    // checks that follow.
    for (std::uint32_t other : {0u, 0x502002Eu, 0x5020031u, 0x5020039u, 0x502003Cu}) {
        EXPECT_EQ(Converter::set_link_pattern_list(b, other, c), -1);
    }
    EXPECT_EQ(b.exclude_patterns, std::vector<Bytes>{a});
    EXPECT_EQ(b.keep_patterns, std::vector<Bytes>{a});
    // Clearing ignores its pattern; adding after it keeps only the new one.
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_CLEAR_EXCLUDE, c), 0);
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_ADD_EXCLUDE, c), 0);
    EXPECT_EQ(b.exclude_patterns, std::vector<Bytes>{c});
    // Clearing one list leaves the other alone: the keep list still held its pattern until this
    // call.
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_CLEAR_KEEP, c), 0);
    EXPECT_TRUE(b.keep_patterns.empty());
}

// The converter supplies the regex matcher that its builder calls for patterns starting with RE::,
// so the filter is tried through a whole Converter and not a bare builder.
TEST(Converter, RegexLinkPatternsGoThroughTheMatcher) {
    Converter cv{ConversionOptions{}};
    const std::string pattern = "RE::a.*z";
    cv.builder.exclude_patterns.emplace_back(pattern.begin(), pattern.end());
    // The expression is found inside the first address, at abz, without having to cover it from
    // end to end. The second address contains no a, so it cannot match.
    const std::string hit = "file:////tmp/abz.htm", miss = "file:////tmp/q.htm";
    using doc::builder::LinkFilter;
    EXPECT_EQ(doc::builder::filter_link(cv.builder, Bytes(hit.begin(), hit.end())), LinkFilter::EXCLUDE);
    EXPECT_EQ(doc::builder::filter_link(cv.builder, Bytes(miss.begin(), miss.end())), LinkFilter::FOLLOW);

    // The matcher's own answers: a pattern it cannot compile matches
    // nothing; one beyond its subset fails.
    using doc::builder::PatternMatch;
    const auto match = [&](std::string_view p) {
        return cv.builder.regex->match({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()}, 1, Bytes{'a', 'b'});
    };
    EXPECT_EQ(match("a"), PatternMatch::MATCH);
    EXPECT_EQ(match("c"), PatternMatch::NO_MATCH);
    // A star with nothing before it to repeat is reported as an ordinary answer, whereas the group
    // below comes back as an error status, so a caller has to tell the two apart.
    EXPECT_EQ(match("*a"), PatternMatch::NOT_COMPILED);
    EXPECT_EQ(match("(a)").error(), doc::Status::PATTERN_OUTSIDE_SUBSET);
}

}  // namespace
}  // namespace folivex::convert
