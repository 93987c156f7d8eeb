// PalmDoc files made by txt2pdbdoc (stored and compressed) must read back as
// the exact text it was given, through the library and through fxdump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "format/charset/mbcs.hpp"
#include "format/read/open_document.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace folivex;

namespace {

using testsupport::slurp;

// The shell's own lookup decides: system() gives 0 only when `command -v` finds the tool on the
// PATH. Both tests call this first and skip when it fails.
bool have_tool() { return std::system("command -v txt2pdbdoc >/dev/null 2>&1") == 0; }

// Texts: the system's licence texts plus generated ones long enough for
// several pages and many records.
std::vector<fs::path> texts(const fs::path& work) {
    std::vector<fs::path> out;
    const fs::path licences = "/usr/share/common-licenses";
    // Where the directory is missing, the two generated texts are still tested. Symbolic links are
    // passed over, so a licence reached through a link is not added a second time.
    if (fs::is_directory(licences))
        for (const auto& e : fs::directory_iterator(licences))
            if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path());
    // A fixed seed with plain `%`, not a library distribution, gives the same text on every run
    // and with every standard library.
    std::mt19937 rng(11);
    std::string big;
    // The bytes 0xE9, 0x93 and 0x94 are Windows-1252 characters beyond ASCII and do not form UTF-8
    // where they stand here.
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "caf\xE9", "\x93quoted\x94", "x"};
    while (big.size() < 300000) {
        // 0 to 13 words to a line, so empty lines occur too.
        const int n = static_cast<int>(rng() % 14);
        for (int i = 0; i < n; ++i) big += std::string(words[rng() % std::size(words)]) + " ";
        big += "\n";
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(work / "generated.txt", std::ios::binary) << big;
    out.push_back(work / "generated.txt");
    // Several MiB, so that opening decodes on several threads.
    std::string large;
    while (large.size() < (5u << 20) + 777) large += big;
    // The loop adds whole copies and overshoots; the cut leaves 5243657 bytes, which is 1280 *
    // 4096 + 777 and so no whole number of 4096-byte blocks.
    large.resize((5u << 20) + 777);
    std::ofstream(work / "large.txt", std::ios::binary) << large;
    out.push_back(work / "large.txt");
    return out;
}

}  // namespace

TEST(PalmDocOracle, Txt2pdbdocFilesReadBackExactly) {
    if (!have_tool()) GTEST_SKIP() << "txt2pdbdoc is not installed";
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path work = fs::path(testing::TempDir()) / ("fx-palmdoc-oracle-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";

    for (const fs::path& text_path : texts(work)) {
        const std::string original = slurp(text_path);
        // Both runs keep -b, without which CRLF would be changed and the comparison with the
        // original would fail; -c adds compression.
        for (const char* flags : {"-b", "-b -c"}) {
            SCOPED_TRACE(text_path.string() + " " + flags);
            const fs::path pdb = work / "out.pdb";
            // The quotes keep a path with spaces in one piece for the shell.
            const std::string make = std::string("txt2pdbdoc ") + flags + " oracle '" + text_path.string() + "' '" +
                                     pdb.string() + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(make.c_str()), 0) << make;

            const std::string file = slurp(pdb);
            auto doc = read::doc::open_document(std::vector<std::uint8_t>(file.begin(), file.end()));
            ASSERT_TRUE(doc) << doc.error().message();
            const auto text = (*doc)->palmdoc_text();
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
            EXPECT_TRUE(std::string(text.begin(), text.end()) == original);
            EXPECT_EQ((*doc)->header().name, "oracle");

            // The library checks above stand alone when fxdump has not been built.
            if (fs::exists(fxdump)) {
                const fs::path dumped = work / "dump.txt";
                const std::string run =
                    "'" + fxdump.string() + "' text '" + pdb.string() + "' > '" + dumped.string() + "'";
                ASSERT_EQ(std::system(run.c_str()), 0);
                // palmdoc_text() gives the raw bytes, but the dump is compared with the original
                // decoded from Windows-1252.
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(original.data());
                EXPECT_TRUE(slurp(dumped) == charset::decode_windows_1252({bytes, original.size()}));
            }
        }
    }
    // A failed ASSERT returns before this, leaving the files in place to look at.
    fs::remove_all(work);
}

// Without -b, txt2pdbdoc turns CRLF into LF but keeps the source's length in
// record 0: the text the records hold opens whole, with a note, through the
// library and through fxdump.
TEST(PalmDocOracle, Txt2pdbdocCrlfTextsOpenWhole) {
    if (!have_tool()) GTEST_SKIP() << "txt2pdbdoc is not installed";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-palmdoc-crlf-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";

    std::string lines;
    // Stops at 30026 bytes after 1112 lines; with one CR dropped from each, 28914 remain.
    for (int i = 0; lines.size() < 30000; ++i) lines += "ligne num\xE9ro " + std::to_string(i) + " du texte\r\n";
    const std::string texts[] = {"Premi\xE8re ligne\r\nDeuxi\xE8me ligne\r\nfin\r\n", lines};
    for (const std::string& crlf : texts) {
        std::string lf;
        // Builds the expected text by dropping a CR only when an LF follows; the length test keeps
        // a final CR from looking past the end. The short text goes from 37 bytes to 34.
        for (std::size_t i = 0; i < crlf.size(); ++i)
            if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) lf += crlf[i];
        const fs::path text_path = work / "crlf.txt";
        std::ofstream(text_path, std::ios::binary) << crlf;
        for (const char* flags : {"", "-c"}) {
            SCOPED_TRACE(std::to_string(crlf.size()) + " bytes, flags '" + flags + "'");
            const fs::path pdb = work / "out.pdb";
            const std::string make = std::string("txt2pdbdoc ") + flags + " crlf '" + text_path.string() + "' '" +
                                     pdb.string() + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(make.c_str()), 0) << make;

            const std::string file = slurp(pdb);
            auto doc = read::doc::open_document(std::vector<std::uint8_t>(file.begin(), file.end()));
            ASSERT_TRUE(doc) << doc.error().message();
            const auto text = (*doc)->palmdoc_text();
            EXPECT_TRUE(std::string(text.begin(), text.end()) == lf);
            // The header must give the length really read, 34 for the short text, and not the 37
            // that record 0 holds.
            EXPECT_EQ((*doc)->header().text_length, lf.size());
            EXPECT_EQ((*doc)->notes().size(), 1u);

            if (fs::exists(fxdump)) {
                const fs::path dumped = work / "dump.txt";
                const fs::path said = work / "said.txt";
                // Standard error goes to its own file, so the note can be checked word for word
                // and cannot mix with the text.
                const std::string run = "'" + fxdump.string() + "' text '" + pdb.string() + "' > '" + dumped.string() +
                                        "' 2> '" + said.string() + "'";
                // The shortfall is only noted: fxdump must still exit with 0.
                ASSERT_EQ(std::system(run.c_str()), 0);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(lf.data());
                EXPECT_TRUE(slurp(dumped) == charset::decode_windows_1252({bytes, lf.size()}));
                EXPECT_EQ(slurp(said), "fxdump: PalmDoc text of " + std::to_string(lf.size()) +
                                           " bytes where record 0 says " + std::to_string(crlf.size()) + ": the " +
                                           std::to_string(lf.size()) + " bytes are read\n");
            }
        }
    }
    fs::remove_all(work);
}
