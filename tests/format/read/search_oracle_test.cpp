// `fxdump find` over documents of real texts must give the offsets that
// `grep -boF` gives over the same text (patterns that cannot overlap
// themselves, so grep's non-overlapping matches are all the matches), also
// for PalmDocs whose records it cannot decode one at a time as it scans.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/palmdb.hpp"

namespace fs = std::filesystem;
using namespace folivex;

namespace {

using testsupport::slurp;

// grep -bo prints "offset:match" lines; only the offsets are kept.
std::string offsets_only(const std::string& grep_out) {
    std::string out;
    std::size_t at = 0;
    while (at < grep_out.size()) {
        const std::size_t colon = grep_out.find(':', at), eol = grep_out.find('\n', at);
        out += grep_out.substr(at, colon - at) + "\n";
        at = eol == std::string::npos ? grep_out.size() : eol + 1;
    }
    return out;
}

}  // namespace

TEST(SearchOracle, FxdumpFindAgreesWithGrep) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    const fs::path licences = "/usr/share/common-licenses";
    if (!fs::is_directory(licences)) GTEST_SKIP() << "no texts to search";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-search-oracle-" + std::to_string(::getpid()));
    fs::create_directories(work);

    struct Query {
        const char* fxdump_options;
        const char* grep_options;
        const char* pattern;
    };
    const Query queries[] = {
        {"", "", "the"},
        {"", "", "License"},
        {"--ignore-case", "-i", "license"},
        {"--whole-word", "-w", "the"},
        {"--ignore-case --whole-word", "-i -w", "software"},
    };
    // All the licence texts as one document of several search units.
    std::string text;
    for (const auto& e : fs::directory_iterator(licences))
        if (e.is_regular_file() && !e.is_symlink()) text += slurp(e.path());
    ASSERT_GT(text.size(), 3u * 32768);
    const fs::path txt = work / "doc.txt";
    std::ofstream(txt, std::ios::binary) << text;
    // The same text as a PalmDoc (text in memory) and as an iSilo document
    // (coded text records).
    testsupport::PalmDocFile pd;
    pd.text = text;
    testsupport::ISiloBuilder isilo;
    isilo.text(testsupport::to_bytes(text));
    const std::pair<const char*, testsupport::ByteVec> documents[] = {{"palmdoc.pdb", pd.build()},
                                                                      {"isilo.pdb", isilo.build()}};
    for (const auto& [name, bytes] : documents) {
        const fs::path pdb = work / name;
        testsupport::write_file(pdb, bytes);
        for (const auto& q : queries) {
            SCOPED_TRACE(std::string(name) + " " + q.fxdump_options + " " + q.pattern);
            const std::string ours = "'" + fxdump.string() + "' find " + q.fxdump_options + " '" + q.pattern + "' '" +
                                     pdb.string() + "' > '" + (work / "ours").string() + "'";
            ASSERT_EQ(std::system(ours.c_str()), 0) << ours;
            const std::string grep = std::string("LC_ALL=C grep -boaF ") + q.grep_options + " -e '" + q.pattern +
                                     "' '" + txt.string() + "' > '" + (work / "grep").string() + "'";
            ASSERT_EQ(std::system(grep.c_str()), 0) << grep;
            const std::string want = offsets_only(slurp(work / "grep"));
            EXPECT_GT(want.size(), 20u);
            EXPECT_EQ(slurp(work / "ours"), want);
        }
    }
    fs::remove_all(work);
}

// fxdump find decodes a PalmDoc's records as it scans, on the layout every
// maker writes (full records). A PalmDoc laid out otherwise (a short record
// in the middle, which opening reads) is searched as the reader searches it,
// and a damaged one reports what opening reports.
TEST(SearchOracle, FxdumpFindOnPalmDocsLaidOutOtherwise) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    const fs::path licences = "/usr/share/common-licenses/GPL-3";
    if (!fs::is_regular_file(licences)) GTEST_SKIP() << "no text to search";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-search-layout-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string text = slurp(licences) + slurp(licences) + slurp(licences);
    ASSERT_GT(text.size(), 2u * 32768);

    // Records of 4096 bytes of text, but the sixth holds 4000.
    std::vector<std::size_t> sizes;
    for (std::size_t at = 0; at < text.size(); at += sizes.back())
        sizes.push_back(std::min<std::size_t>(sizes.size() == 5 ? 4000 : 4096, text.size() - at));
    const auto database = [&](bool damaged) {
        testsupport::PalmDb db;
        db.type = "TEXt";
        db.creator = "REAd";
        db.records.push_back(testsupport::palmdoc_record0(2, static_cast<std::uint32_t>(text.size()),
                                                          static_cast<std::uint16_t>(sizes.size()), 4096));
        std::size_t at = 0;
        for (const std::size_t n : sizes) {
            db.records.push_back(
                testsupport::palmdoc_compress(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + at, n)));
            at += n;
        }
        if (damaged) db.records[12] = {'a', 0x05};  // a literal run cut by the record's end
        return db.build();
    };
    const fs::path txt = work / "doc.txt";
    std::ofstream(txt, std::ios::binary) << text;
    testsupport::write_file(work / "short.pdb", database(false));
    testsupport::write_file(work / "damaged.pdb", database(true));

    const auto run = [&](const std::string& args) {
        const std::string command = "'" + fxdump.string() + "' find --threads 3 " + args + " > '" +
                                    (work / "out").string() + "' 2> '" + (work / "err").string() + "'";
        return std::system(command.c_str());
    };
    // " ": over 100 KB of lines, more than fxdump writes at once.
    for (const char* pattern : {"License", "the", " "}) {
        SCOPED_TRACE(pattern);
        ASSERT_EQ(run(std::string("'") + pattern + "' '" + (work / "short.pdb").string() + "'"), 0);
        const std::string grep = std::string("LC_ALL=C grep -boaF -e '") + pattern + "' '" + txt.string() + "' > '" +
                                 (work / "grep").string() + "'";
        ASSERT_EQ(std::system(grep.c_str()), 0) << grep;
        EXPECT_EQ(slurp(work / "out"), offsets_only(slurp(work / "grep")));
    }
    EXPECT_NE(run("License '" + (work / "damaged.pdb").string() + "'"), 0);
    EXPECT_EQ(slurp(work / "out"), "");
    EXPECT_EQ(slurp(work / "err"), "truncated file: PalmDoc literal run\n");
    fs::remove_all(work);
}

// A PalmDoc reads as UTF-8 when all of its text is well-formed UTF-8, and as
// windows-1252 otherwise, and `fxdump find` searches it as the reader does:
// beside `grep` in a UTF-8 locale for UTF-8 text (words cut by the borders of
// units and chunks), and beside `grep` over the text's bytes for texts that
// are UTF-8 but for one flaw: a continuation byte too many right after a
// unit's border, a character cut by the text's end, a windows-1252 word.
TEST(SearchOracle, FxdumpFindReadsAPalmDocInItsCharset) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-search-charset-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string words[] = {"écran",  "ÉCRAN",  "Écran", "été",  "Été",
                                 "москва", "Москва", "text",  "_été", "fenêtre"};
    std::string text = std::string(32767, 'x') + "été ";  // an "é" across the first unit's border
    for (std::uint32_t x = 5; text.size() < 5 * 32768;) {
        x = x * 1103515245 + 12345;
        text += words[(x >> 8) % std::size(words)] + ((x >> 20) % 7 == 0 ? ".\n" : " ");
    }
    // fxdump's search text (UTF-8) and grep's, in the text's own bytes.
    const auto run = [&](const std::string& file, const std::string& options, const std::string& ours_pattern,
                         const std::string& grep, const std::string& pattern) {
        testsupport::PalmDocFile pd;
        pd.text = file;
        testsupport::write_file(work / "doc.pdb", pd.build());
        std::ofstream(work / "doc.txt", std::ios::binary) << file;
        std::ofstream(work / "pattern", std::ios::binary) << pattern;
        const std::string ours = "'" + fxdump.string() + "' find --threads 3 " + options + " '" + ours_pattern + "' '" +
                                 (work / "doc.pdb").string() + "' > '" + (work / "ours").string() + "'";
        EXPECT_EQ(std::system(ours.c_str()), 0) << ours;
        const std::string theirs = grep + " -boaF -f '" + (work / "pattern").string() + "' '" +
                                   (work / "doc.txt").string() + "' > '" + (work / "grep").string() + "'";
        EXPECT_NE(std::system(theirs.c_str()), -1);
        return std::pair(slurp(work / "ours"), offsets_only(slurp(work / "grep")));
    };
    struct Utf8Case {
        const char* options;
        const char* grep;
        const char* pattern;
    };
    for (const Utf8Case& c :
         {Utf8Case{"--ignore-case", "LC_ALL=C.UTF-8 grep -i", "ÉCRAN"},
          Utf8Case{"--ignore-case", "LC_ALL=C.UTF-8 grep -i", "МОСКВА"},
          Utf8Case{"--whole-word", "LC_ALL=C.UTF-8 grep -w", "été"}, Utf8Case{"", "LC_ALL=C.UTF-8 grep", "é"}}) {
        SCOPED_TRACE(std::string(c.options) + " " + c.pattern);
        const auto [ours, grep] = run(text, c.options, c.pattern, c.grep, c.pattern);
        EXPECT_GT(grep.size(), 100u);
        EXPECT_EQ(ours, grep);
    }
    // Read as windows-1252, "écran" is E9 followed by "cran"; read as UTF-8,
    // it would be found hundreds of times.
    std::size_t ascii = 65535;
    while (static_cast<unsigned char>(text[ascii]) >= 0x80) --ascii;
    const std::string border =
        text.substr(0, ascii + 1) + std::string(65535 - ascii, 'x') + "\x80" + text.substr(ascii + 1);
    const std::string cut_end = text + "\xC3";
    const std::string latin1 = text.substr(0, ascii + 1) + std::string(65535 - ascii, 'x') +
                               "\xE9"
                               "cran " +
                               text.substr(ascii + 1);
    for (const auto& [name, file, want] :
         {std::tuple("continuation byte after a border", border, ""),
          std::tuple("character cut by the end", cut_end, ""), std::tuple("windows-1252 word", latin1, "65536\n")}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(latin1.substr(65536, 5),
                  "\xE9"
                  "cran");
        const auto [ours, grep] = run(file, "", "écran", "LC_ALL=C grep",
                                      "\xE9"
                                      "cran");
        EXPECT_EQ(ours, want);
        EXPECT_EQ(ours, grep);
    }
    fs::remove_all(work);
}
