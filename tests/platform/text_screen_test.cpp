// The text layer drawn by the real renderers in a window (under Xvfb when
// DISPLAY is set; skipped otherwise): glyphs from atlas pages made through
// the renderer, at one and two pixels per point.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>

#include "platform/app_framework.hpp"
#include "platform/png.hpp"
#include "platform/text/text_layer.hpp"

namespace folivex::platform::text {
namespace {

// Runs a small app in a real window, once per renderer and scale, and examines a screenshot of
// what it drew. The app loads its font on the first frame, lays out a paragraph and a band of
// highlighted spaces, paints both on each update, and asks for a screenshot on frame 3. When the
// shot arrives it is copied to the caller and the window closes, which lets the run end and the
// pixel checks begin.
bool have_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

const char* SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

LayoutJob sample_job() {
    LayoutJob job;
    job.wrap_width = 280;
    job.justify = true;
    TextFormat f;
    f.family = "serif";
    f.size = 18;
    f.color = Color32::rgb(0, 0, 0);
    job.append(
        "Œuvres complètes : « Où êtes-vous, Ève ? » AVATAR, Wave, Tâche — l'été, ça, déjà, "
        "naïf, cœur ; la fin du paragraphe se poursuit sur plusieurs lignes.",
        20, f);
    return job;
}

class TextApp : public App {
public:
    // The out pointers refer to locals of draw_with, which stay alive until run returns.
    TextApp(Screenshot* out, float ppp, float* rows_height, TextureSource* textures)
        : out_(out), ppp_(ppp), rows_height_(rows_height), layer_(gpu_texture_factory(textures)) {}
    void update(Frame& frame) override {
        if (frame.frame_number() == 0) {
            frame.set_pixels_per_point(ppp_);
            FontDefinitions d = FontDefinitions::defaults();
            auto data = std::make_shared<FontData>();
            std::FILE* f = std::fopen(SERIF, "rb");
            std::uint8_t buf[65536];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                data->bytes.insert(data->bytes.end(), buf, buf + n);
            std::fclose(f);
            d.font_data["serif"] = data;
            d.families["serif"] = {"serif"};
            layer_.fonts().set_definitions(d);
        }
        // Both galleys are laid out together and reused until begin_frame reports a change, so
        // testing galley_ alone is enough on the first pass.
        if (layer_.begin_frame(frame.pixels_per_point()) || !galley_) {
            galley_ = layer_.layout(sample_job());
            LayoutJob band;
            TextFormat f;
            f.size = 20;
            f.background = Color32::rgb(255, 230, 0);
            f.expand_bg = 0;
            band.append("     ", 0, f);
            band_ = layer_.layout(band);
        }
        *rows_height_ = galley_->rect.height();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        // The fractional origin puts the text off the pixel grid. Red is the fallback colour, so a
        // glyph that lost its own black would stand out in the screenshot.
        layer_.paint(*dl, *galley_, {20.3f, 20.6f}, Color32::rgb(255, 0, 0));
        layer_.paint(*dl, *band_, {20, 200}, Color32::rgb(0, 0, 0));
        if (frame.frame_number() == 3) frame.request_screenshot();
        // Keeps frames coming without input; otherwise the app might not reach frame 3 or the
        // later update that collects the screenshot.
        frame.request_repaint();
        if (auto shot = frame.take_screenshot()) {
            *out_ = std::move(*shot);
            frame.close();
        }
    }
    std::array<float, 4> clear_color() const override { return {1, 1, 1, 1}; }

private:
    Screenshot* out_;
    float ppp_;
    float* rows_height_;
    TextLayer layer_;
    std::shared_ptr<const Galley> galley_, band_;
};

// A skip or failed assertion returns from this function alone, so the calling test still goes on
// to its next scale.
void draw_with(Renderer renderer, float ppp, const char* file) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    if (!std::filesystem::exists(SERIF)) GTEST_SKIP() << "fonts-liberation2 is needed";
    WindowOptions options;
    options.title = "Folivex text";
    options.width = 640;
    options.height = 480;
    options.resizable = false;
    options.renderer = renderer;
    options.one_point_per_pixel = true;
    options.strip_pointer_input = true;
    Screenshot shot;
    float height = 0;
    auto err = run(options, [&](const CreationContext& context) {
        return std::make_unique<TextApp>(&shot, ppp, &height, context.textures);
    });
    ASSERT_FALSE(err.has_value()) << err->message;
    ASSERT_GT(shot.width, 0);
    ASSERT_TRUE(png::write_rgba(std::string(FOLIVEX_BINARY_DIR) + "/" + file, shot.width, shot.height, shot.rgba));
    // Takes points and returns the pixel there: at scale 2, (40, 210) reads column 80, row 420.
    auto px = [&](float x, float y) {
        return &shot.rgba[(static_cast<std::size_t>(y * ppp) * shot.width + static_cast<std::size_t>(x * ppp)) * 4];
    };
    // Black ink inside the paragraph's box and nowhere right of the width
    // or below the text (the fallback red is never used).
    int ink = 0, stray = 0;
    // The window is 640 × 480 pixels whatever the scale.
    const float w = static_cast<float>(shot.width) / ppp, h = std::min(190.0f, static_cast<float>(shot.height) / ppp);
    // Steps of 1 / ppp points visit each pixel once, at either scale.
    for (float y = 0; y < h; y += 1 / ppp)
        for (float x = 0; x < w; x += 1 / ppp) {
            const std::uint8_t* p = px(x, y);
            if (p[0] < 100 && p[1] < 100) {
                // The slack around the box allows for the fractional origin and for antialiased
                // edges.
                const bool inside = x >= 19 && x < 20 + 280 + 2 && y >= 20 && y < 21 + height;
                inside ? ++ink : ++stray;
                EXPECT_TRUE(inside) << "ink at " << x << "," << y;
            }
            EXPECT_FALSE(p[0] > 200 && p[1] < 60) << "red at " << x << "," << y;
        }
    // Ink covers an area, so the minimum grows with the square of the scale: 1500 pixels at 1,
    // 6000 at 2.
    EXPECT_GT(ink, 1500 * ppp * ppp);
    EXPECT_EQ(stray, 0);
    // The band of highlighted spaces: solid yellow from the atlas's white texels.
    const std::uint8_t* band = px(40, 210);
    EXPECT_NEAR(band[0], 255, 2);
    EXPECT_NEAR(band[1], 230, 2);
    EXPECT_NEAR(band[2], 0, 2);
}

TEST(TextOnScreen, OpenGl) {
    draw_with(Renderer::OpenGl, 1.0f, "text-opengl.png");
    draw_with(Renderer::OpenGl, 2.0f, "text-opengl-2x.png");
}

TEST(TextOnScreen, Vulkan) {
    draw_with(Renderer::Gpu, 1.0f, "text-vulkan.png");
    draw_with(Renderer::Gpu, 2.0f, "text-vulkan-2x.png");
}

}  // namespace
}  // namespace folivex::platform::text
