// The test tools' --help: what the tool does and every option and subcommand
// its command line takes, on standard output, with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;

// Runs each tool as a process of its own through the shell and searches the captured help for
// fixed pieces of text. The pieces are matched as plain substrings, spacing included, so rewording
// or realigning the help means changing them here too.
TEST(ToolsHelp, EachToolListsItsWholeCommandLine) {
    const struct {
        const char* tool;
        const char* does;  // the start of its line on what it does
        // "fxdump images FILE" ends in a newline because the --png form begins with the same
        // words; without it that longer line would satisfy both entries.
        std::vector<std::string> words;
    } cases[] = {
        {"fxconv",
         "Converts the text or HTML file SRC",
         {"--writer-set HEX",
          "--writer-clear HEX",
          "--max-image WIDTHxHEIGHT",
          "--writer2 HEX",
          "--tab-width N",
          "--plain-value N",
          "--plain-flags N",
          "--charset MIB",
          "--export-flags HEX",
          "--conversion-flags HEX",
          "--max-offsite-depth N",
          "--bookmark-file PATH",
          "--bookmarks-named-anchors",
          "--external NAME,PREFIX[,WORD]",
          "--message N=TEXT",
          "--messages-recoded",
          "--list-option TEXT",
          "--link-depth N",
          "--exclude PATTERN",
          "--name NAME",
          "--pixel-budget N",
          "SRC OUT.pdb"}},
        {"fxdump",
         "fxdump: prints what the reading library makes",
         {"fxdump text FILE", "fxdump header FILE", "fxdump bookmarks FILE", "fxdump names FILE",
          "fxdump images FILE\n", "fxdump images FILE --png DIR",
          "fxdump find [--ignore-case] [--whole-word] [--threads N] PATTERN FILE", "fxdump pages FILE",
          "fxdump page N FILE", "fxdump page N --json FILE"}},
        {"fxwrite",
         "fxwrite: the document writer's pieces",
         {"fxwrite text-records IN OUT", "fxwrite frame KIND IN OUT", "fxwrite lengths LIMIT COUNT...",
          "fxwrite pdb NAME OUT REC..."}},
        {"fxbuild",
         "usage: fxbuild SCRIPT OUT.pdb",
         {"Builds an iSilo document from SCRIPT",
          "charset N",
          "name KEY",
          "page KEY [ALIAS]",
          "title TEXT",
          "text TEXT",
          "latin1 TEXT",
          "push FLAGS",
          "pop",
          "block [KIND]",
          "endblock",
          "br [KIND]",
          "para [KIND]",
          "nl",
          "trim",
          "link TARGET[#FRAGMENT]",
          "endlink",
          "id NAME",
          "fragment NAME",
          "map NAME",
          "area SHAPE",
          "endmap",
          "bookmark NAME TARGET",
          "table [border=N cellspacing=N]",
          "caption",
          "endcaption",
          "row",
          "cell [colspan=N rowspan=N]",
          "endtable",
          "heading on|off",
          "export on|off",
          "dbname NAME",
          "image URL [WIDTH HEIGHT]",
          "p.margin-left",
          "c.small-caps"}},
    };
    // The process id keeps test processes that run at the same time from writing into each other's
    // directory.
    const fs::path work = fs::path(testing::TempDir()) / ("fx-help-" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (const auto& c : cases) {
        const fs::path tool = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools" / c.tool;
        // The quotes keep paths with spaces together as one word for the shell. Both streams go to
        // files, so that help printed on the error stream is noticed.
        const std::string cmd =
            "'" + tool.string() + "' --help >'" + (work / "out").string() + "' 2>'" + (work / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        // system() returns a wait status and not the exit code, so it has to be unpacked first. An
        // end by a signal counts as -1, and a tool that the shell cannot find gives 127; both fail
        // here.
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << c.tool;
        // The next tool overwrites the same two files, so they are read within this round.
        const std::string out = folivex::testsupport::slurp(work / "out");
        EXPECT_EQ(folivex::testsupport::slurp(work / "err"), "") << c.tool;
        EXPECT_TRUE(out.contains(c.does)) << c.tool << ":\n" << out;
        for (const std::string& word : c.words) EXPECT_TRUE(out.contains(word)) << c.tool << ": " << word;
    }
    // The checks above are expectations and not assertions, so a failed one does not keep the
    // directory from being removed.
    fs::remove_all(work);
}

}  // namespace
