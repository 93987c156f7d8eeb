// fxconv from the command line: exit statuses, the report or the warnings on
// standard error, and OUT.pdb written only on success.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
using folivex::testsupport::slurp;
using folivex::testsupport::write_file;

// The outcome of one run: the exit status, or -1 when the tool did not exit normally, and what it
// wrote on standard error.
struct ToolRun {
    int status;
    std::string err;
};

// Runs the built tool through the shell from inside the work folder, so relative names in args and
// the file "err" refer to that folder. The args are not quoted: the shell splits them into words.
// Each run overwrites "err".
ToolRun fxconv(const std::string& args, const fs::path& work) {
    const fs::path tool = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxconv";
    const std::string cmd = "cd '" + work.string() + "' && '" + tool.string() + "' " + args + " 2>err";
    // std::system returns a wait status, not the exit code, so it has to be unpacked with the
    // macros below.
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(work / "err")};
}

TEST(Fxconv, StatusesReportsAndOutput) {
    // The process number keeps test processes running at the same time out of each other's folder.
    const fs::path work = fs::path(testing::TempDir()) / ("fx-fxconv-" + std::to_string(::getpid()));
    fs::create_directories(work);
    write_file(work / "notes.txt", std::string_view("a\tb\n"));
    write_file(work / "nul.txt", std::string_view("a\0b", 3));
    // A folder under the output's name makes the final write fail after a conversion that
    // succeeds.
    fs::create_directories(work / "dir.pdb");

    auto r = fxconv("notes.txt out.pdb", work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(work / "out.pdb"));

    r = fxconv("--tab-width 3 --name Essai notes.txt tab3.pdb", work);
    EXPECT_EQ(r.status, 0) << r.err;
    // A PDB file starts with its name, ended by a NUL. Comparing six bytes includes that NUL, so a
    // longer name beginning with "Essai" would not pass.
    EXPECT_EQ(slurp(work / "tab3.pdb").substr(0, 6), std::string("Essai\0", 6));

    r = fxconv("nul.txt failed.pdb", work);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: the file cannot be converted\n  file: nul.txt\n  reason: binary content (a NUL in its "
              "first 8 KiB)\n");
    EXPECT_FALSE(fs::exists(work / "failed.pdb"));

    // The option is understood but refused by the conversion, so the status is 1 with a report,
    // not the 2 of a wrong command line.
    r = fxconv("--list-option x notes.txt refused.pdb", work);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "error: the file cannot be converted\n  file: notes.txt\n  reason: a list option, which the engine does not "
        "support\n");

    r = fxconv("notes.txt dir.pdb", work);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write dir.pdb: Is a directory\n");

    // Command lines that are wrong in themselves give status 2: too few or too many names, an
    // unknown option, or an option value that is not accepted.
    for (const char* usage : {"", "notes.txt", "a b c", "--tab-width x notes.txt o.pdb", "--bogus notes.txt o.pdb",
                              "--message 17=x notes.txt o.pdb", "--max-image 12 notes.txt o.pdb"}) {
        EXPECT_EQ(fxconv(usage, work).status, 2) << usage;
    }
    fs::remove_all(work);
}

}  // namespace
