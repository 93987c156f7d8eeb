// Draws a sample paragraph through the atlas and a software rasteriser and
// writes it to text_sample.png in the build folder for a visual check; the
// test itself checks where ink lands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "memory_texture.hpp"
#include "platform/text/galley_paint.hpp"

namespace folivex::platform::text {
namespace {

// Lays out one justified paragraph of mixed styles with real fonts, paints it into a draw list,
// rasterises that in memory and counts the dark pixels. The fonts must be defined and their frame
// begun before the layout, and the same fonts and atlas then serve the painting. The picture is
// written out before the ink is checked, so a failed count still leaves something to look at.
std::shared_ptr<const FontData> read_font(const char* path) {
    std::ifstream in(path, std::ios::binary);
    auto d = std::make_shared<FontData>();
    d->bytes.assign(std::istreambuf_iterator<char>(in), {});
    return d;
}

TEST(TextRender, SampleParagraph) {
    const char* serif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
    const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(serif) || !std::filesystem::exists(sans)) GTEST_SKIP() << "fonts missing: install fonts-liberation2 and fonts-dejavu-core";
    FreeTypeFonts fonts;
    FontDefinitions d = FontDefinitions::defaults();
    d.font_data["serif"] = read_font(serif);
    d.font_data["sans"] = read_font(sans);
    d.families["serif"] = {"serif", "sans"};
    d.families["sans"] = {"sans"};
    fonts.set_definitions(d);
    fonts.begin_frame();
    GlyphAtlas atlas(test::memory_textures());
    // Declared after the atlas and so destroyed before it: the draw list goes first, then the
    // atlas its texture ids came from.
    test::ImGuiFrame frame;

    LayoutJob job;
    job.wrap_width = 560;
    job.justify = true;
    TextFormat body;
    body.family = "serif";
    body.size = 20;
    body.line_height = 26;
    job.append("Voilà l'été : « Où êtes-vous, Ève ? » AVATAR, Wave, To. ", 24, body);
    TextFormat it = body;
    it.italics = true;
    it.color = Color32::rgb(150, 20, 20);
    job.append("Un passage penché et coloré, ", 0, it);
    TextFormat hl = body;
    hl.family = "sans";
    hl.size = 16;
    hl.background = Color32::rgb(255, 240, 150);
    job.append("surligné en sans-serif", 0, hl);
    TextFormat st = body;
    st.strikethrough = {1.5f, Color32::rgb(0, 0, 160)};
    job.append(", un texte barré", 0, st);
    job.append(
        " — puis la fin du paragraphe, qui se poursuit sur plusieurs lignes justifiées pour montrer "
        "l'espacement des mots et les accents : ç, â, ï, ô, ù, œ ; ☃ ∑ ≠ ∞.",
        0, body);
    auto g = layout(fonts, job);
    ASSERT_GE(g->rows.size(), 3u);
    paint_galley(frame.list, *g, {20, 20}, Color32::rgb(20, 20, 20), atlas, fonts);
    // The text starts at (20, 20), so 600 leaves 20 pixels either side of the 560 wrap width, and
    // the 40 does the same above and below.
    test::Image img(600, static_cast<int>(g->rect.height()) + 40, 255, 255, 255);
    test::rasterize_draw_list(frame.list, img);
    test::write_png(img, std::string(FOLIVEX_BINARY_DIR) + "/text_sample.png");

    // Ink lies inside the galley's box (plus the italic lean), and there is plenty of it.
    int dark = 0, outside = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const std::uint8_t* p = img.at(x, y);
            // Counts the near-black body text and the blue strike-out. The highlight (255, 240,
            // 150) and solid italic ink (150, 20, 20) both fail the red test, as do faint
            // antialiased edges.
            if (p[0] < 128 && p[1] < 128) {
                ++dark;
                // Accepts x from 18 to 583, two pixels of slack on the left and three on the
                // right.
                if (x < 18 || x > 20 + 560 + 3 || y < 18 || y > 20 + g->rect.height() + 2) ++outside;
            }
        }
    EXPECT_GT(dark, 3000);
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace folivex::platform::text
