// The FreeType measurer on the machine's fonts, without a window: metrics,
// kerning, fallback faces, caching, and drawing through the atlas.
#include "platform/text/freetype_fonts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "memory_texture.hpp"
#include "platform/text/galley_layout.hpp"
#include "platform/text/galley_paint.hpp"

namespace folivex::platform::text {
namespace {

const char* SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
const char* SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::shared_ptr<const FontData> read_font(const char* path) {
    std::ifstream in(path, std::ios::binary);
    auto d = std::make_shared<FontData>();
    d->bytes.assign(std::istreambuf_iterator<char>(in), {});
    return d;
}

// Definitions with one family per test font.
FontDefinitions test_definitions() {
    FontDefinitions d = FontDefinitions::defaults();
    d.font_data["serif"] = read_font(SERIF);
    d.font_data["sans"] = read_font(SANS);
    d.families["serif"] = {"serif"};
    d.families["sans"] = {"sans"};
    d.families["serif-then-sans"] = {"serif", "sans"};
    return d;
}

class FreeTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(SERIF) || !std::filesystem::exists(SANS))
            GTEST_SKIP() << "fonts-liberation2 and fonts-dejavu-core are needed";
        fonts.set_definitions(test_definitions());
        ASSERT_TRUE(fonts.begin_frame());
    }
    FreeTypeFonts fonts;
};

TEST_F(FreeTypeTest, MetricsComeFromTheFace) {
    // DejaVu Sans: hhea ascender 1901, descender −483 at 2048 units per em.
    const FontId f = fonts.font("sans", 16);
    const FontMetrics m = fonts.metrics(f);
    EXPECT_NEAR(m.ascent, 1901.0 * 16 / 2048, 1e-3);
    EXPECT_NEAR(m.descent, 483.0 * 16 / 2048, 1e-3);
    EXPECT_NEAR(m.row_height, m.ascent + m.descent, 1e-4);
    // Advances are unhinted: 'M' of DejaVu Sans is 1767 units.
    EXPECT_NEAR(fonts.glyph(f, U'M').advance, 1767.0 * 16 / 2048, 1e-3);
    EXPECT_NEAR(char_advance(fonts, "sans", 16, U'\t'), 4 * char_advance(fonts, "sans", 16, U' '), 1e-4);
    // Points, not pixels: at two pixels per point the same font measures the same.
    fonts.set_pixels_per_point(2);
    EXPECT_TRUE(fonts.begin_frame());
    EXPECT_NEAR(char_advance(fonts, "sans", 16, U'M'), 1767.0 * 16 / 2048, 1e-3);
    EXPECT_FLOAT_EQ(fonts.pixel_size(fonts.font("sans", 16)), 32);
}

TEST_F(FreeTypeTest, KerningFromTheFonts) {
    for (const char* family : {"serif", "sans"}) {
        const FontId f = fonts.font(family, 20);
        const GlyphInfo a = fonts.glyph(f, U'A'), v = fonts.glyph(f, U'V'), x = fonts.glyph(f, U'x');
        EXPECT_LT(fonts.kerning(f, a, v), -0.2f) << family;
        EXPECT_EQ(fonts.kerning(f, x, x), 0.0f) << family;
        LayoutJob job;
        TextFormat fmt;
        fmt.family = family;
        fmt.size = 20;
        job.append("AV", 0, fmt);
        auto g = layout(fonts, job);
        EXPECT_LT(g->rows[0].glyphs[1].pos.x, a.advance - 0.2f) << family;
    }
}

TEST_F(FreeTypeTest, FamiliesTryTheirFacesInTurnThenFallBack) {
    const FontId f = fonts.font("serif-then-sans", 16);
    const GlyphInfo a = fonts.glyph(f, U'a');
    const GlyphInfo snowman = fonts.glyph(f, U'\u2603');  // not in Liberation Serif, in DejaVu Sans
    EXPECT_NE(a.face, snowman.face);
    EXPECT_EQ(snowman.face, fonts.glyph(fonts.font("sans", 16), U'a').face);
    EXPECT_EQ(fonts.fallback_queries(), 0u);

    // Devanagari is in neither: fontconfig finds a face, once per character.
    const FontId serif = fonts.font("serif", 16);
    const GlyphInfo ka = fonts.glyph(serif, U'\u0915');
    ASSERT_NE(ka.face, NO_FACE);
    EXPECT_NE(fonts.fallback_path(ka.face), "");
    EXPECT_GT(ka.advance, 0);
    EXPECT_EQ(fonts.fallback_queries(), 1u);
    EXPECT_EQ(fonts.glyph(fonts.font("serif", 30), U'\u0915').face, ka.face);
    EXPECT_EQ(fonts.fallback_queries(), 1u);
    // A character nobody has is asked about once, then draws the missing-glyph box.
    const GlyphInfo none = fonts.glyph(serif, U'\U0010FFFD');
    fonts.glyph(fonts.font("serif", 12), U'\U0010FFFD');
    EXPECT_EQ(fonts.fallback_queries(), 2u);
    EXPECT_EQ(none.glyph, 0u);
}

TEST_F(FreeTypeTest, CacheHitsCostNoFreeTypeCall) {
    LayoutJob job;
    TextFormat fmt;
    fmt.family = "serif";
    job.append("Voilà l'été, AVATAR — Übergrößen.", 0, fmt);
    layout(fonts, job);
    const auto calls = fonts.freetype_calls();
    layout(fonts, job);
    EXPECT_EQ(fonts.freetype_calls(), calls);
}

TEST_F(FreeTypeTest, EqualDefinitionsKeepTheFonts) {
    const GlyphInfo before = fonts.glyph(fonts.font("serif", 16), U'a');
    fonts.set_definitions(test_definitions());
    EXPECT_FALSE(fonts.begin_frame());
    EXPECT_EQ(fonts.glyph(fonts.font("serif", 16), U'a').face, before.face);
    FontDefinitions other = test_definitions();
    other.families["serif"] = {"sans"};
    fonts.set_definitions(other);
    EXPECT_TRUE(fonts.begin_frame());
    EXPECT_NE(fonts.glyph(fonts.font("serif", 16), U'a').face, before.face);
}

TEST_F(FreeTypeTest, AtlasRasterisesOnceAndEvictsOnlyAtFrameStart) {
    std::vector<test::MemoryTexture*> pages;
    GlyphAtlas atlas(test::memory_textures(&pages), 256, 1);
    test::ImGuiFrame frame;
    LayoutJob job;
    TextFormat fmt;
    fmt.family = "sans";
    fmt.size = 16;
    fmt.background = Color32::rgb(255, 255, 0);
    job.append("abc abc", 0, fmt);
    auto g = layout(fonts, job);
    paint_galley(frame.list, *g, {10.3f, 20.6f}, Color32::rgb(0, 0, 0), atlas, fonts);
    EXPECT_EQ(atlas.rasterized(), 3u);
    ASSERT_EQ(pages.size(), 1u);
    // 7 backgrounds + 6 glyph quads; the texture stack is back where it was.
    EXPECT_EQ(frame.list.VtxBuffer.Size, 13 * 4);
    EXPECT_EQ(frame.list._TextureIdStack.Size, 0);
    // Quads sit on whole pixels.
    for (const auto& v : frame.list.VtxBuffer) {
        if (v.uv.x == v.uv.y) continue;  // solid fill
        EXPECT_FLOAT_EQ(v.pos.y, std::round(v.pos.y));
    }
    const auto calls = fonts.freetype_calls();
    paint_galley(frame.list, *g, {0, 0}, Color32::rgb(0, 0, 0), atlas, fonts);
    EXPECT_EQ(atlas.rasterized(), 3u);
    EXPECT_EQ(fonts.freetype_calls(), calls);

    // Filling more than the page limit inside a frame keeps everything
    // until the next frame starts.
    LayoutJob big;
    fmt.size = 60;
    big.append("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 0, fmt);
    paint_galley(frame.list, *layout(fonts, big), {0, 0}, Color32::rgb(0, 0, 0), atlas, fonts);
    EXPECT_EQ(atlas.page_count(), 2u);
    const auto entries = atlas.entry_count();
    EXPECT_EQ(atlas.evictions(), 0u);
    atlas.begin_frame(false);
    EXPECT_EQ(atlas.evictions(), 1u);
    EXPECT_LT(atlas.entry_count(), entries);
    EXPECT_EQ(atlas.page_count(), 1u);
    atlas.begin_frame(false);
    EXPECT_EQ(atlas.evictions(), 1u);
}

}  // namespace
}  // namespace folivex::platform::text
