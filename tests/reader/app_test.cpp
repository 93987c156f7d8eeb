// The launch state and window options built from the command line, and the
// application object's start-up choices and input hook, without a window.
#include "reader/app.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "reader/window.hpp"
#include "tests/reader/binary.hpp"
#include "tests/support/gui_context.hpp"

namespace {

namespace fs = std::filesystem;
using namespace folivex;

// Command lines are turned into state in steps here: parsed gives the options, launch_of makes the
// launch state from them, and the fixture's make builds an application on that state. The first
// tests stop at the options or the launch state and need no GUI, while those of the App fixture
// run inside a GUI context with a fixed renderer description. An argument list that does not parse
// is recorded as a failure and then throws from std::get, so nothing after it runs on missing
// options.
reader::launch::LaunchOptions parsed(const std::vector<std::string>& args) {
    auto r = reader::launch::parse_args(args);
    EXPECT_TRUE(std::holds_alternative<reader::launch::LaunchOptions>(r));
    return std::get<reader::launch::LaunchOptions>(r);
}

// Both slots are new for each call, so an outcome or a start failure left by one launch cannot
// show up in another.
reader::LaunchState launch_of(const std::vector<std::string>& args) {
    return reader::make_launch_state(parsed(args), std::make_shared<reader::launch::OutcomeSlot>(),
                                     std::make_shared<reader::launch::StartFailureSlot>());
}

TEST(LaunchState, SettingsFileAndScreenshotRun) {
    EXPECT_EQ(launch_of({}).settings_path, reader::settings::settings_path());
    EXPECT_TRUE(launch_of({}).not_screenshot_run);
    EXPECT_EQ(launch_of({"--settings", "s.txt"}).settings_path, fs::path("s.txt"));
    // A screenshot run gets no settings file by default, which keeps its picture independent of
    // the user's own settings. Naming a file explicitly, as in the next check, still works.
    EXPECT_EQ(launch_of({"--screenshot", "o.png"}).settings_path, std::nullopt);
    EXPECT_EQ(launch_of({"--screenshot", "o.png", "--settings", "s.txt"}).settings_path, fs::path("s.txt"));

    const auto plain = launch_of({"--screenshot", "o.png"});
    ASSERT_TRUE(plain.screenshot);
    EXPECT_EQ(plain.screenshot->capture_width, 1280u);
    EXPECT_EQ(plain.screenshot->capture_height, 800u);
    // Either --window or --content-only turns this on, as the checks below show. A plain run keeps
    // the default size with it off.
    EXPECT_FALSE(plain.screenshot->one_point_per_pixel);
    const auto sized = launch_of({"--screenshot", "o.png", "--window", "800x600"});
    EXPECT_EQ(sized.screenshot->capture_width, 800u);
    EXPECT_TRUE(sized.screenshot->one_point_per_pixel);
    EXPECT_TRUE(launch_of({"--screenshot", "o.png", "--content-only"}).screenshot->one_point_per_pixel);
}

TEST(WindowOptions, SizesAndResizing) {
    const auto normal = reader::launch::window_options(parsed({}), reader::launch::RendererChoice::Gpu);
    EXPECT_EQ(normal.title, "Folivex Reader 0.1.18");
    EXPECT_EQ(normal.app_id, "Folivex Reader");
    EXPECT_EQ(normal.width, 1280);
    EXPECT_EQ(normal.min_width, 640);
    EXPECT_EQ(normal.min_height, 480);
    EXPECT_TRUE(normal.resizable);
    EXPECT_GT(normal.icon_width, 0);
    // The icon is held as RGBA, four bytes a pixel, so its length has to agree with the two sizes.
    EXPECT_EQ(normal.icon_rgba.size(), static_cast<std::size_t>(normal.icon_width * normal.icon_height * 4));

    const auto shot = reader::launch::window_options(parsed({"--screenshot", "o", "--window", "800x600"}),
                                                     reader::launch::RendererChoice::OpenGl);
    EXPECT_EQ(shot.width, 800);
    EXPECT_EQ(shot.height, 600);
    // The usual floor of 640 by 480 is lifted for a screenshot run, so that a smaller --window
    // would not be forced up to it.
    EXPECT_EQ(shot.min_width, 1);
    EXPECT_FALSE(shot.resizable);
    EXPECT_TRUE(shot.strip_pointer_input);
    EXPECT_EQ(shot.renderer, platform::Renderer::OpenGl);
}

TEST(Icon, OnlyEightBitColourImagesAreUsed) {
    EXPECT_FALSE(reader::launch::decode_icon(std::span<const std::uint8_t>()).has_value());
    // The first four bytes are those of a PNG signature and the rest are not, so the start of the
    // data looks right but decoding must still fail with an empty result rather than an image.
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(reader::launch::decode_icon(garbage).has_value());
}

class App : public folivex::test::TempHome {
protected:
    // The context names a software OpenGL renderer but no window or device is created. Each call
    // parses its arguments anew and gives a separate application.
    std::unique_ptr<reader::ReaderApp> make(const std::vector<std::string>& args) {
        const platform::CreationContext context{platform::Renderer::OpenGl, "OpenGL (llvmpipe)"};
        return std::make_unique<reader::ReaderApp>(context, launch_of(args));
    }
    // As a member it exists before a test body builds its applications and outlives them, since
    // those are locals or temporaries of the test.
    testsupport::GuiContext gui_;
};

TEST_F(App, ThemeComesFromDarkOrTheSettings) {
    const fs::path settings = home_ / "s.txt";
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the application reads it.
    std::ofstream(settings) << "folivex-reader-settings 1\ntheme dark\ntab sommaire\n";
    EXPECT_TRUE(make({"--settings", settings.string()})->reading().dark());
    // The settings file named here does not exist, so the dark theme can only come from the
    // option. The next line repeats it without --dark and gets the light one.
    EXPECT_TRUE(make({"--dark", "--settings", (home_ / "none.txt").string()})->reading().dark());
    EXPECT_FALSE(make({"--settings", (home_ / "none.txt").string()})->reading().dark());
    // A file without the expected first line counts as no settings, and the theme falls back to
    // light.
    std::ofstream(settings) << "not settings\n";
    EXPECT_FALSE(make({"--settings", settings.string()})->reading().dark());

    const auto app = make({"--screenshot", "o.png", "--panel", "recents"});
    // The panel asked for on the command line is placed in the settings values, even though this
    // run has no settings file.
    EXPECT_TRUE(app->settings_keeper().values().panel_shown);
    EXPECT_EQ(app->settings_keeper().values().panel_tab, reader::settings::PanelTab::Recents);
}

TEST_F(App, RendererTextNamesTheRendererInUse) {
    EXPECT_EQ(make({})->status().renderer(), "OpenGL renderer: OpenGL (llvmpipe)");
    // For the GPU renderer the text also carries the name of the API in brackets, here Vulkan,
    // which the OpenGL text above does without.
    EXPECT_EQ(reader::renderer_description({platform::Renderer::Gpu, "Vulkan (llvmpipe)"}),
              "GPU renderer (Vulkan): Vulkan (llvmpipe)");
}

TEST_F(App, ScreenshotRunsDropPointerInputAndNeverScheduleSaves) {
    using Kind = platform::InputEvent::Kind;
    const auto events = [] {
        std::vector<platform::InputEvent> e;
        // One event of each of eight kinds, in a mixed order, so the filter has to pick them out
        // singly and keep the order of the rest.
        for (const Kind k : {Kind::Key, Kind::PointerMove, Kind::Text, Kind::PointerButton, Kind::Wheel, Kind::Zoom,
                             Kind::Copy, Kind::DroppedFile}) {
            platform::InputEvent event;
            event.kind = k;
            e.push_back(event);
        }
        return e;
    };
    auto shot = make({"--screenshot", "o.png"});
    auto kept = events();
    // The list is edited in place. Move, button, wheel and zoom go, which leaves four of the
    // eight.
    shot->raw_input(kept);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].kind, Kind::Key);
    EXPECT_EQ(kept[1].kind, Kind::Text);
    EXPECT_EQ(kept[2].kind, Kind::Copy);
    EXPECT_EQ(kept[3].kind, Kind::DroppedFile);
    shot->reading().toggle_theme();
    EXPECT_TRUE(shot->reading().dark());
    // The theme does change in a screenshot run, but no save is scheduled for it.
    EXPECT_FALSE(shot->settings_keeper().save_pending());

    auto normal = make({"--settings", (home_ / "s.txt").string()});
    auto all = events();
    normal->raw_input(all);
    EXPECT_EQ(all.size(), 8u);
    normal->reading().toggle_theme();
    EXPECT_TRUE(normal->settings_keeper().save_pending());
    // The settings file does not exist, so the run starts light and the toggle makes it dark. The
    // clear colour has to follow, with a red part of 27 out of 255.
    EXPECT_EQ(normal->clear_color()[0], 27 / 255.0f);
}

TEST_F(App, TheLastStatusTextOfAFrameIsShown) {
    auto app = make({});
    EXPECT_FALSE(app->status().text());
    // Texts sent this way are not shown at once: they wait until drain, which takes both and keeps
    // the later one.
    auto sender = app->status().sender();
    sender.send("first");
    sender.send("second");
    app->status().drain();
    EXPECT_EQ(app->status().text(), "second");
    app->status().drain();
    EXPECT_EQ(app->status().text(), "second");  // nothing new keeps the text
}

}  // namespace
