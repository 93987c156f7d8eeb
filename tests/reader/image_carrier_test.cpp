// The image carrier probe: EM SPACE, else SPACE, else EM SPACE at one em.
#include "reader/view/image_carrier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace folivex::reader::view {
namespace {

// Gives chosen advances (at size 100) to EM SPACE and SPACE and records the family asked for.
class Probe final : public platform::text::TextMeasurer {
public:
    // The two advances are fixed for the probe's life, so each table row needs a fresh one.
    Probe(float em, float space) : em_(em), space_(space) {}
    float pixels_per_point() const override { return 1; }
    platform::text::FontId font(std::string_view family, float size) override {
        // Copied into a string because the view need not outlive this call.
        family_ = family;
        size_ = size;
        return 0;
    }
    platform::text::FontMetrics metrics(platform::text::FontId) override { return {}; }
    platform::text::GlyphInfo glyph(platform::text::FontId, char32_t c) override {
        platform::text::GlyphInfo g;
        // Anything but the two spaces gets 50, so a ratio of 0.5 would show that another character
        // was measured.
        g.advance = c == U'\u2003' ? em_ : c == U' ' ? space_ : 50;
        return g;
    }
    float kerning(platform::text::FontId, const platform::text::GlyphInfo&, const platform::text::GlyphInfo&) override {
        return 0;
    }
    float pixel_size(platform::text::FontId) override { return size_; }
    std::string family_;
    float size_ = 0;

private:
    float em_, space_;
};

TEST(ImageCarrier, Probe) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float em, space;
        char32_t want;
        float ratio;
    };
    // The ratio is the accepted advance over the size of 100: 83.3 gives 0.833. An EM SPACE of 5
    // is taken, but one of 4 or NaN gives way to SPACE. With 0 and 4.9 neither is usable, and the
    // answer is EM SPACE at a ratio of 1.
    const Case cases[] = {
        {100, 25, U'\u2003', 1.0f}, {83.3f, 25, U'\u2003', 0.833f}, {4, 25, U' ', 0.25f},
        {nan, 30, U' ', 0.3f},      {0, 4.9f, U'\u2003', 1.0f},     {5, 0, U'\u2003', 0.05f},
    };
    for (const auto& c : cases) {
        Probe p(c.em, c.space);
        const ImageCarrier got = image_carrier_probe(p);
        EXPECT_EQ(got.character, c.want) << c.em << " " << c.space;
        EXPECT_NEAR(got.ratio, c.ratio, 1e-5) << c.em << " " << c.space;
        EXPECT_EQ(p.family_, "folivex-sans");
        // Ties the probe to size 100, which the expected ratios rest on.
        EXPECT_EQ(p.size_, 100);
    }
}

}  // namespace
}  // namespace folivex::reader::view
