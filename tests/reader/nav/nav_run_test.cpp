// Start-up navigation of the real binary under a virtual X server: --path,
// --follow and --follow-link with their exit statuses, standard error and
// log lines. Skipped without xvfb-run.
#include <gtest/gtest.h>

#include "tests/reader/binary.hpp"
#include "tests/reader/nav/linked_docs.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;

// Starts the reader on two linked documents written into the test's home folder and checks what
// each start-up option leaves behind: the exit status, standard output, standard error and the
// log. The log is a file that the program writes, so it can be searched only after shoot has
// returned.
class NavRun : public folivex::test::ScreenshotHome {
protected:
    void SetUp() override {
        ScreenshotHome::SetUp();
        // A skip in the base class ends only its own SetUp, so it has to be noticed here before
        // any files are written.
        if (IsSkipped()) return;
        a_ = home_ / "a.pdb";
        folivex::test::write_file(a_, folivex::test::linked_a());
        folivex::test::write_file(home_ / "b.pdb", folivex::test::linked_b());
    }
    std::string log() const { return folivex::test::slurp(log_file()); }
    // The prefix of a log line ends in "] ". Matching it together with the line feed makes the
    // text match to its end, not just as the beginning of a longer message.
    bool logged(const std::string& line) const { return log().find("] " + line + "\n") != std::string::npos; }
    fs::path a_;
};

TEST_F(NavRun, PathReachesExportedNamesOrSaysWhatIsMissing) {
    const struct {
        const char* path;
        int status;
        std::string err;
    } cases[] = {
        {"P1.HTM#top", 0, ""},
        {"p2.htm", 0, ""},
        {"nope.htm", 2, "error: --path nope.htm : page \u00ab nope.htm \u00bb absente du document\n"},
        {"p1.htm#zz", 2, "error: --path p1.htm#zz : ancre \u00ab zz \u00bb absente de p1.htm\n"},
    };
    for (const auto& c : cases) {
        const auto run = shoot("--path '" + std::string(c.path) + "' '" + a_.string() + "'");
        EXPECT_EQ(run.status, c.status) << c.path << run.err;
        // Standard output must be the same for status 2 as for status 0: a name that is not found
        // does not stop the run from producing its output.
        EXPECT_EQ(run.out, written()) << c.path;
        EXPECT_EQ(run.err, c.err) << c.path;
    }
}

TEST_F(NavRun, PathOnADocumentWithoutExportedNames) {
    folivex::testsupport::PalmDocFile f;
    f.text = "Du texte.";
    folivex::test::write_file(home_ / "doc.pdb", f.build());
    const auto run = shoot("--path a.htm '" + (home_ / "doc.pdb").string() + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, written());
    EXPECT_EQ(run.err,
              "error: --path a.htm : le document n\u2019exporte aucun nom de page (conversion sans \u00ab Export all "
              "\u00bb)\n");
}

TEST_F(NavRun, FollowOpensTheLinkedDocumentAtItsAnchor) {
    const auto run = shoot("--follow p2.htm#x '" + a_.string() + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    // Link 0 also leads to a page named p2.htm, the one in a.pdb itself, but that page has no
    // anchor x. Link 1, which names b, is therefore the one expected.
    EXPECT_TRUE(logged("--follow p2.htm#x: link 1 of the page shown")) << log();
    EXPECT_TRUE(logged("link 1 of page 0: b \u25b8 p2.htm#x")) << log();
    EXPECT_TRUE(logged("opened " + (home_ / "b.pdb").string() + " by a jump")) << log();
    // The document form of the reference is accepted too.
    EXPECT_EQ(shoot("--follow 'b#x' '" + a_.string() + "'").status, 0);
}

TEST_F(NavRun, FollowWithoutOrWithADamagedLinkedDocument) {
    // Without b.pdb no link counts as leading to the reference. With a damaged b.pdb, below, the
    // link is found and it is the opening that fails, so the two messages differ.
    fs::remove(home_ / "b.pdb");
    auto run = shoot("--follow p2.htm#x '" + a_.string() + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "error: aucun lien de la page ne m\u00e8ne \u00e0 \u00ab p2.htm#x \u00bb\n");

    folivex::test::write_file(home_ / "b.pdb", folivex::testsupport::to_bytes(std::string(100, 'x')));
    run = shoot("--follow p2.htm#x '" + a_.string() + "'");
    EXPECT_EQ(run.status, 2);
    // Only the beginning is compared, since the path and what follows it vary.
    EXPECT_EQ(run.err.rfind("error: --follow p2.htm#x : impossible d\u2019ouvrir ", 0), 0u) << run.err;
}

TEST_F(NavRun, FollowLinkNumbers) {
    // The page has links 0 to 4, so the last three numbers match none; the longest is the largest
    // unsigned 64-bit value. Unlike a --follow reference that is not found, they leave status 0
    // and no error text.
    for (const char* n : {"0", "2", "99", "65536", "18446744073709551615"}) {
        const auto run = shoot(std::string("--follow-link ") + n + " '" + a_.string() + "'");
        EXPECT_EQ(run.status, 0) << n << run.err;
        EXPECT_EQ(run.err, "") << n;
    }
    // Checked after the loop, so the line from the first run has to survive the four later runs.
    EXPECT_TRUE(logged("link 0 of page 0: Page 2")) << log();
    EXPECT_TRUE(logged("link 2 of page 0: http://example.org/a%20b.html")) << log();
}

}  // namespace
