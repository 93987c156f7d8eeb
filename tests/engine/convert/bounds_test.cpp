// Hostile pages through the driver, on trees held in memory, each at the
// smallest size that shows its bound: tables nested past the format's
// depth, a table longer than one class record describes, row groups past
// what one class entry holds, links followed out of the source's folder through a symbolic
// link, a page of links to missing files, and an image whose header asks for more pixels than a conversion decodes.
// Each conversion writes its document, keeps the page's text and names what it left out.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"

namespace folivex::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Converted {
    engine::EngineResult<ConversionResult> result =
        std::unexpected(engine::EngineError::internal("bounds_test", "not converted yet"));
    std::string text;  // the document's text, pages one after another

    bool warned(std::string_view what) const {
        if (!result) return false;
        for (const std::string& w : result->warnings)
            if (w.find(what) != std::string::npos) return true;
        return false;
    }
};

Converted convert(convert::files::MemoryFileSystem& fs, std::string_view source, std::uint32_t link_depth = 0,
                  std::uint32_t conversion_flags = 5) {
    DocumentSpec spec;
    spec.options.file_system = &fs;
    spec.sources = {std::string(source)};
    spec.name = "t";
    spec.max_link_depth = link_depth;
    set_conversion_word(spec.options, conversion_flags);
    bool plain = false;
    std::optional<std::string> failing;
    Converted run;
    run.result = convert_document(spec, plain, failing);
    if (!run.result) return run;
    auto doc = read::doc::open_document(run.result->database);
    EXPECT_TRUE(doc);
    if (!doc) return run;
    const auto& starts = read::page::page_starts(**doc);
    EXPECT_TRUE(starts);
    for (std::uint32_t p = 0; starts && p < starts->size(); ++p) EXPECT_TRUE(read::page::decode_page(**doc, p)) << p;
    std::vector<std::uint8_t> text;
    EXPECT_TRUE(read::page::page_text(**doc, 0, (*doc)->header().text_length, text));
    run.text.assign(text.begin(), text.end());
    return run;
}

std::string nested_tables(std::uint32_t depth) {
    std::string html = "<p>before</p>";
    for (std::uint32_t i = 0; i < depth; ++i) html += "<table><tr><td>";
    html += "deepest";
    for (std::uint32_t i = 0; i < depth; ++i) html += "</td></tr></table>";
    return html + "<p>after</p>";
}

TEST(Bounds, TablesPastTheFormatsDepthKeepTheirCellsAsParagraphs) {
    constexpr std::string_view LEFT_OUT = "the table layout of tables nested more than 256 deep";
    struct Case {
        const char* what;
        std::uint32_t depth;
        bool warned;
    } cases[] = {
        {"as deep as the format holds", 256, false},
        {"one deeper", 257, true},
        {"far deeper", 600, true},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", nested_tables(c.depth));
        const Converted run = convert(fs, "/t/a.htm");
        ASSERT_TRUE(run.result) << c.what << ": " << run.result.error().message();
        EXPECT_NE(run.text.find("before"), std::string::npos) << c.what;
        EXPECT_NE(run.text.find("deepest"), std::string::npos) << c.what;
        EXPECT_NE(run.text.find("after"), std::string::npos) << c.what;
        EXPECT_EQ(run.warned(LEFT_OUT), c.warned) << c.what;
    }
}

// One table of `rows` rows whose cells alternate two paddings (two cell
// formats, so two row classes in turn), each first cell naming its row in
// brackets; `second` is a further cell of each row.
std::string long_table(std::uint32_t rows, std::string_view second) {
    std::string html = "<p>before</p><table>";
    for (std::uint32_t i = 0; i < rows; ++i)
        html += fmt::format("<tr><td style=\"padding:{}px\">[{}]</td>{}</tr>", i % 2, i, second);
    return html + "</table><p>after</p>";
}

TEST(Bounds, ATableLongerThanAClassRecordIsLaidOutAsConsecutiveTables) {
    constexpr std::string_view SPLIT =
        "too long for one class record of the format is laid out as 2 consecutive tables";
    // One byte per row names its row class: 16,370 rows are the most one
    // table's record holds after its 14-byte head.
    struct Case {
        const char* what;
        std::uint32_t rows;
        std::string_view second;
        std::vector<std::uint32_t> table_rows;
    } cases[] = {
        {"as many rows as a record holds", 16370, "", {16370}},
        {"one row more", 16371, "", {16370, 1}},
        {"one row more, each row ending in an empty cell", 16371, "<td></td>", {16370, 1}},
        {"one row more, each row ending in a cell of text", 16371, "<td>x</td>", {16370, 1}},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", long_table(c.rows, c.second));
        const Converted run = convert(fs, "/t/a.htm");
        ASSERT_TRUE(run.result) << c.what << ": " << run.result.error().message();
        for (const std::string word : {"before", "after"})
            EXPECT_NE(run.text.find(word), std::string::npos) << c.what << ": " << word;
        std::string::size_type from = 0;
        for (std::uint32_t i = 0; i < c.rows; ++i) {
            from = run.text.find(fmt::format("[{}]", i), from);
            ASSERT_NE(from, std::string::npos) << c.what << ": row " << i;
        }
        EXPECT_EQ(run.warned(SPLIT), c.table_rows.size() > 1) << c.what;

        // The reader finds the tables one after the other, every cell in
        // place and nothing damaged.
        auto doc = read::doc::open_document(run.result->database);
        ASSERT_TRUE(doc) << c.what;
        const auto page = read::page::decode_page(**doc, 0);
        ASSERT_TRUE(page) << c.what;
        EXPECT_TRUE(page->anomalies.empty()) << c.what;
        std::vector<std::uint32_t> rows;
        std::uint32_t row = 0;
        for (const read::page::PageBlock& block : page->blocks) {
            if (!block.is_table()) continue;
            const read::cells::CellTable& t = block.table->table;
            EXPECT_TRUE(t.anomalies.empty()) << c.what;
            rows.push_back(t.rows);
            const std::size_t per_row = c.second.empty() ? 1 : 2;
            ASSERT_EQ(t.cells.size(), per_row * t.rows) << c.what;
            for (std::size_t k = 0; k < t.cells.size(); k += per_row, ++row) {
                const read::cells::TableCell& cell = t.cells[k];
                const std::string label = fmt::format("[{}]", row);
                EXPECT_EQ(run.text.compare(cell.start, label.size(), label), 0) << c.what << ": row " << row;
            }
        }
        EXPECT_EQ(rows, c.table_rows) << c.what;
    }
}

// A table of `rows` rows, each made by `row` from its number.
template <class Row>
std::string table_of(std::uint32_t rows, Row row) {
    std::string html = "<p>before</p><table>";
    for (std::uint32_t i = 0; i < rows; ++i) html += row(i);
    return html + "</table><p>after</p>";
}

// `count` cells of the words `prefix`0, `prefix`1, ...
std::string cells_of(std::string_view prefix, std::uint32_t count, std::uint32_t first = 0) {
    std::string html;
    for (std::uint32_t i = first; i < first + count; ++i) html += fmt::format("<td>{}{}", prefix, i);
    return html;
}

// The words of a text, or of a page's markup outside its tags (a tag
// separates words).
std::vector<std::string> words_of(std::string_view text, bool markup) {
    std::vector<std::string> words;
    std::string word;
    bool in_tag = false;
    for (const char ch : text) {
        const bool separator = ch == '<' || ch == '>' || in_tag || static_cast<unsigned char>(ch) <= ' ';
        if (markup && ch == '<') in_tag = true;
        if (markup && ch == '>') in_tag = false;
        if (separator) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += ch;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

TEST(Bounds, ARowGroupPastWhatOneClassEntryHoldsIsCutAndKeepsEveryCellsText) {
    constexpr std::string_view CUT = "where one row group would pass what the format holds (the cells keep their text)";
    constexpr std::string_view JOINED = "past what one row of the format holds join";
    const auto chained = [](std::uint32_t i) { return fmt::format("<tr><td rowspan=2>r{}<td>b", i); };
    struct Case {
        const char* what;
        std::string html;
        bool cut, joined;
        std::uint32_t cells;  // the cells the reader finds
    } cases[] = {
        // Each row's row span reaches into the next, so every row would join
        // one group: the groups end where their entry is full.
        {"1,000 rows chained by row spans fit one group", table_of(1000, chained), false, false, 2000},
        {"1,400 rows chained by row spans", table_of(1400, chained), true, false, 2800},
        {"70,000 rows chained by row spans", table_of(70000, chained), true, false, 140000},
        // The builder gives a row 65,534 columns; cells past them join the last.
        {"one row of 65,536 cells", "<table><tr>" + cells_of("w", 65536) + "</table>", false, true, 65534},
        // Spans and columns past 255 cost each cell 8 bytes of positions.
        {"two rows of 40,000 cells joined by a row span",
         "<table><tr><td rowspan=2>first" + cells_of("w", 39999) + "<tr>" + cells_of("x", 40000) + "</table>", true,
         true, 4094},
        {"one row of 3,000 cells, the first two columns wide",
         "<table><tr><td colspan=2>c0" + cells_of("c", 2999, 1) + "</table>", false, true, 2047},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", c.html);
        const Converted run = convert(fs, "/t/a.htm");
        ASSERT_TRUE(run.result) << c.what << ": " << run.result.error().message();
        EXPECT_EQ(run.warned(CUT), c.cut) << c.what;
        EXPECT_EQ(run.warned(JOINED), c.joined) << c.what;

        // Every cell's word, in the page's order, and nothing else.
        EXPECT_EQ(words_of(run.text, false), words_of(c.html, true)) << c.what;

        // The reader finds the whole table, nothing damaged.
        auto doc = read::doc::open_document(run.result->database);
        ASSERT_TRUE(doc) << c.what;
        const auto page = read::page::decode_page(**doc, 0);
        ASSERT_TRUE(page) << c.what;
        EXPECT_TRUE(page->anomalies.empty()) << c.what;
        std::size_t cells = 0;
        for (const read::page::PageBlock& block : page->blocks) {
            if (!block.is_table()) continue;
            EXPECT_TRUE(block.table->table.anomalies.empty()) << c.what;
            cells += block.table->table.cells.size();
        }
        EXPECT_EQ(cells, c.cells) << c.what;
    }
}

// Runs of `colours` different text colours, then of `fonts` different fonts
// (serif and monospace in turn, each in sizes from 1 point), each run named
// by its number in brackets.
std::string many_values(int colours, int fonts) {
    std::string html = "<p>first";
    for (int i = 0; i < colours; ++i)
        html += fmt::format("<span style=\"color:#{:02x}{:02x}40\">[c{}]</span>", i % 256, 1 + i / 256, i);
    for (int i = 0; i < fonts; ++i)
        html += fmt::format("<span style=\"font: {}pt {}\">[s{}]</span>", i / 2 + 1, i % 2 ? "serif" : "monospace", i);
    return html + "<p>last";
}

TEST(Bounds, StyleValuesPastWhatAKindHoldsTakeTheNearestKept) {
    struct Case {
        const char* what;
        int colours, fonts;
        std::vector<std::string> warnings;
    } cases[] = {
        // With the format of the plain text, 255 character formats.
        {"as many colours as a kind holds", 254, 0, {}},
        {"300 colours",
         300,
         0,
         {"different colours; 45 others are shown as the nearest one kept",
          "different character formats; 1 other is shown as the nearest one kept"}},
        // With the font of the plain text, 301 fonts.
        {"300 fonts", 0, 300, {"different fonts (family and size); 46 others are shown as the nearest one kept"}},
    };
    for (const Case& c : cases) {
        files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", many_values(c.colours, c.fonts));
        const Converted run = convert(fs, "/t/a.htm");
        ASSERT_TRUE(run.result) << c.what << ": " << run.result.error().message();
        for (const std::string word : {"first", "last"})
            EXPECT_NE(run.text.find(word), std::string::npos) << c.what << ": " << word;
        for (int i = 0; i < c.colours; ++i)
            EXPECT_NE(run.text.find(fmt::format("[c{}]", i)), std::string::npos) << c.what << ": " << i;
        for (int i = 0; i < c.fonts; ++i)
            EXPECT_NE(run.text.find(fmt::format("[s{}]", i)), std::string::npos) << c.what << ": " << i;
        const std::string warnings = fmt::format("{}", fmt::join(run.result->warnings, "|"));
        EXPECT_EQ(run.result->warnings.size(), c.warnings.size()) << c.what << ": " << warnings;
        for (const std::string& w : c.warnings) EXPECT_TRUE(run.warned(w)) << c.what << ": " << warnings;
    }
}

TEST(Bounds, AnImageMapKeepsTheAreasItsLinksCanNumber) {
    struct Case {
        const char* what;
        int areas;
        bool warned;
    } cases[] = {
        {"as many areas as a map numbers", 65536, false},
        {"two more", 65538, true},
    };
    for (const Case& c : cases) {
        std::string html = "<p>before<img src=\"i.bmp\" usemap=\"#m\"><map name=m>";
        for (int i = 0; i < c.areas; ++i) html += fmt::format("<area href=\"#a{}\" coords=\"0,0,1,1\">", i);
        html += "</map><p>after";
        files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", html);
        const Converted run = convert(fs, "/t/a.htm");
        ASSERT_TRUE(run.result) << c.what << ": " << run.result.error().message();
        EXPECT_NE(run.text.find("before"), std::string::npos) << c.what;
        EXPECT_NE(run.text.find("after"), std::string::npos) << c.what;
        EXPECT_EQ(run.warned("the areas of an image map past its first 65,536"), c.warned) << c.what;
    }
}

// A 24-bit BMP of one pixel, its colour from `n`.
Bytes one_pixel_bmp(std::uint32_t n) {
    Bytes b = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
    b.resize(54, 0);
    for (std::uint32_t v : {n & 0xFF, (n >> 8) & 0xFF, n >> 16, 0u}) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

TEST(Bounds, DifferentImagesPastWhatAConversionLoadsGiveTheirAltText) {
    struct Case {
        const char* what;
        std::uint32_t images;
        bool warned;
    } cases[] = {
        {"as many as a conversion loads", 16384, false},
        {"one more", 16385, true},
    };
    for (const Case& c : cases) {
        files::MemoryFileSystem fs;
        std::string html = "<p>before";
        for (std::uint32_t i = 0; i < c.images; ++i) {
            fs.add_file(fmt::format("/t/{}.bmp", i), one_pixel_bmp(i));
            html += fmt::format("<img src=\"{}.bmp\" alt=\"[{}]\">", i, i);
        }
        fs.add_file("/t/a.htm", html + "<img src=\"0.bmp\" alt=\"[again]\"><p>after");
        const Converted run = convert(fs, "/t/a.htm");
        ASSERT_TRUE(run.result) << c.what << ": " << run.result.error().message();
        EXPECT_NE(run.text.find("before"), std::string::npos) << c.what;
        EXPECT_NE(run.text.find("after"), std::string::npos) << c.what;
        EXPECT_EQ(run.text.find("[again]"), std::string::npos) << c.what << ": an image already loaded stays";
        EXPECT_EQ(run.text.find("[16383]"), std::string::npos) << c.what;
        EXPECT_EQ(run.text.find("[16384]") != std::string::npos, c.warned) << c.what;
        EXPECT_EQ(run.warned("an image past the 16,384 different images one conversion loads"), c.warned) << c.what;
    }
}

TEST(Bounds, FollowedPagesStayUnderTheSourcesFolderWhateverTheirLinks) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/doc/a.htm",
                "<p>source<a href=\"inside.txt\">1</a><a href=\"secret.txt\">2</a><a href=\"up/b.htm\">3</a>"
                "<a href=\"sub/c.htm\">4</a><img src=\"picture.bmp\" alt=\"a picture\">");
    fs.add_file("/doc/inside.txt", "inside text");
    fs.add_file("/doc/real/c.htm", "<p>linked folder text");
    fs.add_link("/doc/sub", "real");
    fs.add_file("/etc/secret", "secret text");
    fs.add_link("/doc/secret.txt", "/etc/secret");
    fs.add_link("/doc/up", "/other");
    fs.add_file("/other/b.htm", "<p>other folder text");
    struct Case {
        const char* what;
        std::uint32_t flags;
        bool secret, other;
    } cases[] = {
        {"anywhere (flags 5)", 5, true, true},
        {"under the source's folder (flags 7)", 7, false, false},
    };
    for (const Case& c : cases) {
        const Converted run = convert(fs, "/doc/a.htm", 1, c.flags);
        ASSERT_TRUE(run.result) << c.what;
        EXPECT_NE(run.text.find("source"), std::string::npos) << c.what;
        EXPECT_NE(run.text.find("inside text"), std::string::npos) << c.what;
        EXPECT_NE(run.text.find("linked folder text"), std::string::npos) << c.what << ": a link to a folder inside";
        EXPECT_EQ(run.text.find("secret text") != std::string::npos, c.secret) << c.what;
        EXPECT_EQ(run.text.find("other folder text") != std::string::npos, c.other) << c.what;
    }
}

TEST(Bounds, LinksToMissingPagesCostPerFolderNotPerLink) {
    std::string html = "<p>index";
    for (int i = 0; i < 200; ++i) {
        html += "<a href=\"gone/p" + std::to_string(i) + ".htm\">x</a>";
        html += "<a href=\"Here/q" + std::to_string(i) + ".htm\">y</a>";
        html += "<a href=\"same/r" + std::to_string(i) + ".htm\">z</a>";
    }
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", html);
    fs.add_file("/t/here/q7.htm", "<p>found in any letter case");
    fs.add_file("/t/same/s.htm", "<p>not linked");
    const Converted run = convert(fs, "/t/a.htm", 3);
    ASSERT_TRUE(run.result);
    EXPECT_NE(run.text.find("found in any letter case"), std::string::npos);
    // Each folder is asked about and listed a few times, whatever the
    // number of links into it.
    EXPECT_LE(fs.metadata_asked(), 20u);
    EXPECT_LE(fs.listings(), 5u);
    EXPECT_LE(fs.reads(), 5u);
}

TEST(Bounds, LinksToExistingFilesCostPerFolderNotPerLink) {
    // An index page: each of 100 files of two folders linked to 20 times, at
    // as many anchors, none of them converted (depth 0).
    std::string html = "<p>index";
    convert::files::MemoryFileSystem fs;
    for (int i = 0; i < 100; ++i) {
        const std::string file = (i % 2 == 0 ? "api/" : "Guide/") + std::to_string(i) + ".htm";
        fs.add_file("/t/" + file, "<p>page");
        for (int k = 0; k < 20; ++k) html += "<a href=\"" + file + "#s" + std::to_string(k) + "\">x</a>";
    }
    fs.add_file("/t/a.htm", html);
    const Converted run = convert(fs, "/t/a.htm");
    ASSERT_TRUE(run.result);
    EXPECT_NE(run.text.find("file:///t/Guide/99.htm#s19\n"), std::string::npos);
    // Each file is asked about at most once, and a folder no more once it
    // is listed (the page's and the two linked ones, once each), whatever
    // the number of links into it.
    EXPECT_LE(fs.metadata_asked(), 80u) << fs.metadata_asked();
    EXPECT_LE(fs.listings(), 3u) << fs.listings();
}

void chunk(Bytes& file, const char* type, const Bytes& data) {
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
}

// The header of a 16-bit RGBA PNG of side x side pixels, with the first
// row of its data only.
Bytes png_header_only(std::uint32_t side) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    for (const std::uint32_t v : {side, side})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
    chunk(file, "IHDR", ihdr);
    const Bytes row(1 + std::size_t{side} * 8, 0);
    uLongf size = compressBound(static_cast<uLong>(row.size()));
    Bytes z(size);
    compress(z.data(), &size, row.data(), static_cast<uLong>(row.size()));
    z.resize(size);
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    return file;
}

TEST(Bounds, AnImageAskingForMorePixelsThanTheBudgetIsRefusedBeforeDecoding) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", "<p>text<img src=\"big.png\" alt=\"big\">");
    // 12,000 x 12,000: under the 16,000-pixel side, past the default budget.
    fs.add_file("/t/big.png", png_header_only(12000));
    const Converted run = convert(fs, "/t/a.htm");
    ASSERT_TRUE(run.result);
    EXPECT_NE(run.text.find("text"), std::string::npos);
    EXPECT_TRUE(run.warned("left out: an image past the conversion's budget of 134217728 decoded pixels"))
        << (run.result->warnings.empty() ? "no warning" : run.result->warnings[0]);
}

}  // namespace
}  // namespace folivex::convert
