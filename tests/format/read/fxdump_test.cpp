// fxdump over documents built by tests/support: what each subcommand prints,
// and the library's error text with exit status 1 on a bad file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace fs = std::filesystem;
using namespace folivex::testsupport;

namespace {

// The status is the tool's exit code, or -1 if the command did not exit normally, which no
// expected status can equal.
struct ToolRun {
    int status;
    std::string out, err;
};

// Writes the document, runs the tool on it and collects both output streams separately. The three
// files in work are overwritten by each call, so calls sharing a directory must not overlap.
// Nothing checks that the tool exists: the shell then returns 127 and the cases fail instead of
// being skipped.
ToolRun fxdump(const std::string& subcommand, const ByteVec& file, const fs::path& work) {
    const fs::path tool = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    write_file(work / "doc.pdb", file);
    const std::string cmd = "'" + tool.string() + "' " + subcommand + " '" + (work / "doc.pdb").string() + "' >'" +
                            (work / "out").string() + "' 2>'" + (work / "err").string() + "'";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it is
    // compared.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(work / "out"), slurp(work / "err")};
}

}  // namespace

TEST(Fxdump, Subcommands) {
    const fs::path work = fs::path(testing::TempDir()) / ("fx-fxdump-" + std::to_string(::getpid()));
    fs::create_directories(work);

    PalmDocFile palmdoc;
    palmdoc.name = "D\xE9j\xE0";
    // 15 bytes as stored, which is the text_length expected from the header subcommand. As UTF-8
    // it grows to 18, since \xE9 becomes two bytes and \x80 becomes the three of the euro sign.
    palmdoc.text = "caf\xE9\nline two\x80\n";
    // Palm dates count seconds from the start of 1904, so 1 must print as 1904-01-01 00:00:01.
    palmdoc.modified = 1;
    PalmDocFile utf8_palmdoc;
    utf8_palmdoc.text = "Cl\xC3\xA9\n";
    ISiloRecord0 r0;
    // The length promises text while the database holds only a closing record and the bookmarks,
    // so the text subcommand must fail but bookmarks still works.
    r0.text_length = 1234;
    // The largest 32-bit offset must come out as the unsigned 4294967295, not as -1 or as a
    // dropped row.
    const BookmarkRecord bookmarks{{{"Intro", 0}, {"Fin", 99}, {"gone", 0xFFFFFFFF}}};
    const ByteVec isilo = isilo_database(r0, {closing_record(), bookmarks.build()}).build();

    struct Case {
        const char* what;
        std::string subcommand;
        ByteVec file;
        int status;
        std::string out, err;
    };
    // The 77-byte file is one byte short of the 78-byte PDB header. In both failing cases standard
    // output must stay empty.
    const Case cases[] = {
        {"PalmDoc text, windows-1252 to UTF-8", "text", palmdoc.build(), 0, "caf\u00E9\nline two\u20AC\n", ""},
        {"bookmarks", "bookmarks", isilo, 0, "0\tIntro\n99\tFin\n4294967295\tgone\n", ""},
        {"PalmDoc text that is UTF-8", "text", utf8_palmdoc.build(), 0, "Cl\u00E9\n", ""},
        {"PalmDoc has no bookmarks", "bookmarks", palmdoc.build(), 0, "", ""},
        {"77 bytes", "text", ByteVec(77, 'x'), 1, "", "truncated file: PDB header\n"},
        {"iSilo text past its text records", "text", isilo, 1, "",
         "damaged file: text block past the records of section 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = fxdump(c.subcommand, c.file, work);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }

    const ToolRun header = fxdump("header", palmdoc.build(), work);
    EXPECT_EQ(header.status, 0);
    // Each line is searched for on its own, so the header dump may hold other lines and their
    // order is not checked.
    for (const char* line : {"name: D\u00E9j\u00E0\n", "type_creator: TEXtREAd\n", "date: 1904-01-01 00:00:01\n",
                             "text_length: 15\n", "charset_number: 2252\n", "section_17: first 0 count 0\n"})
        EXPECT_NE(header.out.find(line), std::string::npos) << line;
    fs::remove_all(work);
}
