// Settings saving between windows: the merge of one window's changes into
// the file another window wrote, the retry delays, and the copy kept of a
// file this version cannot read.
#include "reader/settings_save.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, home_ / "s.txt.bak");
    EXPECT_EQ(folivex::test::slurp(*copy), bytes);
    EXPECT_FALSE(settings_save::keep_copy(home_ / "missing.txt"));
}

}  // namespace
