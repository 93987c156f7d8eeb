// Themes as data and in the toolkit's style, the status bar's byte sizes,
// and the screenshot step driven frame by frame without a window.
#include "reader/chrome/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>

#include "platform/png.hpp"
#include "reader/screenshot.hpp"
#include "reader/status.hpp"
#include "tests/reader/binary.hpp"
#include "tests/support/gui_context.hpp"

namespace {

using namespace folivex::reader;

class GuiContext : public ::testing::Test {
    folivex::testsupport::GuiContext gui_;
};

ImVec4 v4(Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }
// The comparison is exact, without a tolerance, so the theme's conversion from bytes must give the
// same floats as v4.
bool same(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

TEST_F(GuiContext, ThemesSetTheirColoursAndToggleBackExactly) {
    apply_theme(false);
    ImGuiStyle light;
    // A byte copy also carries over any padding, which an ordinary copy need not preserve, and the
    // memcmp at the end compares those bytes too. The cast keeps compilers from warning about
    // copying raw bytes into a class type.
    std::memcpy(static_cast<void*>(&light), &ImGui::GetStyle(), sizeof light);
    apply_theme(true);
    // This refers to the live style and changes with the next apply_theme, whereas light is a
    // snapshot and stays valid for the last comparison.
    const ImGuiStyle& dark = ImGui::GetStyle();
    EXPECT_TRUE(same(dark.Colors[ImGuiCol_Text], v4({232, 230, 225})));
    EXPECT_TRUE(same(dark.Colors[ImGuiCol_WindowBg], v4({27, 29, 32})));
    EXPECT_TRUE(same(dark.Colors[ImGuiCol_FrameBg], v4({31, 33, 36})));
    EXPECT_TRUE(same(dark.Colors[ImGuiCol_ButtonHovered], v4({29, 54, 49})));
    EXPECT_TRUE(same(dark.Colors[ImGuiCol_CheckMark], v4({92, 201, 178})));
    EXPECT_EQ(dark.Colors[ImGuiCol_Button].w, 0.0f);  // buttons have no fill at rest
    EXPECT_EQ(dark.WindowRounding, 12.0f);
    EXPECT_EQ(dark.PopupRounding, 10.0f);
    EXPECT_EQ(dark.FrameRounding, 6.0f);
    EXPECT_TRUE(same(light.Colors[ImGuiCol_Text], v4({28, 28, 26})));
    EXPECT_TRUE(same(light.Colors[ImGuiCol_HeaderHovered], v4({226, 240, 236})));
    EXPECT_TRUE(same(light.Colors[ImGuiCol_SliderGrab], v4({14, 107, 92})));

    // Sizes are not the theme's: a scaled style keeps its scale.
    ImGui::GetStyle().ItemSpacing = {3, 3};
    apply_theme(false);
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 3.0f);
    // Only the spacing was changed by hand, so once it is restored the whole style must equal the
    // snapshot byte for byte.
    ImGui::GetStyle().ItemSpacing = light.ItemSpacing;
    EXPECT_EQ(std::memcmp(&light, &ImGui::GetStyle(), sizeof light), 0);
}

// The palette and the theme colours are two views of the same values, with some names that differ:
// background is the theme's faint, and surface_alt is its field.
TEST(Palette, MatchesTheThemeColours) {
    for (const bool dark : {false, true}) {
        const UiPalette p = UiPalette::build(dark);
        const ThemeColors t = theme_colors(dark);
        EXPECT_EQ(p.text, t.text);
        EXPECT_EQ(p.surface, t.surface);
        EXPECT_EQ(p.background, t.faint);
        EXPECT_EQ(p.surface_alt, t.field);
        EXPECT_EQ(p.border, t.border);
        EXPECT_EQ(p.accent, t.accent);
        EXPECT_EQ(p.accent_soft, t.accent_soft);
    }
    EXPECT_EQ(UiPalette::build(false).highlight, (Rgb{252, 227, 160}));
    EXPECT_EQ(UiPalette::build(true).on_accent, (Rgb{11, 31, 27}));
    EXPECT_EQ(clear_color(true).r, 27 / 255.0f);
    EXPECT_EQ(clear_color(false).g, 1.0f);
}

// Units step by 1000, and both the unit and the number of decimals are chosen before rounding. So
// 9999 is still below 10 Ko, keeps its decimal and becomes "10,0 Ko", and 999999 stays in Ko as
// "1000 Ko". From 10 units up there are no decimals and halves round up: 10500 gives "11 Ko". Go
// is the largest unit, so 5000000000000000 bytes show as 5000000 Go.
TEST(FormatSize, FrenchDecimalUnits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 o"},
        {999, "999 o"},
        {1000, "1,0 Ko"},
        {1536, "1,5 Ko"},
        {9950, "9,9 Ko"},
        {9999, "10,0 Ko"},
        {10000, "10 Ko"},
        {999999, "1000 Ko"},
        {1000000, "1,0 Mo"},
        {10500, "11 Ko"},
        {5000000000000000ull, "5000000 Go"},
        {2500000000, "2,5 Go"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// --- the screenshot step -------------------------------------------------------

struct FakeWindow final : ScreenshotWindow {
    float ppp = 1.0f;
    int captures = 0, closes = 0, repaints = 0, scales = 0;
    float width = 0, height = 0;
    float pixels_per_point() const override { return ppp; }
    void use_one_point_per_pixel() override {
        ++scales;
        // The fake applies the new scale at once, so the next step finds one pixel per point and
        // can go on.
        ppp = 1;
    }
    void set_inner_size(float w, float h) override { width = w, height = h; }
    void request_capture() override { ++captures; }
    void close() override { ++closes; }
    void repaint() override { ++repaints; }
};

ScreenshotRun make_run(const std::filesystem::path& output) {
    ScreenshotRun run;
    run.output = output;
    // The slots are shared pointers that start out null, and the tests reach through them to
    // deliver the image and to read the outcome.
    run.image_slot = std::make_shared<ImageSlot>();
    run.outcome = std::make_shared<folivex::reader::launch::OutcomeSlot>();
    run.start_failure = std::make_shared<folivex::reader::launch::StartFailureSlot>();
    return run;
}

using ScreenshotStep = folivex::test::TempHome;

TEST_F(ScreenshotStep, SizesWaitsCapturesAndWrites) {
    ScreenshotRun run = make_run(home_ / "out.png");
    run.capture_width = 100;
    run.capture_height = 60;
    run.one_point_per_pixel = true;
    FakeWindow w;
    w.ppp = 2;
    // A step that only changes the scale does not count, so steps stays at 0.
    screenshot_step(run, {}, w);  // scale first
    EXPECT_EQ(w.scales, 1);
    EXPECT_EQ(run.steps, 0u);
    screenshot_step(run, {false, true}, w);  // the first step ignores the busy state
    EXPECT_EQ(w.width, 100.0f);
    EXPECT_EQ(run.steps, 1u);
    // The same busy state that the first step ignored now stops the count at 1.
    screenshot_step(run, {false, true}, w);  // a running search holds the run
    EXPECT_EQ(run.steps, 1u);
    // Four idle steps bring the count from 1 to 5, where the capture is requested.
    for (int i = 0; i < 4; ++i) screenshot_step(run, {}, w);
    EXPECT_EQ(run.steps, 5u);
    EXPECT_EQ(w.captures, 1);  // asked once, at the fifth step
    screenshot_step(run, {}, w);
    EXPECT_EQ(w.captures, 1);

    // Two RGBA pixels, the second half transparent, so the round trip through the PNG also shows
    // that alpha is kept.
    folivex::platform::Screenshot image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    deliver_screenshot(*run.image_slot, image);
    screenshot_step(run, {}, w);
    EXPECT_EQ(run.outcome->value.state, folivex::reader::launch::ScreenshotOutcome::State::Written);
    EXPECT_EQ(w.closes, 1);
    const std::string bytes = folivex::test::slurp(home_ / "out.png");
    const auto png =
        folivex::platform::png::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(folivex::platform::png::rgba8(*png), image.rgba);
    screenshot_step(run, {}, w);  // the outcome is known: close again
    EXPECT_EQ(w.closes, 2);
}

TEST_F(ScreenshotStep, FailsWhenNothingArrivesOrTheFileCannotBeMade) {
    // No image is ever delivered to this run. The limit of 1000 steps in the loop ends the test if
    // the run never gives up.
    ScreenshotRun never = make_run(home_ / "out.png");
    FakeWindow w;
    while (w.closes == 0 && never.steps < 1000) screenshot_step(never, {}, w);
    EXPECT_EQ(never.outcome->value.state, folivex::reader::launch::ScreenshotOutcome::State::Failed);
    EXPECT_EQ(never.outcome->value.message, "screenshot not delivered after 125 frames");

    const auto missing = home_ / "no" / "out.png";
    ScreenshotRun run = make_run(missing);
    // The image is already waiting, so a single step reaches the write, which fails because the
    // folder "no" does not exist. The message joins the path and the system's error text.
    deliver_screenshot(*run.image_slot, {1, 1, {0, 0, 0, 255}});
    screenshot_step(run, {}, w);
    EXPECT_EQ(run.outcome->value.state, folivex::reader::launch::ScreenshotOutcome::State::Failed);
    EXPECT_EQ(run.outcome->value.message, missing.string() + ": No such file or directory");
}

TEST(ScreenshotStepSettling, AnUnsettledPageHoldsTheRunForAtMost120Frames) {
    ScreenshotRun run = make_run("/nonexistent/out.png");
    FakeWindow w;
    // The first step is counted even though the page is unsettled, so the loop starts with steps
    // at 1.
    screenshot_step(run, {true, false}, w);
    int held = 0;
    while (run.steps == 1 && held < 1000) {
        screenshot_step(run, {true, false}, w);
        ++held;
    }
    // The loop also counts the call that finally moves on: 120 calls leave steps at 1, and the
    // 121st raises it and ends the loop.
    EXPECT_EQ(held, 121);  // 120 waiting frames, then the step goes on
    EXPECT_EQ(run.settle_frames, SCREENSHOT_SETTLE_FRAMES);
}

}  // namespace
