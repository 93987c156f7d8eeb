// fxwrite end to end: its outputs for the format's vectors, and a database
// assembled from files that fxdump opens.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "format/write/text_records.hpp"
#include "tests/support/files.hpp"
#include "tests/support/isilo_doc.hpp"

namespace fs = std::filesystem;
using namespace folivex::testsupport;
using namespace std::string_literals;

namespace {

// Runs the fxwrite and fxdump binaries through a shell in a scratch directory and compares their
// exit status, captured output and written files with expected values. One test is a table of
// single commands, failures included; the other chains commands, cutting a text into records,
// assembling a database from record files and reading the text back. The commands of a test share
// one directory, so a later one finds what an earlier one wrote. The run helper overwrites the
// files out and err there, so results are taken from the returned struct.
struct ToolRun {
    int status;
    std::string out, err;
};

// The shell changes into work first, so args can use bare file names. args is pasted in unquoted
// and splits at blanks.
ToolRun run(const std::string& tool_name, const std::string& args, const fs::path& work) {
    const fs::path tool = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools" / tool_name;
    const std::string cmd = "cd '" + work.string() + "' && '" + tool.string() + "' " + args + " >out 2>err";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. A shell that did not exit normally
    // gives -1, which matches no expected status.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(work / "out"), slurp(work / "err")};
}

// The process id keeps test binaries that run at the same time apart. An existing directory is
// accepted, with whatever files it holds.
fs::path work_dir(const char* name) {
    const fs::path work = fs::path(testing::TempDir()) / (std::string(name) + std::to_string(::getpid()));
    fs::create_directories(work);
    return work;
}

TEST(Fxwrite, CommandsAndTheirOutputs) {
    const fs::path work = work_dir("fx-fxwrite-");
    write_file(work / "abc", std::string_view("abc"));
    write_file(work / "empty", std::string_view(""));
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::string out, file;
    };
    // For lengths the first number is the longest code allowed and the rest are frequencies. With
    // 15 and 8 4 3 0 8, 3 and 4 merge to 7, then 8 joins, then the other 8, giving 1 3 3 0 2;
    // frequency 0 gets no code. The frame literal with a NUL needs the s suffix, or the string
    // would end there.
    const Case cases[] = {
        {"lengths, heap by insertion", "lengths 15 8 4 3 0 8", 0, "1 3 3 0 2\n", ""},
        {"lengths, strictly shallower", "lengths 15 5 3 2 5 3", 0, "2 2 3 2 3\n", ""},
        {"lengths, overflow", "lengths 2 1 1 2 4", 0, "2 2 2 2\n", ""},
        {"lengths, limit 7", "lengths 7 1 1 2 3 5 8 13 21 34", 0, "7 7 7 7 5 4 3 2 1\n", ""},
        {"lengths, no symbol", "lengths 15 0 0 0", 0, "1 1 0\n", ""},
        {"frame abc", "frame 00 abc f", 0, "",
         "\x04\x00\xBE\x3D"
         "abc"s},
        {"frame nothing as kind 11", "frame 11 empty f", 0, "", "\x04\x11\xFF\xFF"},
        {"bad limit", "lengths 16 1 1", 2, "", ""},
        {"unknown command", "inflate a b", 2, "", ""},
        {"missing input", "frame 00 nothing f2", 1, "", ""},
    };
    for (const Case& c : cases) {
        // Without this, a file left by an earlier row could pass for this row's output.
        fs::remove(work / "f");
        const ToolRun r = run("fxwrite", c.args, work);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        // An empty file field means the row does not look at f.
        if (!c.file.empty()) {
            EXPECT_EQ(slurp(work / "f"), c.file) << c.name;
        }
        if (c.status != 0) {
            EXPECT_TRUE(r.err.starts_with("error: ")) << c.name;
        }
    }
}

// Text records from fxwrite, record 0 and closing records from the test
// support writer, a database from fxwrite pdb: fxdump reads the text back.
TEST(Fxwrite, HandMadeDatabaseOpensInFxdump) {
    const fs::path work = work_dir("fx-fxwrite-db-");
    std::string text;
    // Numbered lines differ from one another, so a lost or swapped record would show in the final
    // comparison.
    for (int i = 0; i < 3000; ++i) text += "Ligne " + std::to_string(i) + " du texte.\n";
    write_file(work / "text", text);
    ASSERT_EQ(run("fxwrite", "text-records text records", work).status, 0);
    const std::string all = slurp(work / "records");

    const ByteVec bytes(text.begin(), text.end());
    // The tool's file joins the records without marking their bounds, so the same records are made
    // in process for the builder, once both are shown to agree.
    const auto records = folivex::write::text_records::text_records(bytes);
    std::string joined;
    for (const auto& r : records) joined.append(r.begin(), r.end());
    ASSERT_EQ(all, joined);

    ISiloBuilder builder;
    builder.section(folivex::read::Section::Text, records);
    // This is the length of the plain text, not of the encoded records, and must be set before
    // build writes record 0 out.
    builder.record0.text_length = static_cast<std::uint32_t>(text.size());
    write_file(work / "r0", builder.record0.build());
    std::string args = "pdb Essai db.pdb r0";
    // r0 is already record 0, so records[0] goes to r1. With two records the command ends in r0 r1
    // r2.
    for (std::size_t i = 0; i < builder.records.size(); ++i) {
        write_file(work / ("r" + std::to_string(i + 1)), builder.records[i]);
        args += " r" + std::to_string(i + 1);
    }
    ASSERT_EQ(run("fxwrite", args, work).status, 0);
    const ToolRun dump = run("fxdump", "text db.pdb", work);
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, text);
    // The explicit length 6 keeps the NUL that ends the name in the comparison.
    EXPECT_EQ(slurp(work / "db.pdb").substr(0, 6), std::string("Essai\0", 6));
}

}  // namespace
