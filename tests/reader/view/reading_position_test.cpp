// Where a long text reopens: the line the settings remember is the one at the
// top of the view once the opening has settled.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "tests/reader/headless.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReadingPosition : public folivex::test::Headless {};

TEST_F(ReadingPosition, ALongTextReopensOnTheRememberedLine) {
    const fs::path text = home_ / "long.txt";
    std::string body;
    for (int n = 1; body.size() < 3'000'000; ++n)
        body += fmt::format("{:07} the quick brown fox jumps over the lazy dog, line {}\n", n, n);
    { std::ofstream(text, std::ios::binary) << body; }
    // The start of a line near the middle.
    const std::size_t target = body.find('\n', body.size() / 2) + 1;
    struct stat st {};
    ASSERT_EQ(::stat(text.c_str(), &st), 0);
    const fs::path settings = home_ / "s.txt";
    {
        folivex::reader::config::Settings s;
        folivex::reader::config::DocRecord r;
        r.path = fs::canonical(text);
        r.size = static_cast<std::uint64_t>(st.st_size);
        r.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
        r.last = static_cast<std::uint32_t>(target);
        s.documents.push_back(r);
        std::ofstream(settings) << folivex::reader::config::settings_text(s);
    }
    auto app = make_on_clock({"--settings", settings.string(), text.string()});
    for (int i = 0; i < 400 && (app->load_job() || !app->document().open()); ++i) {
        std::this_thread::sleep_for(5ms);
        frame(*app);
    }
    ASSERT_NE(app->document().open(), nullptr);
    for (int i = 0; i < 20; ++i) frame(*app);
    const auto at = app->current_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->second, target) << body.substr(at->second, 60);
}

}  // namespace
