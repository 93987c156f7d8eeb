// The log's place and trimming, the panic hook's line, and atomic writes.
#include "platform/base/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/base/atomic_file.hpp"
#include "reader/logsetup.hpp"
#include "tests/reader/binary.hpp"

namespace {

namespace fs = std::filesystem;
using folivex::test::slurp;
using LogFiles = folivex::test::TempHome;

using folivex::test::write_file;

// Restores an environment variable at the end of a test.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    void set(const char* value) { value ? ::setenv(name_, value, 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LogFolder, ComesFromXdgStateHomeOrHome) {
    EnvGuard state("XDG_STATE_HOME"), home("HOME");
    struct Case {
        const char* state;
        const char* home;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/s", "/h", fs::path("/s/folivex-reader")},
        {"relative", "/h", fs::path("/h/.local/state/folivex-reader")},
        {"", "h", fs::path("h/.local/state/folivex-reader")},  // HOME need not be absolute
        {nullptr, "/h", fs::path("/h/.local/state/folivex-reader")},
        {"", nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        state.set(c.state);
        home.set(c.home);
        EXPECT_EQ(folivex::reader::launch::log_folder(), c.folder)
            << (c.state ? c.state : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

TEST_F(LogFiles, TrimmingKeepsWholeLinesOfTheLastQuarterMebibyte) {
    const auto log = home_ / "a.log";
    const std::uint64_t limit = folivex::logfile::LOG_TRIM_ABOVE, keep = folivex::logfile::LOG_KEEP_BYTES;

    // Exactly the limit: left alone.
    std::string at_limit;
    while (at_limit.size() < limit) at_limit += "[1] line of the log\n";
    at_limit.resize(limit);
    write_file(log, at_limit);
    folivex::logfile::trim_log(log);
    EXPECT_EQ(fs::file_size(log), limit);

    // One byte more: cut to at most 256 KiB that begin at a line start.
    write_file(log, at_limit + "x");
    folivex::logfile::trim_log(log);
    const std::string kept = slurp(log);
    EXPECT_LE(kept.size(), keep);
    EXPECT_GT(kept.size(), keep - 64);
    const std::string whole = at_limit + "x";
    EXPECT_TRUE(whole.ends_with(kept));
    EXPECT_EQ(whole[whole.size() - kept.size() - 1], '\n');

    // No line feed in the tail: exactly the last 256 KiB.
    std::string one_line(limit + 100, 'y');
    one_line[10] = '\n';
    write_file(log, one_line);
    folivex::logfile::trim_log(log);
    EXPECT_EQ(slurp(log), one_line.substr(one_line.size() - keep));

    // A line feed as the tail's last byte keeps the whole tail too.
    std::string last_lf(limit + 100, 'z');
    last_lf.back() = '\n';
    write_file(log, last_lf);
    folivex::logfile::trim_log(log);
    EXPECT_EQ(slurp(log), last_lf.substr(last_lf.size() - keep));

    // A missing file stays missing.
    folivex::logfile::trim_log((home_ / "none.log").string());
    EXPECT_FALSE(fs::exists(home_ / "none.log"));
}

TEST_F(LogFiles, PanicLinesGoToTheGivenFile) {
    const auto log = home_ / "panic.log";
    ::testing::internal::CaptureStderr();
    folivex::reader::launch::log_panic(log.string(), "panic in thread 'load' at a.cpp:1:2: boom");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "panic in thread 'load' at a.cpp:1:2: boom\n");
    const std::string line = slurp(log);
    EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_TRUE(line.ends_with("] panic in thread 'load' at a.cpp:1:2: boom\n")) << line;
}

TEST_F(LogFiles, AtomicWritesReplaceTheTargetWhole) {
    const auto target = home_ / "settings.txt";
    write_file(target, "old");
    ASSERT_TRUE(folivex::atomic_file::write_file_atomically(target, "new content"));
    EXPECT_EQ(slurp(target), "new content");
    for (const auto& entry : fs::directory_iterator(home_)) EXPECT_FALSE(entry.path().string().ends_with(".tmp"));
}

TEST_F(LogFiles, AtomicWritesRefuseStaleOrPlantedTemporaryFiles) {
    const auto target = home_ / "settings.txt";
    write_file(target, "old");

    // A stale file at the next temporary name: the write fails, nothing changes.
    const auto stale = folivex::atomic_file::next_temporary_path(target);
    write_file(stale, "stale");
    EXPECT_FALSE(folivex::atomic_file::write_file_atomically(target, "new"));
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(slurp(stale), "stale");

    // A planted link at the next name is not followed.
    const auto victim = home_ / "victim";
    write_file(victim, "victim");
    fs::create_symlink(victim, folivex::atomic_file::next_temporary_path(target));
    EXPECT_FALSE(folivex::atomic_file::write_file_atomically(target, "new"));
    EXPECT_EQ(slurp(victim), "victim");
    EXPECT_EQ(slurp(target), "old");
}

TEST_F(LogFiles, AtomicWritesCheckNulAndReportRenameFailures) {
    const std::string with_nul = (home_ / "a").string() + std::string(1, '\0') + "b";
    const auto r = folivex::atomic_file::write_file_atomically(fs::path(with_nul), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(fs::exists(home_ / "a"));

    // The target is a non-empty folder: the rename fails and the temporary file goes.
    const auto folder = home_ / "folder";
    fs::create_directories(folder / "inside");
    EXPECT_FALSE(folivex::atomic_file::write_file_atomically(folder, "x"));
    for (const auto& entry : fs::directory_iterator(home_)) EXPECT_FALSE(entry.path().string().ends_with(".tmp"));

    // A missing folder: creation of the temporary file fails.
    EXPECT_FALSE(folivex::atomic_file::write_file_atomically(home_ / "no" / "such", "x"));
}

}  // namespace
