// Where a long text reopens: the line the settings remember is the one at the
// top of the view once the opening has settled, and it stays there when the
// text column changes width.
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/reader/headless.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReadingPosition : public folivex::test::Headless {
protected:
    // The reader on `text`, reopened at `offset` through the settings.
    std::unique_ptr<folivex::reader::ReaderApp> open_at(const fs::path& text, std::size_t offset) {
        struct stat st {};
        EXPECT_EQ(::stat(text.c_str(), &st), 0);
        const fs::path settings = home_ / "s.txt";
        folivex::reader::settings::Settings s;
        folivex::reader::settings::DocRecord r;
        r.path = fs::canonical(text);
        r.size = static_cast<std::uint64_t>(st.st_size);
        r.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
        r.last = static_cast<std::uint32_t>(offset);
        s.documents.push_back(r);
        std::ofstream(settings) << folivex::reader::settings::settings_text(s);
        auto app = make_on_clock({"--settings", settings.string(), text.string()});
        for (int i = 0; i < 400 && (app->opening().job() || !app->opening().document().open()); ++i) {
            std::this_thread::sleep_for(5ms);
            frame(*app);
        }
        EXPECT_NE(app->opening().document().open(), nullptr);
        for (int i = 0; i < 20; ++i) frame(*app);
        return app;
    }
    std::uint32_t top_offset(folivex::reader::ReaderApp& app) {
        const auto at = app.places().current_position();
        EXPECT_TRUE(at);
        return at ? at->second : 0;
    }
};

TEST_F(ReadingPosition, ALongTextReopensOnTheRememberedLine) {
    const fs::path text = home_ / "long.txt";
    std::string body;
    for (int n = 1; body.size() < 3'000'000; ++n)
        body += fmt::format("{:07} the quick brown fox jumps over the lazy dog, line {}\n", n, n);
    { std::ofstream(text, std::ios::binary) << body; }
    // The start of a line near the middle.
    const std::size_t target = body.find('\n', body.size() / 2) + 1;
    auto app = open_at(text, target);
    const auto at = app->places().current_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->second, target) << body.substr(at->second, 60);
}

TEST_F(ReadingPosition, TheTopLineKeepsItsTextWhenTheColumnChangesWidth) {
    // Long paragraphs of numbered words, so that each width wraps them
    // differently and any offset names one place of the text.
    const fs::path text = home_ / "paragraphs.txt";
    std::string body;
    for (int n = 1; body.size() < 1'500'000; ++n) {
        for (int w = 0; w < 300; ++w) body += fmt::format("w{}.{} ", n, w);
        body += "\n\n";
    }
    { std::ofstream(text, std::ios::binary) << body; }
    // A word in the middle of a paragraph near the middle of the text.
    const std::size_t target = body.find(" w", body.find("\n\n", body.size() / 2) + 900) + 1;

    using Step = std::function<void(folivex::reader::ReaderApp&)>;
    const auto resize = [](float w, float h) {
        return [w, h](folivex::reader::ReaderApp&) { ImGui::GetIO().DisplaySize = {w, h}; };
    };
    const Step side_panel = [this](folivex::reader::ReaderApp& app) {
        press(app, SDL_SCANCODE_BACKSLASH, folivex::platform::MOD_CTRL, SDLK_BACKSLASH);
    };
    const Step full_screen = [this](folivex::reader::ReaderApp& app) { press(app, SDL_SCANCODE_F11, 0, SDLK_F11); };
    const struct {
        const char* name;
        Step there, back;
    } cases[] = {
        {"the window resized to 800x600 and back", resize(800, 600), resize(1280, 800)},
        {"the side panel hidden and shown again", side_panel, side_panel},
        {"full screen and back", full_screen, full_screen},
    };
    auto app = open_at(text, target);
    const std::uint32_t start = top_offset(*app);
    // The remembered word's line is at the top: its start is at most a line
    // (well under 300 characters) before the word.
    ASSERT_LE(start, target);
    ASSERT_LT(target - start, 300u) << body.substr(start, 60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.there(*app);
        for (int i = 0; i < 5; ++i) frame(*app);
        const std::uint32_t there = top_offset(*app);
        EXPECT_LE(there, start) << body.substr(there, 60);
        EXPECT_LT(start - there, 300u) << body.substr(there, 60);
        c.back(*app);
        for (int i = 0; i < 5; ++i) frame(*app);
        EXPECT_EQ(top_offset(*app), start) << body.substr(top_offset(*app), 60);
    }
    // A jump elsewhere and Back return to the same text after the changes.
    press(*app, SDL_SCANCODE_HOME, folivex::platform::MOD_ALT, SDLK_HOME);
    for (int i = 0; i < 5; ++i) frame(*app);
    ASSERT_NE(top_offset(*app), start);
    resize(800, 600)(*app);
    for (int i = 0; i < 5; ++i) frame(*app);
    press(*app, SDL_SCANCODE_LEFT, folivex::platform::MOD_ALT, SDLK_LEFT);
    for (int i = 0; i < 5; ++i) frame(*app);
    const std::uint32_t back = top_offset(*app);
    EXPECT_LE(back, start);
    EXPECT_LT(start - back, 300u) << body.substr(back, 60);
}

}  // namespace
