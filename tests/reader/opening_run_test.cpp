// Screenshot runs of the real binary that open a document: a PalmDoc file
// and a converted text file open (status 0, the log's opening line, the text
// drawn), a damaged or refused one ends the run with status 2 and "cannot
// open {}: {}". A window left open names its document in its title, which
// other X clients read right in any locale.
// Skipped without xvfb-run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <tuple>

#include "platform/png.hpp"
#include "reader/status.hpp"
#include "tests/reader/binary.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using folivex::testsupport::ByteVec;

using folivex::testsupport::write_file;

class OpeningRun : public folivex::test::ScreenshotHome {
protected:
    // `extra` goes before the document, e.g. --content-only to leave out the
    // bars when pixels of the page are counted.
    folivex::test::ProcessResult shoot(const fs::path& document, const std::string& extra = "") {
        return ScreenshotHome::shoot(extra + "'" + document.string() + "'");
    }
};

TEST_F(OpeningRun, APalmDocOpensAndTheLogSaysSo) {
    folivex::testsupport::PalmDocFile f;
    f.name = "Mon livre";
    f.text = std::string(100000, 'x');
    const fs::path book = home_ / "book.pdb";
    write_file(book, f.build());
    const auto run = shoot(book);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, written());
    const std::string log = folivex::test::slurp(log_file());
    EXPECT_TRUE(std::regex_search(log, std::regex("\\] opened " + book.string() + " \\(2 pages\\) in [0-9]+ ms\n")))
        << log;
}

TEST_F(OpeningRun, ATextFileIsConvertedAndShown) {
    // A line of capitals at the top left: dark pixels there, the page
    // background below the text.
    const fs::path notes = home_ / "notes.txt";
    write_file(notes, folivex::testsupport::to_bytes("MMMMMMMMMMMMMMMMMMMM\tfin\n"));
    const auto run = shoot(notes, "--content-only ");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = folivex::test::slurp(log_file());
    EXPECT_TRUE(std::regex_search(log, std::regex("\\] opened " + notes.string() + " \\(1 pages\\) in [0-9]+ ms\n")))
        << log;
    const std::string bytes = folivex::test::slurp(out());
    const auto image =
        folivex::platform::png::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(image) << image.error();
    const auto rgba = folivex::platform::png::rgba8(*image);
    ASSERT_FALSE(rgba.empty());
    auto dark_pixels = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * image->width + x) * 4;
                if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++n;
            }
        }
        return n;
    };
    EXPECT_GT(dark_pixels(0, 0, 300, 30), 100);
    EXPECT_EQ(dark_pixels(0, 100, 600, 600), 0);
}

TEST_F(OpeningRun, ADocumentThatCannotBeOpenedEndsTheRunWithStatus2) {
    write_file(home_ / "bad.pdb", folivex::testsupport::to_bytes(std::string(100, 'x')));
    ASSERT_EQ(::mkfifo((home_ / "pipe.pdb").c_str(), 0644), 0);
    write_file(home_ / "nul.txt", folivex::testsupport::to_bytes(std::string_view("a\0b", 3)));
    write_file(home_ / "image.png", folivex::testsupport::to_bytes("not looked at"));
    const struct {
        fs::path path;
        std::string message;
    } cases[] = {
        {home_ / "bad.pdb", "not an iSilo document (type/creator xxxxxxxx)"},
        {home_ / "pipe.pdb", "cannot read the file: not a regular file"},
        {home_ / "notes.txt", "cannot read the file: No such file or directory"},
        {home_ / "nul.txt", "the file cannot be converted file: " + (home_ / "nul.txt").string() +
                                " reason: binary content (a NUL in its first 8 KiB)"},
        {home_ / "image.png", "the file cannot be converted file: " + (home_ / "image.png").string() +
                                  " reason: an image file, which the engine converts only inside a page"},
    };
    for (const auto& c : cases) {
        const auto run = shoot(c.path);
        EXPECT_EQ(run.status, 2) << c.path;
        const std::string line = "cannot open " + c.path.string() + ": " + c.message;
        EXPECT_NE(run.err.find("error: " + line + "\n"), std::string::npos) << run.err;
        EXPECT_NE(folivex::test::slurp(log_file()).find("] " + line + "\n"), std::string::npos);
    }
}

// The reader left open on `document` under its own virtual display: waits
// until both title properties of its window have left the title without a
// document and read the same twice running (20 s at most), prints xprop's
// lines for them, and ends the reader. The display is told not to reset:
// the script's own clients come and go while the reader starts, and a bare
// X server that loses its last client resets, refusing connections meanwhile.
const char TITLE_SCRIPT[] = R"(reader=$1 document=$2 settings=$3
"$reader" --settings "$settings" "$document" & pid=$!
props= last=
for i in $(seq 200); do
  sleep 0.1
  id=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*("Folivex Reader".*/\1/p' | head -n 1)
  [ -n "$id" ] || continue
  last=$props
  props=$(LC_ALL=C.UTF-8 xprop -id "$id" WM_NAME _NET_WM_NAME)
  case "$props" in *'"Folivex Reader 0.1.18"'*) continue ;; esac
  [ "$props" = "$last" ] && break
done
printf '%s\n' "$props"
kill "$pid"
wait "$pid"
)";

TEST_F(OpeningRun, TheWindowTitleNamesTheDocumentInAnyLocale) {
    if (std::system("command -v xprop >/dev/null && command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "xprop or xwininfo is not installed";
    const fs::path document = home_ / "Prose.txt", script = home_ / "title.sh";
    write_file(document, folivex::testsupport::to_bytes("Il \u00e9tait une fois.\n"));
    write_file(script, folivex::testsupport::to_bytes(TITLE_SCRIPT));
    const std::string auth = (home_ / "xauthority").string(), xlog = (home_ / "xvfb.log").string();
    const std::string title = "Prose \u2014 Folivex Reader 0.1.18";
    for (const char* locale : {"C", "C.UTF-8"}) {
        const std::string cmd = "env -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME='" + home_.string() +
                                "' LC_ALL=" + locale + " xvfb-run -a -f '" + auth + "' -e '" + xlog +
                                "' -s '-screen 0 1920x1080x24 -noreset' sh '" + script.string() +
                                "' '" FOLIVEX_BINARY_DIR "/reader/folivex-reader' '" + document.string() + "' '" +
                                (home_ / "settings").string() + "' >'" + (home_ / "props").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << locale;
        EXPECT_EQ(folivex::test::slurp(home_ / "props"),
                  "WM_NAME(UTF8_STRING) = \"" + title + "\"\n_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n")
            << locale;
    }
}

TEST(GroupDigits, GroupsOfThreeWithANarrowNoBreakSpace) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1\u202f000"},
        {1234567, "1\u202f234\u202f567"},
        {100000, "100\u202f000"},
        {18446744073709551615ull, "18\u202f446\u202f744\u202f073\u202f709\u202f551\u202f615"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(folivex::reader::group_digits(n), text);
}

TEST(ProgressText, TheFileSizesUnitWithADecimalComma) {
    // The same decimal units and number style as the size in the status bar.
    const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
        {0, 0, "0 / 0 o"},
        {1572864, 8388608, "1,6 / 8,4 Mo"},
        {52428, 1048576, "0,1 / 1,0 Mo"},
        {4000000, 85000000, "4 / 85 Mo"},
        {700, 900, "700 / 900 o"},
    };
    for (const auto& [read, size, text] : cases) EXPECT_EQ(folivex::reader::progress_text(read, size), text);
}

}  // namespace
