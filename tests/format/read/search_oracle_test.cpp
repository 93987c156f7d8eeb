// `fxdump find` over documents of real texts must give the offsets that
// `grep -boF` gives over the same text (patterns that cannot overlap
// themselves, so grep's non-overlapping matches are all the matches).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
