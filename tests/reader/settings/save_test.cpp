// Settings saving between windows: the merge of one window's changes into
// the file another window wrote (single values, recent lists, and marks one
// by one through a table of interleaved saves), the retry delays, the files
// that cannot be written, and the copy kept of a file this version cannot
// read.
#include "reader/settings/save.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/reader/binary.hpp"

using namespace folivex::reader;
using config::DocRecord;
using config::FileIdentity;
using config::Settings;
namespace fs = std::filesystem;

namespace {

DocRecord record(const char* path, std::uint32_t last) { return DocRecord{path, 10, 20, last, {}}; }
FileIdentity identity(const char* path) { return FileIdentity{path, 10, 20}; }

TEST(SettingsMerge, EachWindowKeepsTheValuesItChanged) {
    // Window A changes the theme and saves; window B changes the panel width
    // and saves later.
    const Settings start;
    Settings a = start;
    a.theme = 1;
    const Settings file_after_a = settings_save::merge(start, a, start, {});
    Settings b = start;
    b.panel_width = 400;
    const Settings file_after_b = settings_save::merge(file_after_a, b, start, {});
    EXPECT_EQ(file_after_b.theme, 1);
    EXPECT_EQ(file_after_b.panel_width, 400);
    // B keeps showing its own theme.
    EXPECT_EQ(settings_save::adopt_written(b, file_after_b).theme, 0);
    EXPECT_EQ(settings_save::adopt_written(b, file_after_b).panel_width, 400);
}

TEST(SettingsMerge, RecentLists) {
    Settings file, window, written;
    file.recent = {"/f/1", "/f/2"};
    // Untouched window: the file's list first, the window's entries after.
    written.recent = window.recent = {"/w/1", "/f/2"};
    EXPECT_EQ(settings_save::merge(file, window, written, {}).recent, (std::vector<fs::path>{"/f/1", "/f/2", "/w/1"}));
    // A path the window removed goes from the file's list too, even when the
    // other window moved it first.
    written.recent = {"/f/1", "/f/2"};
    window.recent = {"/f/2"};
    file.recent = {"/f/1", "/f/2", "/x"};
    EXPECT_EQ(settings_save::merge(file, window, written, {}).recent, (std::vector<fs::path>{"/f/2", "/x"}));
    // Never more than 10, compared component-wise.
    window.recent.clear();
    written.recent = {"/other"};
    file.recent.clear();
    for (int i = 0; i < 8; ++i) window.recent.push_back("/w/" + std::to_string(i));
    for (int i = 0; i < 8; ++i) file.recent.push_back("/f/" + std::to_string(i));
    file.recent.push_back("/w//0/");
    const auto merged = settings_save::merge(file, window, written, {}).recent;
    ASSERT_EQ(merged.size(), 10u);
    EXPECT_EQ(merged[7], fs::path("/w/7"));
    EXPECT_EQ(merged[9], fs::path("/f/1"));
}

TEST(SettingsMerge, ChangedRecordsReplaceTheFilesAndOthersSurvive) {
    Settings file, window, written;
    file.documents = {record("/doc/a", 5), record("/doc/b", 7)};
    window.documents = {record("/doc/b", 99), record("/doc/c", 1)};
    const Settings out = settings_save::merge(file, window, written, {identity("/doc/b")});
    ASSERT_EQ(out.documents.size(), 2u);
    EXPECT_EQ(out.documents[0].path, fs::path("/doc/b"));
    EXPECT_EQ(out.documents[0].last, 99u);
    EXPECT_EQ(out.documents[1].path, fs::path("/doc/a"));
}

TEST(SettingsSave, RetryDelays) {
    const std::pair<std::uint32_t, long> cases[] = {{1, 2},  {2, 4},  {3, 8},  {4, 16},
                                                    {5, 32}, {6, 60}, {7, 60}, {UINT32_MAX, 60}};
    for (const auto& [k, seconds] : cases) EXPECT_EQ(settings_save::retry_delay(k).count(), seconds) << k;
}

class KeepCopy : public folivex::test::TempHome {};

TEST_F(KeepCopy, CopiesByteForByteReplacingAnOlderCopy) {
    const fs::path file = home_ / "s.txt";
    const std::string bytes = std::string("folivex-reader-settings 2\n\0\xff\n", 30);
    folivex::test::write_file(file, bytes);
    folivex::test::write_file(home_ / "s.txt.bak", "old");
    const auto copy = settings_save::keep_copy(file);
    ASSERT_TRUE(copy && *copy);
    EXPECT_EQ(**copy, home_ / "s.txt.bak");
    EXPECT_EQ(folivex::test::slurp(**copy), bytes);
    EXPECT_FALSE(settings_save::keep_copy(home_ / "missing.txt"));
}

TEST_F(KeepCopy, NothingToKeepMakesNoCopy) {
    // A folder in the settings file's place, and an empty file.
    fs::create_directories(home_ / "dir.txt");
    folivex::test::write_file(home_ / "empty.txt", "");
    for (const char* name : {"dir.txt", "empty.txt"}) {
        const auto copy = settings_save::keep_copy(home_ / name);
        ASSERT_TRUE(copy) << name;
        EXPECT_FALSE(*copy) << name;
        EXPECT_FALSE(fs::exists(home_ / (std::string(name) + ".bak"))) << name;
    }
}

// One window of the reader as the save sees it: what it shows, what it last
// read or wrote, and the documents it changed since.
struct Window {
    static FileIdentity book() { return FileIdentity{"/livres/conte.pdb", 100, 200}; }

    void load(const fs::path& file) {
        const auto read = config::read_settings(file);
        ASSERT_TRUE(read);
        settings = read->value_or(Settings{});
        written = settings;
        changed.clear();
    }
    void touch() {
        if (changed.empty()) changed.push_back(book());
    }
    config::DocRecord& record() {
        touch();
        return settings.document_record(book());
    }
    // A mark made in this window; its creation time is its offset, so that
    // two windows marking one place in one second meet.
    void add(std::uint32_t offset, std::string label) { config::insert_mark(record().marks, {label, offset, offset}); }
    void remove(std::uint32_t offset) {
        auto& marks = record().marks;
        std::erase_if(marks, [&](const config::MarkRecord& m) { return m.offset == offset; });
    }
    void rename(std::uint32_t offset, std::string label) {
        for (auto& m : record().marks)
            if (m.offset == offset) m.label = label;
    }
    void save(const fs::path& file) {
        // A window that waited its time for the lock in vain keeps its
        // changes and saves again later, as the reader's keeper does: on a
        // loaded machine, a window saving back to back can hold the lock
        // through another's whole wait.
        std::expected<Settings, std::error_code> record;
        for (int attempt = 0; attempt < 100; ++attempt) {
            dropped.clear();
            record = settings_save::write_merged(file, settings, written, changed, config::write_settings, &dropped);
            if (record || record.error() != std::errc::resource_unavailable_try_again) break;
        }
        ASSERT_TRUE(record) << record.error().message();
        settings = settings_save::adopt_written(settings, std::move(*record));
        written = settings;
        changed.clear();
    }

    Settings settings, written;
    std::vector<FileIdentity> changed;
    std::vector<settings_save::DroppedMark> dropped;  // by the last save
};

// The marks of the book in the file, as "offset:label" words, and its position.
std::string marks_on_disk(const fs::path& file) {
    const auto read = config::read_settings(file);
    if (!read || !*read) return "(no file)";
    const auto* r = settings_save::find_record(**read, Window::book());
    if (r == nullptr) return "(no record)";
    std::string out;
    for (const auto& m : r->marks) out += (out.empty() ? "" : " ") + std::to_string(m.offset) + ":" + m.label;
    if (r->last) out += " @" + std::to_string(*r->last);
    return out;
}

class Interleavings : public folivex::test::TempHome {};

// Two windows, A and B, open the book whose record holds marks 1, 2 and 3
// at position 50, then take turns: "A+4" A adds a mark at 4 ("A+4:x"
// labels it x, else m4), "A-1" deletes the mark at 1, "A=1:x" renames it,
// "A@9" moves A's reading position to 9, "As" saves.
TEST_F(Interleavings, EveryMarkEitherWindowMadeStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"A+4 B+5 As Bs", "1:m1 2:m2 3:m3 4:m4 5:m5 @50"},
        {"A+4 As B+5 Bs", "1:m1 2:m2 3:m3 4:m4 5:m5 @50"},
        {"B+5 Bs A+4 As", "1:m1 2:m2 3:m3 4:m4 5:m5 @50"},
        {"A-1 B+4 As Bs", "2:m2 3:m3 4:m4 @50"},
        {"B+4 Bs A-1 As", "2:m2 3:m3 4:m4 @50"},
        {"A-1 B-1 As Bs", "2:m2 3:m3 @50"},
        {"A-2 B-3 Bs As", "1:m1 @50"},
        {"A+4 As Bs B-4 Bs", "1:m1 2:m2 3:m3 @50"},
        {"A+4 As A-4 As Bs", "1:m1 2:m2 3:m3 @50"},
        {"A+4 As B+6 Bs A-4 As Bs", "1:m1 2:m2 3:m3 6:m6 @50"},
        {"A=1:un B+4 Bs As", "1:un 2:m2 3:m3 4:m4 @50"},
        {"A=1:un B=2:deux As Bs", "1:un 2:deux 3:m3 @50"},
        {"A=1:un B-1 As Bs", "2:m2 3:m3 @50"},
        // One place marked in both windows within one second.
        {"A+7 B+7 As Bs", "1:m1 2:m2 3:m3 7:m7 @50"},
        {"A+7:a B+7:b As Bs", "1:m1 2:m2 3:m3 7:a 7:b @50"},
        // The latest save of a moved position wins; a window that did not
        // move keeps the other's.
        {"A@100 B@200 As Bs", "1:m1 2:m2 3:m3 @200"},
        {"A@100 B@200 Bs As", "1:m1 2:m2 3:m3 @100"},
        {"A@100 B+4 As Bs", "1:m1 2:m2 3:m3 4:m4 @100"},
    };
    const fs::path file = home_ / "s.txt";
    for (const auto& [steps, expected] : cases) {
        Settings start;
        start.documents.push_back({Window::book().path, 100, 200, 50, {{"m1", 1, 1}, {"m2", 2, 2}, {"m3", 3, 3}}});
        ASSERT_TRUE(config::write_settings(file, start));
        std::map<char, Window> w;
        w['A'].load(file);
        w['B'].load(file);
        std::istringstream in(steps);
        for (std::string step; in >> step;) {
            Window& window = w[step[0]];
            if (step[1] == 's') {
                window.save(file);
                continue;
            }
            const std::string arg = step.substr(2);
            const auto colon = arg.find(':');
            const auto offset = static_cast<std::uint32_t>(std::stoul(arg.substr(0, colon)));
            const std::string label = colon == std::string::npos ? "m" + arg : arg.substr(colon + 1);
            switch (step[1]) {
                case 's':
                    window.save(file);
                    break;
                case '+':
                    window.add(offset, label);
                    break;
                case '-':
                    window.remove(offset);
                    break;
                case '=':
                    window.rename(offset, label);
                    break;
                case '@':
                    window.record().last = offset;
                    break;
                default:
                    FAIL() << step;
            }
        }
        EXPECT_EQ(marks_on_disk(file), expected) << steps;
    }
}

// Two windows each under the limit of marks whose saves meet past it: the
// file keeps the marks made last (here, the higher offsets), and the save
// that could not keep the others names them.
TEST_F(Interleavings, MarksPastTheLimitKeepTheLatestAndNameTheOthers) {
    struct Case {
        const char* what;
        std::uint32_t a, b;       // marks A makes (offsets 1..a), then B (a+1..a+b)
        std::uint32_t b_deletes;  // of A's marks, seen after A's save
        std::size_t dropped;      // named by B's save, offsets 1..dropped
    } cases[] = {
        {"600 and 600", 600, 600, 0, 200},
        {"500 and 500: as many as a record holds", 500, 500, 0, 0},
        {"1000 and 1", 1000, 1, 0, 1},
        {"1000, then one deleted and one added", 1000, 1, 1, 0},
    };
    const fs::path file = home_ / "s.txt";
    for (const Case& c : cases) {
        ASSERT_TRUE(config::write_settings(file, Settings{}));
        Window a, b;
        a.load(file);
        b.load(file);
        for (std::uint32_t i = 1; i <= c.a; ++i) a.add(i, "a");
        a.save(file);
        EXPECT_TRUE(a.dropped.empty()) << c.what;
        if (c.b_deletes != 0) {  // B sees A's marks, and deletes the last ones
            b.load(file);
            for (std::uint32_t i = 0; i < c.b_deletes; ++i) b.remove(c.a - i);
        }
        for (std::uint32_t i = 1; i <= c.b; ++i) b.add(c.a + i, "b");
        b.save(file);
        ASSERT_EQ(b.dropped.size(), c.dropped) << c.what;
        for (std::size_t i = 0; i < c.dropped; ++i) {
            EXPECT_EQ(b.dropped[i].mark.offset, i + 1) << c.what;
            EXPECT_EQ(b.dropped[i].document, Window::book().path) << c.what;
        }
        const auto read = config::read_settings(file);
        ASSERT_TRUE(read && *read);
        const auto* r = settings_save::find_record(**read, Window::book());
        ASSERT_NE(r, nullptr);
        const std::size_t total = c.a + c.b - c.b_deletes - c.dropped;
        ASSERT_EQ(r->marks.size(), total) << c.what;
        EXPECT_EQ(r->marks.front().offset, c.dropped + 1) << c.what;
        EXPECT_EQ(r->marks.back().offset, c.a + c.b) << c.what;
        EXPECT_EQ(b.settings.document_record(Window::book()).marks.size(), total)
            << c.what << ": the window shows the file";
    }
}

TEST_F(Interleavings, TwoProcessesSavingAtOnceLoseNoMark) {
    // Two processes add 40 marks each to one record, saving after each,
    // and delete every fifth of their own marks again.
    const fs::path file = home_ / "s.txt";
    ASSERT_TRUE(config::write_settings(file, Settings{}));
    std::vector<pid_t> children;
    for (std::uint32_t who = 1; who <= 2; ++who) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Window w;
            w.load(file);
            for (std::uint32_t i = 0; i < 40; ++i) {
                w.add(who * 1000 + i, "m");
                if (i % 5 == 4) w.remove(who * 1000 + i - 2);
                w.save(file);
            }
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = config::read_settings(file);
    ASSERT_TRUE(read && *read);
    const auto* r = settings_save::find_record(**read, Window::book());
    ASSERT_NE(r, nullptr);
    std::vector<std::uint32_t> offsets;
    for (const auto& m : r->marks) offsets.push_back(m.offset);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t who = 1; who <= 2; ++who)
        for (std::uint32_t i = 0; i < 40; ++i)
            if (i % 5 != 2) expected.push_back(who * 1000 + i);
    EXPECT_EQ(offsets, expected);
}

// A file this version cannot read whole is never written over: a later
// version's settings, or a header a damaged byte hides, would be lost to
// this window's own. Only an empty file is replaced.
TEST_F(Interleavings, AFileNotReadWholeIsLeftAsItIs) {
    const std::string later = "folivex-reader-settings 2\ndoc /livres/conte.pdb 100 200\nmark 1 1 m1\n";
    std::string large = "folivex-reader-settings 1\n";
    large.resize(config::MAX_SETTINGS_BYTES + 1, ' ');
    const struct Case {
        const char* what;
        std::string bytes;
        std::optional<config::LeftAsIs> refused;
    } cases[] = {
        {"a later version", later, config::LeftAsIs::LaterVersion},
        {"a damaged header", "folivex-reader-settingz 1\ndoc /livres/conte.pdb 100 200\n",
         config::LeftAsIs::NotSettings},
        {"a file too large", large, config::LeftAsIs::TooLarge},
        {"an empty file", "", std::nullopt},
    };
    const fs::path file = home_ / "s.txt";
    for (const Case& c : cases) {
        folivex::test::write_file(file, c.bytes);
        Window w;
        w.add(4, "m4");
        const auto record = settings_save::write_merged(file, w.settings, w.written, w.changed, config::write_settings);
        if (c.refused) {
            ASSERT_FALSE(record) << c.what;
            EXPECT_EQ(record.error(), *c.refused) << c.what;
            EXPECT_EQ(folivex::test::slurp(file), c.bytes) << c.what;
        } else {
            ASSERT_TRUE(record) << c.what;
            EXPECT_EQ(marks_on_disk(file), "4:m4") << c.what;
        }
        EXPECT_FALSE(fs::exists(home_ / "s.txt.bak")) << c.what;
    }
}

// A record whose doc line cannot be read survives the saves of two windows
// that each merge their marks into the file, byte for byte.
TEST_F(Interleavings, AnUnreadRecordSurvivesEverySave) {
    const std::string unread = "doc /livres/autre.pdb 14591x 7\nlast 3\nmark 1 1 un\nmark 2 2 \"deux \xe9\"\n";
    const fs::path file = home_ / "s.txt";
    folivex::test::write_file(file, "folivex-reader-settings 1\n" + unread + "doc /livres/conte.pdb 100 200\n");
    std::map<char, Window> w;
    w['A'].load(file);
    w['B'].load(file);
    w['A'].add(4, "m4");
    w['A'].save(file);
    w['B'].add(5, "m5");
    w['B'].save(file);
    EXPECT_EQ(marks_on_disk(file), "4:m4 5:m5");
    EXPECT_NE(folivex::test::slurp(file).find(unread), std::string::npos) << folivex::test::slurp(file);
}

class Unwritable : public folivex::test::TempHome {};

TEST_F(Unwritable, AReadOnlyFileOrAFolderIsNeitherReplacedNorCopied) {
    const fs::path file = home_ / "s.txt";
    Window w;
    w.add(4, "m4");
    // A read-only file: the superuser's rename would pass over it.
    ASSERT_TRUE(config::write_settings(file, Settings{}));
    const std::string before = folivex::test::slurp(file);
    ::chmod(file.c_str(), 0444);
    ASSERT_FALSE(settings_save::check_writable(file));
    EXPECT_EQ(settings_save::check_writable(file).error(), std::make_error_code(std::errc::permission_denied));
    auto record = settings_save::write_merged(file, w.settings, w.written, w.changed, config::write_settings);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(folivex::test::slurp(file), before);
    // A folder where the file should be: no copy of it, empty or not.
    const fs::path folder = home_ / "dossier.txt";
    fs::create_directories(folder);
    ASSERT_FALSE(settings_save::check_writable(folder));
    EXPECT_EQ(settings_save::check_writable(folder).error(), std::make_error_code(std::errc::is_a_directory));
    record = settings_save::write_merged(folder, w.settings, w.written, w.changed, config::write_settings);
    ASSERT_FALSE(record);
    EXPECT_FALSE(fs::exists(home_ / "dossier.txt.bak"));
    // A file where the folder should be.
    ASSERT_FALSE(settings_save::check_writable(file / "s.txt"));
    EXPECT_EQ(settings_save::check_writable(file / "s.txt").error(), std::make_error_code(std::errc::not_a_directory));
    // A missing folder is created by the write.
    EXPECT_TRUE(settings_save::check_writable(home_ / "a" / "b" / "s.txt"));
}

}  // namespace
