// Tests of the file dialog's URI decoding and of its zenity fallback, run
// against a fake `zenity` put first on PATH.
#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>

#include "tests/platform/dialog_test_support.hpp"

namespace folivex::platform {
namespace {

using file_dialog_detail::decode_file_uri;
using file_dialog_detail::open_with_zenity;
using file_dialog_detail::zenity_arguments;
using test::FakeZenity;

// Checks the URI decoder on a table of inputs, then the `zenity` path from its argument list to
// the bytes of the chosen file. Each `FakeZenity` prints a prepared answer, ends in a prepared way
// and keeps the arguments it received, so a test can compare both directions. Answers have two
// layers: the outer value says whether `zenity` could be used at all, the inner one whether a file
// was chosen.
const std::vector<FileFilter> OPEN_FILTERS = {
    {"Document iSilo", {"*.pdb", "*.PDB", "*.prc", "*.PRC"}},
    {"Tous les fichiers", {"*"}},
};

TEST(FileUri, DecodesLocalPathsAndRejectsTheRest) {
    struct Case {
        const char* what;
        std::string uri;
        std::optional<std::string> path;
    };
    // A missing path means the URI must be refused. In the escaped percent case %2541 gives the
    // text %41, not the letter A, since the result of one decoding is not decoded again.
    const Case cases[] = {
        {"plain path", "file:///home/anne/livre.pdb", "/home/anne/livre.pdb"},
        {"space and UTF-8 escapes", "file:///tmp/a%20b/caf%C3%A9.pdb", "/tmp/a b/caf\xC3\xA9.pdb"},
        {"bytes that are not UTF-8, both hex cases", "file:///tmp/%ff%FE.prc", "/tmp/\xFF\xFE.prc"},
        {"escaped percent is decoded once", "file:///a%2541%3Fb", "/a%41?b"},
        {"localhost, any case", "FILE://LocalHost/x", "/x"},
        {"root only", "file:///", "/"},
        {"other scheme", "https://example.org/x.pdb", std::nullopt},
        {"remote host", "file://server/share/x.pdb", std::nullopt},
        {"no authority", "file:/x.pdb", std::nullopt},
        {"no path", "file://", std::nullopt},
        {"fragment", "file:///a#b", std::nullopt},
        {"truncated escape", "file:///a%2", std::nullopt},
        {"bad hex digit", "file:///a%zz", std::nullopt},
        {"escaped NUL", "file:///a%00b", std::nullopt},
        {"escaped slash", "file:///a%2Fb", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_file_uri(c.uri), c.path) << c.what;
}

TEST(ZenityFallback, PassesTheArgumentsVerbatimAndReturnsThePathBytes) {
    // Quotes, a command substitution, a glob and non-ASCII text reach the
    // program as they are: no shell stands between.
    const std::string title = "Ouvrir \xC2\xAB l'\xC3\xA9t\xC3\xA9 \xC2\xBB \"$(echo x)\" *";
    // The last odd byte, 0xFF, is never valid in UTF-8, so this passes only if the path is handled
    // as plain bytes.
    const std::string chosen = "/tmp/dir with spaces/l'\xC3\xA9t\xC3\xA9 \"q\" \xFF.pdb";
    FakeZenity zenity(chosen + "\n", "exit 0");
    OpenFileRequest request{title, OPEN_FILTERS, true, "x11:1A2b", {}};

    auto answer = open_with_zenity(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().reason;
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->native(), chosen);
    // The parent's hexadecimal id is passed in decimal: 0x1A2b is 4096 + 2560 + 32 + 11 = 6699.
    // The order of the arguments is compared too.
    EXPECT_EQ(zenity.arguments(), (std::vector<std::string>{
                                      "--file-selection",
                                      "--title=" + title,
                                      "--modal",
                                      "--attach=6699",
                                      "--file-filter=Document iSilo | *.pdb *.PDB *.prc *.PRC",
                                      "--file-filter=Tous les fichiers | *",
                                  }));
}

TEST(ZenityFallback, OptionalArgumentsAppearOnlyWhenGiven) {
    // An empty title, no filters, a false modal flag, no parent and no folder each leave their
    // argument out. Of the refused parents below, the last has nine hexadecimal digits, more than
    // fit in 32 bits.
    EXPECT_EQ(zenity_arguments({"", {}, false, "", {}}), std::vector<std::string>{"--file-selection"});
    // Only an X11 parent with a hexadecimal id can be attached to.
    for (const char* parent : {"wayland:abc", "x11:", "x11:12g", "x11:123456789"})
        EXPECT_EQ(zenity_arguments({"", {}, false, parent, {}}), std::vector<std::string>{"--file-selection"})
            << parent;
    // A starting folder is named with a closing slash, which opens it.
    for (const char* folder : {"/home/l\u00e9a/livres", "/home/l\u00e9a/livres/"})
        EXPECT_EQ(zenity_arguments({"", {}, false, "", folder}),
                  (std::vector<std::string>{"--file-selection", "--filename=/home/l\u00e9a/livres/"}))
            << folder;
}

TEST(ZenityFallback, ExitStatusAndOutputDecideThePath) {
    struct Case {
        const char* what;
        std::string output;
        std::string ending;
        std::optional<std::string> path;
    };
    // A path counts only when the program exits with 0 and prints something besides the final
    // newline. Just one newline is removed, because a file name may itself end in one, as the last
    // case shows.
    const Case cases[] = {
        {"cancel", "", "exit 1", std::nullopt},
        {"cancel with output", "/tmp/x.pdb\n", "exit 1", std::nullopt},
        {"killed", "/tmp/x.pdb\n", "kill -KILL $$", std::nullopt},
        {"success without output", "", "exit 0", std::nullopt},
        {"success with a bare newline", "\n", "exit 0", std::nullopt},
        {"no final newline", "/tmp/x.pdb", "exit 0", "/tmp/x.pdb"},
        {"only the final newline is stripped", "/tmp/x\n\n", "exit 0", "/tmp/x\n"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so the folder is removed and PATH restored before the next one
        // puts its own fake first.
        FakeZenity zenity(c.output, c.ending);
        auto answer = open_with_zenity({"", OPEN_FILTERS, true, "", {}});
        // Even a cancelled or killed run is an answer, without a file, and not an error.
        ASSERT_TRUE(answer.has_value()) << c.what << ": " << answer.error().reason;
        std::optional<std::string> path;
        if (*answer) path = (*answer)->native();
        EXPECT_EQ(path, c.path) << c.what;
    }
}

TEST(ZenityFallback, UnavailableWhenNotOnPath) {
    test::TempDir empty;
    // PATH is replaced, not extended, so a `zenity` installed on the machine cannot be found
    // either.
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(open_with_zenity({"", OPEN_FILTERS, true, "", {}}).has_value());
}

TEST(FileDialog, WithoutASessionBusZenityAnswers) {
    test::TempDir dir;
    // The address names a socket that does not exist in a fresh folder, so connecting fails
    // whatever session bus the machine runs, and the dialog has to go on to `zenity`.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
    FakeZenity zenity("/tmp/choisi.pdb\n", "exit 0");
    EXPECT_EQ(open_file_dialog({"", OPEN_FILTERS, true, "", {}}), std::filesystem::path("/tmp/choisi.pdb"));
}

}  // namespace
}  // namespace folivex::platform
