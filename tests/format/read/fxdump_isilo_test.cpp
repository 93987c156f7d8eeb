// fxdump over a built iSilo document: the whole text through the text
// records and charset, and the exported names with their offsets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/files.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_names.hpp"

namespace fs = std::filesystem;
using namespace folivex;

namespace {
using testsupport::slurp;
}  // namespace

TEST(FxdumpISilo, TextAndNames) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-isilo-" + std::to_string(::getpid()));
    fs::create_directories(work);

    // windows-1252 text over several records, with a byte that is not ASCII.
    std::string text;
    // Every line carries its own number, so a text record that was lost, repeated or out of order
    // would show up in the comparison below.
    for (int i = 0; text.size() < 70000; ++i) text += "ligne " + std::to_string(i) + " \xe9t\xe9\n";
    testsupport::ISiloBuilder b;
    b.text(testsupport::to_bytes(text));
    testsupport::ExportedNames names;
    // The literal is split after \xe9 because a hex escape takes every hex digit that follows it,
    // and the b of "but" is one.
    names.pages = {{"D\xe9"
                    "but",
                    {{"", 0}, {"ancre", 12}}},
                   {"Fin", {}}};
    b.section(read::Section::Names, {names.build()});
    const auto file = b.build();
    testsupport::write_file(work / "doc.pdb", file);

    // Each call overwrites the same out file and returns what it holds. The single quotes keep a
    // path with spaces as one shell word.
    auto run = [&](const char* cmd) {
        const std::string line = "'" + fxdump.string() + "' " + cmd + " '" + (work / "doc.pdb").string() + "' > '" +
                                 (work / "out").string() + "'";
        EXPECT_EQ(std::system(line.c_str()), 0) << cmd;
        return slurp(work / "out");
    };
    std::string expected_text;
    // 0xE9 is the only non-ASCII byte in the text, so turning it into C3 A9 is the whole
    // conversion to UTF-8 here.
    for (char c : text) expected_text += c == '\xe9' ? std::string("\xc3\xa9") : std::string(1, c);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of some 70 KB.
    EXPECT_TRUE(run("text") == expected_text);
    // A page without names, such as Fin, still gets one row, with an empty name and a dash in
    // place of the offset.
    EXPECT_EQ(run("names"),
              "D\xc3\xa9"
              "but\t\t0\nD\xc3\xa9"
              "but\tancre\t12\nFin\t\t-\n");
    fs::remove_all(work);
}
