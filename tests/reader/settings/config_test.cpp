// The settings file: header, tokens and keys with their limits, the legacy
// text size, records and their trimming, the writer's escapes and size
// limit, reading limits on disk, and path comparison.
#include "reader/settings/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "platform/base/atomic_file.hpp"
#include "platform/base/utf8.hpp"
#include "tests/reader/binary.hpp"

namespace {

namespace fs = std::filesystem;
using namespace folivex::reader::config;
using folivex::test::slurp;

const std::string HEADER = "folivex-reader-settings 1\n";

// Puts the header before the body, so a test writes only the lines it is about. A refused text is
// recorded as a failure without stopping the test, and the defaults returned keep the caller from
// reading an empty result.
Settings parse(const std::string& body) {
    auto s = parse_settings(HEADER + body);
    EXPECT_TRUE(s.has_value()) << body;
    return s.value_or(Settings{});
}

TEST(SettingsHeader, OnlyVersionOneIsRead) {
    // The version is read as a number, so "+1" and "0001" pass, while an extra token, or an empty
    // first line before the rest, is refused. The byte order mark and the no-break space stand in
    // literals of their own, because a hex escape would otherwise swallow the "f" or the "1" that
    // follows it.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"folivex-reader-settings 2\n", false},
        {"folivex-reader-settings 1 extra\n", false},
        {"folivex-reader-settings\n", false},
        {"\ntheme dark\n", false},
        {"folivex-reader-settings +1\n", true},
        {"folivex-reader-settings 0001", true},
        {"\xEF\xBB\xBF"
         "folivex-reader-settings 1\n",
         true},
        {"  folivex-reader-settings\t1  \r\n", true},
        {"folivex-reader-settings\xc2\xa0"
         "1\n",
         true},  // any Unicode white space separates
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(parse_settings(text).has_value(), ok) << text;
}

TEST(SettingsKeys, ValidLinesSetTheirFieldsAndBadOnesAreIgnored) {
    // The defaults, for lines that must change nothing. The checks that capture by reference read
    // it, so it has to outlive the table.
    const Settings d;
    struct Case {
        const char* what;
        std::string body;
        std::function<bool(const Settings&)> check;
    };
    // A refused line leaves the value as it stood, be it the default or one set by an earlier
    // line: after "assoc never", "assoc later" still leaves 1. The parts of a "panel" line are
    // judged one by one, but a "font-size" line counts whole or not at all. Widths from 200 to 520
    // are taken, both ends included; 199 and 521 leave the default 280.
    const Case cases[] = {
        {"theme", "theme dark\n", [](const Settings& s) { return s.theme == 1; }},
        {"theme bad word", "theme Dark\n", [&](const Settings& s) { return s.theme == 0; }},
        {"later line wins", "theme dark\ntheme light\n", [](const Settings& s) { return s.theme == 0; }},
        {"crlf lines", "theme dark\r\npanel 0\r\n", [](const Settings& s) { return s.theme == 1 && !s.panel_shown; }},
        {"font-size", "font-size 5 absolute 3\n",
         [](const Settings& s) {
             // The word sets the first field, true for "absolute" and false for "relative"; the
             // numbers before and after it fill the second and third.
             return s.text_scale == TextScale{true, 5, 3};
         }},
        {"font-size all or nothing", "font-size 8 absolute 3\nfont-size 1 relative 5\nfont-size 1 big 2\n",
         [&](const Settings& s) { return s.text_scale == d.text_scale; }},
        {"font by any ASCII case", "font serif georgia\n", [](const Settings& s) { return s.fonts[1] == "Georgia"; }},
        {"font slot case matters", "font Serif georgia\n", [&](const Settings& s) { return s.fonts == d.fonts; }},
        {"quoted font name", "font monospace \"lucida console\"\n",
         [](const Settings& s) { return s.fonts[3] == "Lucida Console"; }},
        {"unknown font", "font default Helvetica\n", [&](const Settings& s) { return s.fonts == d.fonts; }},
        {"panel shown and width", "panel 0 300\n",
         [](const Settings& s) { return !s.panel_shown && s.panel_width == 300; }},
        {"panel parts stand alone", "panel maybe 400\n",
         [](const Settings& s) { return s.panel_shown && s.panel_width == 400; }},
        {"panel-width limits", "panel-width 199\npanel-width 521\n",
         [](const Settings& s) { return s.panel_width == 280; }},
        {"panel-width edges", "panel-width 520\n", [](const Settings& s) { return s.panel_width == 520; }},
        {"panel-width low edge", "panel-width +200\n", [](const Settings& s) { return s.panel_width == 200; }},
        {"tab", "tab recents\n", [](const Settings& s) { return s.panel_tab == PanelTab::Recents; }},
        {"assoc", "assoc never\nassoc later\n", [](const Settings& s) { return s.assoc == 1; }},
        {"wrong token count", "theme dark now\n", [](const Settings& s) { return s.theme == 0; }},
        {"unknown key", "colour dark\n", [&](const Settings& s) { return s == d; }},
        {"recent limits",
         "recent /a\nrecent \"\"\nrecent /a/\nrecent /b\nrecent /c\nrecent /d\nrecent /e\nrecent /f\nrecent "
         "/g\nrecent /h\nrecent /i\nrecent /j\nrecent /k\n",
         [](const Settings& s) {
             // Thirteen lines go in. The empty path is refused and "/a/" is the same path as "/a",
             // which leaves the eleven from /a to /k; the limit of ten then drops the last, /k.
             return s.recent.size() == 10 && s.recent.front() == "/a" && s.recent.back() == "/j";
         }},
        {"path with spaces", "recent \"/my books/a b.pdb\"\n",
         [](const Settings& s) { return s.recent == std::vector<fs::path>{"/my books/a b.pdb"}; }},
        {"bare token keeps backslash", "recent C:\\x\n",
         [](const Settings& s) { return s.recent == std::vector<fs::path>{"C:\\x"}; }},
        {"quote followed by a letter", "recent \"/a\"b\n", [](const Settings& s) { return s.recent.empty(); }},
        {"quote inside bare token", "recent /a\"b\n", [](const Settings& s) { return s.recent.empty(); }},
        {"unclosed quote", "recent \"/a\n", [](const Settings& s) { return s.recent.empty(); }},
        {"unknown escape", "recent \"/a\\q\"\n", [](const Settings& s) { return s.recent.empty(); }},
        {"surrogate escape", "recent \"\\u{d800}\"\n", [](const Settings& s) { return s.recent.empty(); }},
        {"escape too long", "recent \"\\u{0000041}\"\n", [](const Settings& s) { return s.recent.empty(); }},
        {"escape beyond Unicode", "recent \"\\u{110000}\"\n", [](const Settings& s) { return s.recent.empty(); }},
        {"good escapes", "recent \"/\\u{E9}\\t\\\\\\\"\"\n",
         [](const Settings& s) { return s.recent == std::vector<fs::path>{"/\xc3\xa9\t\\\""}; }},
    };
    // Each body is parsed by itself, so no case sees settings left by the one before.
    for (const auto& c : cases) EXPECT_TRUE(c.check(parse(c.body))) << c.what;
}

TEST(SettingsKeys, DocumentRecordsAndMarks) {
    // The last and mark lines belong to the doc line before them, so the first mark here, with no
    // doc yet, is dropped. A second doc line for a path and numbers already read goes on filling
    // the first record.
    const Settings s = parse(
        "mark 5 1 \"before any doc\"\n"
        "doc /d/a.pdb 100 7\nlast 42\nmark 9 2 second\nmark 3 3 first\nmark 9 4 third\n"
        "doc /d/b.pdb x 7\nlast 1\nmark 1 1 orphan\n"             // bad size: unread, with its lines
        "doc /d//a.pdb/ 100 7\nmark 10 5 merged\n"                // same identity: one record
        "doc /d/c.pdb 1 1\ndoc /d/c.pdb 1\nmark 2 2 not-c-s\n");  // three tokens: unread, not c's mark
    // The two spellings of a.pdb make one record and the valid c.pdb line the other. The two
    // unread ones are b.pdb, with its bad size, and the c.pdb line that lacks a token.
    ASSERT_EQ(s.documents.size(), 2u);
    const DocRecord& a = s.documents[0];
    EXPECT_EQ(a.path, "/d/a.pdb");
    // The merging doc line has no "last" of its own and must not wipe the one read before.
    EXPECT_EQ(a.last, 42u);
    // Marks are ordered by their first number, not by their place in the file: 9, 3, 9, 10 becomes
    // 3, 9, 9, 10.
    ASSERT_EQ(a.marks.size(), 4u);
    EXPECT_EQ(a.marks[0].label, "first");
    EXPECT_EQ(a.marks[1].label, "second");
    EXPECT_EQ(a.marks[2].label, "third");  // equal offsets keep their order
    EXPECT_EQ(a.marks[3].label, "merged");
    EXPECT_EQ(s.documents[1].path, "/d/c.pdb");
    EXPECT_EQ(s.documents[1].marks.size(), 0u);
    EXPECT_EQ(s.unread.size(), 2u);
}

// A doc line that cannot be read keeps its record as the file holds it: the
// doc line and the last and mark lines after it, byte for byte, written
// back by the next write; the records around it are read.
TEST(SettingsRecords, UnreadRecordsAreWrittenBackAsTheFileHoldsThem) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> unread;
        std::size_t first_line;  // of the first unread record
        std::size_t readable;    // records read
    };
    // An unread record runs from its doc line to the next doc line or to another key: after "theme
    // dark" the mark belongs to no record and is lost. As the CRLF case shows, the kept text has
    // plain line feeds and no blank lines, while bytes that are not UTF-8 stay as they are.
    const Case cases[] = {
        {"a damaged size",
         "doc /d/a.pdb 100 7\nmark 1 1 a\ndoc /d/b.pdb 14591x 7\nlast 3\nmark 1 1 b1\nmark 2 2 \"b 2\"\n"
         "doc /d/c.pdb 5 5\nmark 1 1 c\n",
         {"doc /d/b.pdb 14591x 7\nlast 3\nmark 1 1 b1\nmark 2 2 \"b 2\"\n"},
         4,
         2},
        {"a lost token, the first record",
         "doc /d/b.pdb 1\nmark 2 2 b\ndoc /d/a.pdb 1 1\n",
         {"doc /d/b.pdb 1\nmark 2 2 b\n"},
         2,
         1},
        {"a lost quote", "doc \"/d/b c.pdb 1 1\nmark 2 2 b\n", {"doc \"/d/b c.pdb 1 1\nmark 2 2 b\n"}, 2, 0},
        {"bytes that are not UTF-8",
         "doc /d/\xff.pdb 1x 1\nmark 1 1 \"\xfe\"\n",
         {"doc /d/\xff.pdb 1x 1\nmark 1 1 \"\xfe\"\n"},
         2,
         0},
        {"another key ends it", "doc /d/b.pdb 1 x\ntheme dark\nmark 1 1 lost\n", {"doc /d/b.pdb 1 x\n"}, 2, 0},
        {"two, with CRLF lines and a blank line",
         "doc /d/b.pdb x 1\r\n\r\nmark 1 1 b\r\ndoc \"\" 1 1\n",
         {"doc /d/b.pdb x 1\nmark 1 1 b\n", "doc \"\" 1 1\n"},
         2,
         0},
    };
    for (const Case& c : cases) {
        const auto s = parse_settings(HEADER + c.body);
        ASSERT_TRUE(s) << c.what;
        // Fatal, because the loop below indexes by the expected count and front() needs at least
        // one unread record.
        ASSERT_EQ(s->unread.size(), c.unread.size()) << c.what;
        for (std::size_t i = 0; i < c.unread.size(); ++i) EXPECT_EQ(s->unread[i].text, c.unread[i]) << c.what;
        EXPECT_EQ(s->unread.front().line, c.first_line) << c.what;
        EXPECT_EQ(s->documents.size(), c.readable) << c.what;
        // The kept text must appear unbroken in what is written, and reading that again must give
        // equal settings, so that repeated saves neither lose a damaged record nor attach its
        // marks to a neighbour.
        const std::string written = settings_text(*s);
        for (const auto& u : c.unread) EXPECT_NE(written.find(u), std::string::npos) << c.what;
        const auto back = parse_settings(written);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(*back, *s) << c.what;
    }
}

TEST(SettingsKeys, MarksPerRecordAreCapped) {
    std::string body = "doc /a 1 1\n";
    // The body holds 1001 marks, and exactly MAX_MARKS must remain: the surplus is dropped without
    // refusing the record or the file.
    for (int i = 0; i < 1001; ++i) body += "mark " + std::to_string(i) + " 1 m\n";
    EXPECT_EQ(parse(body).documents[0].marks.size(), MAX_MARKS);
}

TEST(SettingsKeys, LegacyTextSizeChoosesTheNearestStep) {
    // The expected steps fit sizes that shrink by a factor of 1.2: 25.92 is step 0, 21.6 step 1,
    // 18 step 2 and 15 step 3. A finite size beyond either end takes the end step, so 1e9 gives 0,
    // while 0 and -4 give 7.
    const std::pair<const char*, int> cases[] = {
        {"18", 2}, {"25.92", 0}, {"0", 7}, {"-4", 7}, {"1e9", 0}, {"15", 3}, {"+21.6", 1},
    };
    for (const auto& [value, step] : cases) {
        const Settings s = parse(std::string("text-size ") + value + "\n");
        // The cast is needed because braces refuse to narrow an int to the byte-sized field. An
        // old size always becomes a relative scale, with 1 as the third value.
        EXPECT_EQ(s.text_scale, (TextScale{false, static_cast<std::uint8_t>(step), 1})) << value;
    }
    // A value that is not finite has no nearest step, so the line is ignored and the default
    // stays.
    EXPECT_EQ(parse("text-size nan\n").text_scale, TextScale{});
    EXPECT_EQ(parse("text-size inf\n").text_scale, TextScale{});
    // A font-size line anywhere wins.
    EXPECT_EQ(parse("text-size 25.92\nfont-size 4 relative 2\ntext-size 18\n").text_scale, (TextScale{false, 4, 2}));
}

TEST(SettingsRecords, TrimmingAndRecordLookup) {
    Settings s;
    // 600 records, of which only number 550 has a mark, well past the point where trimming starts.
    for (int i = 0; i < 600; ++i) {
        DocRecord r{fs::path("/d/" + std::to_string(i)), 1, 1, std::nullopt, {}};
        if (i == 550) r.marks.push_back({"m", 1, 1});
        s.documents.push_back(r);
    }
    // Trimming keeps the first 500 records and, beyond them, those that hold marks, so a reader's
    // marks are not lost with old entries: 500 + 1 = 501, with /d/550 now last.
    s.trim_documents();
    ASSERT_EQ(s.documents.size(), 501u);
    EXPECT_EQ(s.documents.back().path, "/d/550");

    // Looking a record up also moves it to the front. "/d/./7" finds /d/7 because paths are
    // compared normalised, and /d/0, first until now, slides to second place.
    DocRecord& again = s.document_record({"/d/./7", 1, 1});
    EXPECT_EQ(again.path, "/d/7");
    EXPECT_EQ(s.documents[0].path, "/d/7");
    EXPECT_EQ(s.documents[1].path, "/d/0");
    // The size is part of a record's identity, so the same path with size 2 gets a record of its
    // own at the front, and the old /d/7 stays behind it.
    DocRecord& changed = s.document_record({"/d/7", 2, 1});  // rewritten file: a new record
    EXPECT_EQ(changed.size, 2u);
    EXPECT_EQ(s.documents[1].path, "/d/7");
}

TEST(SettingsWriter, EscapesReadBackUnchanged) {
    // Mixes characters that have a short escape, control characters that have none, and an é that
    // needs none.
    const std::string label = "a \"q\" \\ \t \n \r \xc2\x85 \x7f \x1f end \xc3\xa9";
    EXPECT_EQ(escape_value(label), "\"a \\\"q\\\" \\\\ \\t \\n \\r \\u{85} \\u{7f} \\u{1f} end \xc3\xa9\"");

    // Values are set away from the defaults (theme 0, panel shown, width 280), since a field the
    // writer forgot would otherwise come back equal by chance.
    Settings s;
    s.theme = 1;
    s.text_scale = {true, 6, 4};
    s.fonts = {"Georgia", "Arial", "Tahoma", "Consolas"};
    s.panel_shown = false;
    s.panel_width = 333;
    s.panel_tab = PanelTab::Sommaire;
    s.assoc = 1;
    s.recent = {"/b/with space.pdb", "/a.pdb"};
    // Covers a label full of escapes, an empty label and a path with a space. The marks are given
    // in rising order because reading sorts them, and the comparison below counts their order.
    s.documents.push_back({"/b/with space.pdb", 10, 20, 30u, {{label, 5, 1}, {"", 6, 1}, {"z", 7, 9}}});
    s.documents.push_back({"/c.pdb", 1, 2, std::nullopt, {}});
    const auto back = parse_settings(settings_text(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
}

TEST(SettingsWriter, LeavesOutPathsThatAreNotUtf8) {
    Settings s;
    s.recent = {"/ok", fs::path("/bad\xff")};
    // Has a last position and a mark, so leaving out the record must leave out its lines too; only
    // /good may come back.
    s.documents.push_back({fs::path("/bad\xff"), 1, 1, 3u, {{"m", 1, 1}}});
    s.documents.push_back({"/good", 1, 1, std::nullopt, {}});
    const auto back = parse_settings(settings_text(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->recent, std::vector<fs::path>{"/ok"});
    ASSERT_EQ(back->documents.size(), 1u);
    EXPECT_EQ(back->documents[0].path, "/good");
}

TEST(SettingsWriter, StopsBeforeTheSizeLimit) {
    Settings s;
    // Each mark line is a little over 4000 bytes, so the 3000 marks need about 12 MB, well over
    // the 8 MiB limit.
    const std::string big_label(4000, 'x');
    for (int d = 0; d < 3; ++d) {
        DocRecord r{fs::path("/doc" + std::to_string(d)), 1, 1, 1u, {}};
        for (int m = 0; m < 1000; ++m) r.marks.push_back({big_label, static_cast<std::uint64_t>(m), 0});
        s.documents.push_back(std::move(r));
    }
    const std::string text = settings_text(s);
    EXPECT_LE(text.size(), MAX_SETTINGS_BYTES);
    // The writer must fill the space it has: it may stop short by less than one more mark line,
    // which 5000 bytes covers.
    EXPECT_GT(text.size(), MAX_SETTINGS_BYTES - 5000);
    const auto back = parse_settings(text);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->documents.size(), 3u);  // the third record is cut inside its marks
    // Two full records take about 8.02 million of the 8,388,608 bytes. What is left holds some 90
    // marks of the third, hence the bound of 200 below.
    EXPECT_EQ(back->documents[1].marks.size(), 1000u);
    EXPECT_LT(back->documents[2].marks.size(), 200u);
}

using SettingsFiles = folivex::test::TempHome;

TEST_F(SettingsFiles, ReadingLimitsAndErrors) {
    const auto file = home_ / "s.txt";
    // The result has two layers: the outer one tells of an error, the inner one whether there was
    // a file. A missing file is no error, just an empty inner value.
    const auto absent = read_settings(file);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());

    // Exactly 8 MiB is read; one byte more is too large.
    std::string text = HEADER + "theme dark\n";
    // Spaces fill the text up to the limit. They stand on a line of their own after "theme dark",
    // so that line still parses.
    text.resize(MAX_SETTINGS_BYTES, ' ');
    std::ofstream(file, std::ios::binary) << text;
    // The stream above was a temporary, closed at the end of its statement, so the bytes are on
    // disk before this read.
    const auto exact = read_settings(file);
    ASSERT_TRUE(exact && *exact);
    EXPECT_EQ((*exact)->theme, 1);
    std::ofstream(file, std::ios::binary | std::ios::app) << " ";
    const auto large = read_settings(file);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message(), "settings file too large");

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "";
    // An empty file exists but lacks the header, so it is an error, unlike the missing file above.
    ASSERT_FALSE(read_settings(file));
    EXPECT_EQ(read_settings(file).error().message(), "not a settings file of this version");

    // Bytes that are not UTF-8 are replaced, not refused.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << HEADER << "recent /a\xff\nrecent /b\n";
    // The stray byte becomes U+FFFD, EF BF BD in UTF-8, and the line still counts as a recent
    // path; the line after it is read as usual.
    const auto lossy = read_settings(file);
    ASSERT_TRUE(lossy && *lossy);
    EXPECT_EQ((*lossy)->recent, (std::vector<fs::path>{"/a\xef\xbf\xbd", "/b"}));

    EXPECT_FALSE(read_settings(home_));  // a folder is an I/O error
}

TEST_F(SettingsFiles, WritingCreatesFoldersAndKeepsTheTargetOnFailure) {
    const auto file = home_ / "new" / "folder" / "s.txt";
    Settings s;
    s.theme = 1;
    // Neither "new" nor "folder" exists yet: the write has to make both.
    ASSERT_TRUE(write_settings(file, s));
    const auto back = read_settings(file);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, s);

    // Occupies the name the next write would use for its temporary file, which makes that write
    // fail. It has to come straight before the write it blocks.
    std::ofstream(folivex::atomic_file::next_temporary_path(file)) << "stale";
    EXPECT_FALSE(write_settings(file, Settings{}));
    // The refused write carried theme 0, so reading 1 shows that the old file was left whole.
    EXPECT_EQ((*read_settings(file))->theme, 1);
}

// Through a symbolic link (as to a folder of one's own dotfiles) the write
// goes to the file the link names, and the link stays.
TEST_F(SettingsFiles, ALinkedFileStaysALinkAndItsTargetTakesTheWrite) {
    struct Case {
        const char* what;
        // Paths are relative to home_. A leading "@/" stands for home_ itself, whose absolute path
        // is not known when the table is written.
        std::vector<std::pair<const char*, const char*>> links;  // link, what it holds
        const char* target;
    };
    const Case cases[] = {
        {"absolute", {{"config/s.txt", "@/dotfiles/s.txt"}}, "dotfiles/s.txt"},
        {"relative", {{"config/s.txt", "../dotfiles/s.txt"}}, "dotfiles/s.txt"},
        {"a chain",
         {{"config/s.txt", "../dotfiles/link.txt"}, {"dotfiles/link.txt", "real/s.txt"}},
         "dotfiles/real/s.txt"},
        {"to a file not made yet", {{"config/s.txt", "../dotfiles/new/s.txt"}}, "dotfiles/new/s.txt"},
    };
    Settings s;
    s.theme = 1;
    for (const Case& c : cases) {
        // Each case starts from fresh folders, since links and targets left by the last one would
        // make creating the new links fail or hide a missing write.
        fs::remove_all(home_ / "config");
        fs::remove_all(home_ / "dotfiles");
        fs::create_directories(home_ / "config");
        fs::create_directories(home_ / "dotfiles/real");
        // The targets begin with the header alone, which reads as theme 0, so finding theme 1
        // later proves that the write arrived there.
        folivex::test::write_file(home_ / "dotfiles/s.txt", HEADER);
        folivex::test::write_file(home_ / "dotfiles/real/s.txt", HEADER);
        for (const auto& [link, to] : c.links) {
            // Skips both characters of "@/": were the slash kept, the right side would be an
            // absolute path and replace home_ instead of being joined to it.
            const std::string held = to[0] == '@' ? (home_ / (to + 2)).string() : to;
            fs::create_symlink(held, home_ / link);
        }
        ASSERT_TRUE(write_settings(home_ / "config/s.txt", s)) << c.what;
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(home_ / link)) << c.what << ": " << link;
            // The link must hold the same text as before, a relative one still relative, not
            // merely lead to the same file.
            EXPECT_EQ(fs::read_symlink(home_ / link), to[0] == '@' ? home_ / (to + 2) : fs::path(to)) << c.what;
        }
        EXPECT_EQ((*read_settings(home_ / c.target))->theme, 1) << c.what;
        // Only the link may be in its folder: no temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "config"), fs::directory_iterator()), 1) << c.what;
    }
    // A loop of links is refused, and nothing is made.
    fs::remove_all(home_ / "config");
    fs::create_directories(home_ / "config");
    // a names b and b names a, so following either never reaches a file.
    fs::create_symlink("b", home_ / "config/a");
    fs::create_symlink("a", home_ / "config/b");
    const auto looped = write_settings(home_ / "config/a", s);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);
    // Just the two links remain, so the refused write put no file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "config"), fs::directory_iterator()), 2);
}

// The file lists the documents read and the marks' labels: a write keeps
// the file's own permission bits, and a new file and the folders made for
// it are its owner's alone, whatever the file-creation mask lets through.
TEST_F(SettingsFiles, AWriteKeepsTheFilesModeAndMakesNewOnesPrivate) {
    // The mask drops the file-type bits that st_mode also carries and keeps the permission bits
    // with set-user-ID, set-group-ID and sticky.
    const auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // With 022, files and folders asked for with the usual 0666 and 0777 would come out as 0644
    // and 0755, so the 0600 and 0700 expected below must be the writer's own choice. The mask
    // belongs to the whole process and is put back at the end.
    const ::mode_t old_mask = ::umask(022);
    const std::pair<::mode_t, ::mode_t> kept[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}};
    for (const auto& [before, after] : kept) {
        const auto file = home_ / "s.txt";
        folivex::test::write_file(file, HEADER);
        // Sets the mode explicitly, since the file may remain from the round before with that
        // round's mode, and the mask affects one newly made.
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        ASSERT_TRUE(write_settings(file, Settings{}));
        EXPECT_EQ(mode_of(file), after) << std::oct << before;
    }
    // Through a link, the mode of the file it names.
    folivex::test::write_file(home_ / "target.txt", HEADER);
    ASSERT_EQ(::chmod((home_ / "target.txt").c_str(), 0600), 0);
    // A relative link is resolved from the folder that holds it, so this names target.txt in
    // home_.
    fs::create_symlink("target.txt", home_ / "link.txt");
    ASSERT_TRUE(write_settings(home_ / "link.txt", Settings{}));
    EXPECT_EQ(mode_of(home_ / "target.txt"), 0600u);

    // Taken before the write, which makes a and a/b below home_, to show that only folders it
    // creates get the private mode.
    const ::mode_t home_mode = mode_of(home_);
    ASSERT_TRUE(write_settings(home_ / "a/b/s.txt", Settings{}));
    EXPECT_EQ(mode_of(home_ / "a/b/s.txt"), 0600u);
    EXPECT_EQ(mode_of(home_ / "a/b"), 0700u);
    EXPECT_EQ(mode_of(home_ / "a"), 0700u);
    EXPECT_EQ(mode_of(home_), home_mode);  // a folder there already is left alone
    ::umask(old_mask);
}

TEST(SettingsPath, FromXdgConfigHomeOrHome) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    // The values are copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointers serve only to tell a variable that was unset from one that was empty.
    const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    ::setenv("XDG_CONFIG_HOME", "/x", 1);
    ::setenv("HOME", "/h", 1);
    // An absolute XDG_CONFIG_HOME wins over HOME.
    EXPECT_EQ(settings_path(), fs::path("/x/folivex-reader/folivex-reader-settings.txt"));
    ::setenv("XDG_CONFIG_HOME", "rel", 1);
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME.
    EXPECT_EQ(settings_path(), fs::path("/h/.config/folivex-reader/folivex-reader-settings.txt"));
    ::setenv("HOME", "", 1);
    // XDG_CONFIG_HOME is still relative and HOME is now empty, so there is no folder to name and
    // no path is returned.
    EXPECT_EQ(settings_path(), std::nullopt);
    // A variable that was unset is removed again rather than set to "", so later tests in this
    // process find the environment as it was.
    old_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

TEST(PathComparison, ComponentsAndNormalisation) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Single dots, doubled slashes and a final slash do not count, and case does. A ".." is kept,
    // except right after the root, where it can lead nowhere else: /a/x/../b need not be /a/b if x
    // is a link.
    const Case cases[] = {
        {"/a/./b", "/a/b", true}, {"/a/x/../b", "/a/b", false}, {"/../a", "/a", true},    {"/a//b/", "/a/b", true},
        {"a/b", "./a/b", true},   {"/a/b", "/a/B", false},      {"/a/b/..", "/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_FALSE(components_equal("a/b", "./a/b"));  // a leading "." counts for the plain comparison
    EXPECT_EQ(normalize_path("/a/b/.."), (std::vector<std::string>{"/", "a", "b", ".."}));
    EXPECT_EQ(normalize_path("/../a"), (std::vector<std::string>{"/", "a"}));
}

TEST(PathComparison, RecentEntriesAreAbsoluteWithoutDotsOrLinksResolved) {
    // Dots and doubled slashes go, but ".." stays, as dropping it could name another file where a
    // link is involved. A relative path is put under the current folder.
    EXPECT_EQ(recent_entry("/a/./b//c.pdb"), std::filesystem::path("/a/b/c.pdb"));
    EXPECT_EQ(recent_entry("/a/../b.pdb"), std::filesystem::path("/a/../b.pdb"));
    EXPECT_EQ(recent_entry("./x/./y.pdb"), std::filesystem::current_path() / "x/y.pdb");
}

}  // namespace

namespace {

// Any text reads without harm, and what was read writes back to the same settings.
TEST(SettingsRobustness, RandomTextsReadAndRoundTrip) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated. The numbers
    // are reduced with % rather than a standard distribution, whose results may differ between
    // libraries.
    std::mt19937 rng(1234);
    // Fragments that join into half-valid lines: keys without values, open quotes, cut escapes, a
    // number too large for 64 bits, and Unicode line separators that are not line feeds.
    const std::string pieces[] = {"doc ",
                                  "mark ",
                                  "last ",
                                  "recent ",
                                  "\"",
                                  "\\",
                                  "\\u{",
                                  "}",
                                  " ",
                                  "\n",
                                  "\r\n",
                                  "1",
                                  "+",
                                  "99999999999999999999",
                                  "font ",
                                  "serif",
                                  "x",
                                  "\xc2\x85",
                                  "\xe2\x80\xa8",
                                  "\xff",
                                  "\\n",
                                  "theme dark",
                                  "panel ",
                                  "tab recents",
                                  "text-size ",
                                  "1e",
                                  "font-size 3 absolute 2"};
    for (int round = 0; round < 2000; ++round) {
        std::string text = HEADER;
        // From 0 to 199 pieces, so the header alone can come up too. The header ends with a line
        // feed, which keeps the pieces from spoiling it.
        const int n = static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        // Invalid bytes such as \xff are replaced before parsing, so this loop tries odd lines and
        // escapes rather than raw bytes.
        const auto s = parse_settings(folivex::utf8::lossy(text));
        ASSERT_TRUE(s.has_value());
        // Compares settings, not texts: ignored lines are not written back, so the text may
        // differ, but what was understood must survive the writer unchanged.
        const auto back = parse_settings(settings_text(*s));
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(*back, *s) << text;
    }
}

}  // namespace
