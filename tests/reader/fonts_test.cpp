// Font discovery and the face registry: file validation, VDMX, the search
// over injected folders and the machine's own, the set-up's log, and line
// metrics.
#include "reader/layout/fonts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/bytes.hpp"
#include "platform/base/log.hpp"

namespace folivex::reader::layout {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The tag needs four characters, blanks included as in "CFF ", since sfnt() copies exactly four
// bytes of it.
struct Table {
    std::string tag;
    Bytes data;
};

// A font file of the given tables (no glyphs: validation and metrics read
// only the directory and a few fields).
Bytes sfnt(const std::vector<Table>& tables, std::uint32_t version = 0x00010000) {
    // put32 and put16 with two arguments append to the buffer; with three they overwrite at the
    // position given. The header and directory depend on this difference.
    Bytes b;
    bytes::put32(b, version);
    bytes::put16(b, static_cast<std::uint32_t>(tables.size()));
    // Table data starts after the 12-byte header and one 16-byte record per table: the seven
    // tables of test_font() put the first at 12 + 112 = 124.
    std::size_t data_at = 12 + 16 * tables.size();
    // This zero-fills the last six header bytes and all the records, so the loop can write into
    // records by position while it appends data behind them. The checksum at rec + 4 stays zero.
    b.resize(data_at);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::size_t rec = 12 + 16 * i;
        for (int k = 0; k < 4; ++k) b[rec + k] = static_cast<std::uint8_t>(tables[i].tag[k]);
        bytes::put32(b, rec + 8, static_cast<std::uint32_t>(data_at));
        bytes::put32(b, rec + 12, static_cast<std::uint32_t>(tables[i].data.size()));
        b.insert(b.end(), tables[i].data.begin(), tables[i].data.end());
        // The next table begins right where this one ended, with no padding to a multiple of four,
        // so the recorded offsets stay exact for data of any length.
        data_at = b.size();
    }
    return b;
}

// Units per em sit at byte 18 of the 54-byte table; every other field stays zero.
Table head(std::uint16_t upem) {
    Bytes d(54);
    bytes::put16(d, 18, upem);
    return {"head", d};
}
// Ascender, descender and line gap are signed 16-bit fields at 4, 6 and 8. The cast keeps the bit
// pattern, so −500 is stored as 0xFE0C.
Table hhea(std::int16_t asc, std::int16_t desc, std::int16_t gap) {
    Bytes d(36);
    bytes::put16(d, 4, static_cast<std::uint16_t>(asc));
    bytes::put16(d, 6, static_cast<std::uint16_t>(desc));
    bytes::put16(d, 8, static_cast<std::uint16_t>(gap));
    return {"hhea", d};
}
// The Windows ascent and descent are at 74 and 76. Both are unsigned, the descent counting
// downwards: 500 here matches an hhea descender of −500.
Table os2(std::uint16_t win_asc, std::uint16_t win_desc) {
    Bytes d(96);
    bytes::put16(d, 74, win_asc);
    bytes::put16(d, 76, win_desc);
    return {"OS/2", d};
}
// Four zero bytes stand in for a table that only has to be present in the directory; nothing in
// these tests reads its contents.
Table blob(const char* tag) { return {tag, Bytes(4)}; }

// A VDMX table: ratios (x, y start, y end), all pointing at one group of records.
Bytes vdmx(const std::vector<std::array<std::uint8_t, 3>>& ratios, const std::vector<VdmxRecord>& recs) {
    Bytes d;
    bytes::put16(d, 1);
    bytes::put16(d, 1);
    bytes::put16(d, static_cast<std::uint32_t>(ratios.size()));
    for (std::size_t i = 0; i < ratios.size(); ++i) {
        // Each pass adds one four-byte ratio: a character set byte, the x ratio, then the start
        // and end of the y range.
        d.resize(6 + 4 * i + 4);
        d[6 + 4 * i] = 1;
        d[6 + 4 * i + 1] = ratios[i][0];
        d[6 + 4 * i + 2] = ratios[i][1];
        d[6 + 4 * i + 3] = ratios[i][2];
    }
    // The group follows the 6-byte header, four bytes per ratio and two bytes per offset: it is at
    // 12 for one ratio and at 18 for two. Every offset written below names this same place.
    const std::size_t group = 6 + 6 * ratios.size();
    for (std::size_t i = 0; i < ratios.size(); ++i) bytes::put16(d, static_cast<std::uint32_t>(group));
    bytes::put16(d, static_cast<std::uint32_t>(recs.size()));
    // The record count takes two of the group's four header bytes. The resize adds the other two,
    // the first and last size, as zeros; without it the records would start two bytes early.
    d.resize(group + 4);
    for (const auto& r : recs) {
        bytes::put16(d, r.pixel_height);
        bytes::put16(d, static_cast<std::uint16_t>(r.y_max));
        bytes::put16(d, static_cast<std::uint16_t>(r.y_min));
    }
    return d;
}

// hhea 1900/−500/200 against Windows 1800 + 500: 300 units of external leading.
Bytes test_font(std::optional<Bytes> vdmx_table = std::nullopt) {
    std::vector<Table> t = {blob("cmap"), head(2000),   hhea(1900, -500, 200), blob("hmtx"),
                            blob("maxp"), blob("glyf"), os2(1800, 500)};
    // Without the argument the font has no VDMX table at all, which must give an empty record list
    // and not absent metrics.
    if (vdmx_table) t.push_back({"VDMX", *vdmx_table});
    return sfnt(t);
}

TEST(FontFiles, Validation) {
    const Bytes good = test_font();
    Bytes collection;
    bytes::put32(collection, 0x74746366);  // "ttcf"
    bytes::put32(collection, 0x00010000);
    bytes::put32(collection, 1);
    // The only font offset: 12 bytes of collection header plus this 4-byte entry put the font at
    // 16.
    bytes::put32(collection, 16);
    collection.insert(collection.end(), good.begin(), good.end());
    Bytes bad_offset = collection;
    // Byte 12 holds that offset; the file's size is the first position past its end.
    bytes::put32(bad_offset, 12, static_cast<std::uint32_t>(bad_offset.size()));
    Bytes past_end = good;
    // The first directory record starts at 12 and its length field lies 12 bytes into it.
    bytes::put32(past_end, 12 + 12, 1000000);  // the first table's length
    struct Case {
        const char* name;
        Bytes file;
        bool valid;
    };
    const Case cases[] = {
        {"font", good, true},
        {"collection", collection, true},
        {"OpenType with CFF and no glyf",
         sfnt({blob("cmap"), head(1000), hhea(1, 1, 1), blob("hmtx"), blob("maxp"), blob("CFF "), os2(1, 1)},
              0x4F54544F),
         true},
        {"three bytes", Bytes{0, 1, 0}, false},
        {"collection offset past the end", bad_offset, false},
        {"no hmtx", sfnt({blob("cmap"), head(1000), hhea(1, 1, 1), blob("maxp"), blob("glyf")}), false},
        {"no outlines", sfnt({blob("cmap"), head(1000), hhea(1, 1, 1), blob("hmtx"), blob("maxp")}), false},
        {"table past the end", past_end, false},
        {"unknown version", sfnt({blob("cmap")}, 0x12345678), false},
        {"no tables", sfnt({}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_font(c.file).has_value(), c.valid) << c.name;
    // The value returned is where the font starts within the file, not just a yes or no.
    EXPECT_EQ(validate_font(collection), std::optional<std::uint64_t>(16));
}

TEST(FontFiles, FaceMetricsAndVdmx) {
    const FaceMetrics plain = face_file_metrics(test_font());
    // An absent list means the face has no usable metrics; an empty one means it has metrics but
    // no VDMX records. line_metrics() treats the two differently, so both are checked.
    ASSERT_TRUE(plain.records.has_value());
    EXPECT_TRUE(plain.records->empty());
    EXPECT_EQ(plain.units_per_em, 2000);
    EXPECT_EQ(plain.win_ascent, 1800);
    EXPECT_EQ(plain.win_descent, 500);
    // The Windows height is 1800 + 500 = 2300 and the hhea height 1900 + 500 = 2400, so the
    // leading is 200 − (2300 − 2400) = 300.
    EXPECT_EQ(plain.external_leading, 300u);

    struct Case {
        const char* name;
        std::vector<std::array<std::uint8_t, 3>> ratios;
        std::vector<VdmxRecord> recs;
        std::optional<std::vector<VdmxRecord>> parsed;
    };
    // The middle record has equal y_max and y_min, so it has no height and must be dropped.
    const std::vector<VdmxRecord> recs = {{13, 12, -3}, {14, 5, 5}, {15, 14, -4}};
    const Case cases[] = {
        {"square ratio, flat records dropped", {{1, 1, 1}}, recs, std::vector<VdmxRecord>{{13, 12, -3}, {15, 14, -4}}},
        {"only 2:1", {{2, 1, 1}}, recs, std::nullopt},
        {"x ratio 0 whatever its range", {{2, 1, 1}, {0, 9, 9}}, {{20, 1, 0}}, std::vector<VdmxRecord>{{20, 1, 0}}},
    };
    for (const auto& c : cases) {
        const Bytes table = vdmx(c.ratios, c.recs);
        EXPECT_EQ(parse_vdmx(table), c.parsed) << c.name;
        // A VDMX table without a fitting ratio does not spoil the face: its metrics are still
        // there, with an empty list.
        EXPECT_EQ(*face_file_metrics(test_font(table)).records, c.parsed.value_or(std::vector<VdmxRecord>{})) << c.name;
    }
    // A record cut by the end of the table ends the list.
    Bytes cut = vdmx({{0, 0, 0}}, recs);
    // One byte less cuts the 15-pixel record. The flat 14-pixel one is dropped as before, so only
    // the 13-pixel record is left.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(parse_vdmx(cut)->size(), 1u);
    // Five bytes are too few even for the 6-byte header.
    EXPECT_EQ(parse_vdmx(Bytes{0, 1, 0, 1, 0}), std::nullopt);

    // No OS/2: registered, but without metrics.
    const Bytes no_os2 = sfnt({blob("cmap"), head(1000), hhea(1, 1, 1), blob("hmtx"), blob("maxp"), blob("glyf")});
    // A valid file is therefore no promise of metrics: callers have to check the records before
    // they use the other fields.
    ASSERT_TRUE(validate_font(no_os2));
    EXPECT_FALSE(face_file_metrics(no_os2).records.has_value());
}

// A slash is added only where the folder lacks one, and an absolute file name replaces the folder
// altogether.
TEST(FontFiles, FontPath) {
    EXPECT_EQ(font_path("/a/b", "c.ttf"), "/a/b/c.ttf");
    EXPECT_EQ(font_path("/a/b/", "c.ttf"), "/a/b/c.ttf");
    EXPECT_EQ(font_path("/a/b", "/x/c.ttf"), "/x/c.ttf");
}

TEST(LineMetricsTest, Table) {
    FaceMetrics vd;
    // The list must be set for the entry to count as present; the `{}` entries below leave it
    // absent and get the fallback metrics.
    vd.records = std::vector<VdmxRecord>{{13, 12, -3}};
    vd.units_per_em = 2048;
    vd.win_ascent = 1901;
    vd.win_descent = 483;
    vd.external_leading = 100;
    struct Case {
        const char* name;
        FaceMetrics entry;
        std::uint32_t px;
        LineMetrics want;
    };
    // The wanted values are height, ascent and external leading. At 13 the record gives 12 − (−3)
    // = 15. At 14 there is none: 14 × 1901 / 2048 rounds to 13 and 14 × 483 / 2048 to 3, together
    // 16. The leading at 14 is (2 × 14 × 100 + 2048) div 4096 = 1.
    const Case cases[] = {
        {"absent face at 16", {}, 16, {19, 16, 0}},
        {"absent face at 1", {}, 1, {1, 1, 0}},
        {"VDMX record of the size", vd, 13, {15, 12, 1}},
        {"no record: Windows metrics, halves up", vd, 14, {16, 13, 1}},
        {"DejaVu-like at 16", vd, 16, {19, 15, 1}},
        {"huge sizes saturate", {}, 0xFFFFFFFFu, {INT32_MAX, INT32_MAX, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(line_metrics(c.entry, c.px), c.want) << c.name;
    // Negative sizes become 0, fractions are cut off and 5e9, beyond 32 bits, saturates. A bare
    // cast of such out-of-range floats would be undefined behaviour.
    EXPECT_EQ(pixel_size_u32(-3.5f), 0u);
    EXPECT_EQ(pixel_size_u32(16.9f), 16u);
    EXPECT_EQ(pixel_size_u32(5e9f), 0xFFFFFFFFu);
}

// The value counts only as the whole word "off", in any case, with blanks around it trimmed,
// Unicode ones included. Anything else, invalid UTF-8 too, falls through to the platform's reason.
TEST(Cleartype, Reason) {
    const std::pair<const char*, const char*> cases[] = {
        {"OFF", "FOLIVEX_CLEARTYPE=off"},
        {"  off\t", "FOLIVEX_CLEARTYPE=off"},
        {"\u2003Off\u3000", "FOLIVEX_CLEARTYPE=off"},
        {"of", "not Windows"},
        {"offf", "not Windows"},
        {"o f f", "not Windows"},
        {"\xff"
         "off",
         "not Windows"},
    };
    for (auto [value, reason] : cases) {
        setenv("FOLIVEX_CLEARTYPE", value, 1);
        EXPECT_EQ(cleartype_reason(), reason) << value;
    }
    // Clears the variable for the tests that follow in this process, and covers the case where it
    // is not set.
    unsetenv("FOLIVEX_CLEARTYPE");
    EXPECT_EQ(cleartype_reason(), "not Windows");
}

// Injected folders under a fresh temporary folder, and the log lines that
// a call appends.
class FontSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/folivex-fonts-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* d : {"core", "a", "b"}) fs::create_directory(root / d);
        folders.core = (root / "core").string();
        folders.others = {(root / "a").string(), (root / "b").string()};
        // The log path is set once per process: a file of this process in
        // the build folder, read from where it ended before the test.
        logfile::set_log_path(std::string(FOLIVEX_BINARY_DIR) + "/fonts_test_" + std::to_string(getpid()) + ".log");
        // With no log file yet, file_size reports an error and returns the largest value of its
        // type; log_lines() would seek there, so the start is set to 0 instead.
        std::error_code ec;
        log_start = fs::file_size(*logfile::log_path(), ec);
        if (ec) log_start = 0;
    }
    void TearDown() override {
        fs::remove_all(root);
        // Removing a file that does not exist is no error, so a test that logged nothing passes
        // here too.
        fs::remove(*logfile::log_path());
    }
    // The target is relative to the test's root, and copy_file fails if it already exists.
    void copy(const char* from, const fs::path& to) { fs::copy_file(from, root / to); }
    // Returns the lines written since SetUp, each without its prefix up to the first "] ", so that
    // they compare equal from run to run. A log file that was never created gives an empty list.
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::ifstream in(*logfile::log_path());
        in.seekg(static_cast<std::streamoff>(log_start));
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }
    fs::path root;
    FontFolders folders;
    std::uintmax_t log_start = 0;
};

const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST_F(FontSearch, NothingFound) {
    const auto defaults = platform::text::FontDefinitions::defaults();
    platform::text::FreeTypeFonts fonts;
    const FontSetup setup = install_fonts(fonts, folders);
    // The 16 faces are indexed slot × 4 + face, with faces in the order regular, bold, italic,
    // bold italic.
    EXPECT_EQ(setup.found, (std::array<bool, 16>{}));
    EXPECT_EQ(setup.slot_names, (std::array<std::string, 4>{"Verdana", "Times New Roman", "Verdana", "Courier New"}));
    // A second search, which installs nothing and must not log either: the three lines counted
    // below all come from install_fonts().
    const SystemFonts s = find_system_fonts(folders);
    // Faces 12 to 15 belong to the mono slot and fall back to the monospace family, the other
    // twelve to the proportional one.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_FALSE(s.metrics[i].records.has_value());
        EXPECT_FALSE(FontRegistry::instance().entry(static_cast<FaceSlot>(i)).records.has_value());
        EXPECT_EQ(s.definitions.families.at(std::string(FACE_FAMILY_NAMES[i])),
                  defaults.families.at(i >= 12 ? "monospace" : "proportional"));
    }
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "fonts: Verdana, Times New Roman, Verdana, Courier New");
    EXPECT_EQ(lines[2],
              "fonts: missing folivex-default, folivex-default-bold, folivex-default-italic, "
              "folivex-default-bold-italic, folivex-serif, folivex-serif-bold, folivex-serif-italic, "
              "folivex-serif-bold-italic, folivex-sans, folivex-sans-bold, folivex-sans-italic, "
              "folivex-sans-bold-italic, folivex-mono, folivex-mono-bold, folivex-mono-italic, "
              "folivex-mono-bold-italic (fallback: the slot's regular face or the text layer's, bold and italic "
              "simulated)");
}

TEST_F(FontSearch, OneStandInFileServesTwoSlots) {
    if (!fs::exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " is missing: install fonts-dejavu-core";
    copy(DEJAVU, "b/DejaVuSans.ttf");
    const SystemFonts s = find_system_fonts(folders);
    const std::string name = "system:" + (root / "b/DejaVuSans.ttf").string();
    for (std::uint8_t slot : {0, 2}) {
        EXPECT_TRUE(s.setup.found[slot * 4]);
        for (int face = 0; face < 4; ++face) {
            const auto& list = s.definitions.families.at(std::string(FACE_FAMILY_NAMES[slot * 4 + face]));
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.front(), name);
            // Bold and italic have no file of their own and share the regular face's file and
            // metrics, though `found` stays false for them, as checked below.
            EXPECT_EQ(s.metrics[slot * 4 + face], s.metrics[slot * 4]);
        }
        EXPECT_FALSE(s.setup.found[slot * 4 + 1]);
    }
    EXPECT_EQ(s.metrics[0].win_ascent, 1901);
    EXPECT_FALSE(s.metrics[4].records.has_value());
    // Read once though it serves two slots.
    EXPECT_EQ(s.definitions.font_data.count(name), 1u);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(FontSearch, CandidateOrderAndBrokenFiles) {
    if (!fs::exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " is missing: install fonts-dejavu-core";
    // Verdana.ttf in the core folder wins over verdana.ttf there and over the others.
    copy(DEJAVU, "core/verdana.ttf");
    copy(DEJAVU, "a/Verdana.ttf");
    // Needs a file system that tells case apart; elsewhere this copy would fail on the existing
    // core/verdana.ttf.
    copy(DEJAVU, "core/Verdana.ttf");
    {
        const auto s = find_system_fonts(folders);
        EXPECT_EQ(s.definitions.families.at("folivex-default").front(),
                  "system:" + (root / "core/Verdana.ttf").string());
    }
    // A broken file is skipped with a message, an unreadable one silently.
    fs::remove(root / "core/Verdana.ttf");
    // The temporary stream closes at the end of the statement, so the three bytes are on disk
    // before the search reads them.
    std::ofstream(root / "core/Verdana.ttf") << "abc";
    fs::remove(root / "core/verdana.ttf");
    // A folder under the candidate's name exists but cannot be read as a file, which is the silent
    // case.
    fs::create_directory(root / "core/verdana.ttf");
    {
        const auto s = find_system_fonts(folders);
        EXPECT_EQ(s.definitions.families.at("folivex-sans").front(), "system:" + (root / "a/Verdana.ttf").string());
    }
    // Two slots look for this file, yet the message appears once.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"fonts: " + (root / "core/Verdana.ttf").string() +
                                                    " is not a valid TrueType/OpenType file, skipped"});
}

TEST_F(FontSearch, VdmxFromAHandMadeFile) {
    std::ofstream out(root / "a/cour.ttf", std::ios::binary);
    const Bytes file = test_font(vdmx({{1, 1, 1}}, {{13, 12, -3}}));
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The stream must be closed before the search, or part of the font could still be in its
    // buffer.
    out.close();
    platform::text::FreeTypeFonts fonts;
    install_fonts(fonts, folders);
    // Monospace: the VDMX record at 13 pixels, Windows metrics elsewhere;
    // gap (2 × 13 × 300 + 2000) div 4000 = 2.
    EXPECT_EQ(face_metrics(3, false, false, 13), (LineMetrics{15, 12, 2}));
    // Bold italic uses the regular file's metrics. At 14 the ascent is 12.6, rounded to 13, and
    // the descent 3.5, rounded up to 4: 17 in all.
    EXPECT_EQ(face_metrics(3, true, true, 14), (LineMetrics{17, 13, 2}));
    // Slot 0 found no file, so it gives the absent face's metrics.
    EXPECT_EQ(face_metrics(0, false, false, 16), (LineMetrics{19, 16, 0}));
}

TEST(FontSearchOnThisMachine, AllSixteenFacesAndStableResults) {
    if (!fs::exists(DEJAVU) || !fs::exists("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"))
        GTEST_SKIP() << "DejaVu or Liberation fonts missing: install fonts-dejavu-core and fonts-liberation2";
    platform::text::FreeTypeFonts fonts;
    // Empty folders make the search use the machine's own.
    const FontSetup a = install_fonts(fonts, {});
    EXPECT_EQ(a.found, (std::array<bool, 16>{true, true, true, true, true, true, true, true, true, true, true, true,
                                             true, true, true, true}));
    std::array<FaceMetrics, 16> first;
    // Copies what install_fonts() put in the registry, to compare with a fresh search that does
    // not go through it.
    for (FaceSlot i = 0; i < 16; ++i) first[i] = FontRegistry::instance().entry(i);
    const SystemFonts again = find_system_fonts({});
    EXPECT_EQ(again.setup, a);
    EXPECT_EQ(again.metrics, first);
    EXPECT_EQ(again.definitions, find_system_fonts({}).definitions);
    // DejaVu Sans: Windows 1901 + 483 at 2048 units, no external leading.
    EXPECT_EQ(face_metrics(0, false, false, 16), (LineMetrics{19, 15, 0}));
    // The faces are usable by the text layer from its next frame on.
    EXPECT_TRUE(fonts.begin_frame());
    const auto f = fonts.font("folivex-serif-italic", 16);
    EXPECT_GT(fonts.glyph(f, U'é').advance, 3.0f);
}

}  // namespace
}  // namespace folivex::reader::layout
