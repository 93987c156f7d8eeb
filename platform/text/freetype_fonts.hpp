// The real text measurer: FreeType faces made from the font definitions,
// fontconfig for characters that no face of a family has, and caches for
// every lookup (fonts, glyphs, kerning pairs, fallback faces), so that a
// cache hit costs no FreeType or fontconfig call. Works without a window;
// it also rasterises glyphs for the atlas. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/measurer.hpp"

namespace folivex::platform::text {

struct GlyphBitmap {
    std::int32_t left = 0, top = 0;  // offset from the pen position, y up
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> coverage;  // width × height, top row first
};

class FreeTypeFonts final : public TextMeasurer {
public:
    // Starts with FontDefinitions::defaults().
    explicit FreeTypeFonts(float pixels_per_point = 1.0f);
    ~FreeTypeFonts() override;
    FreeTypeFonts(const FreeTypeFonts&) = delete;
    FreeTypeFonts& operator=(const FreeTypeFonts&) = delete;

    // Takes effect at the next begin_frame; definitions equal to the
    // current ones change nothing.
    void set_definitions(FontDefinitions definitions);
    void set_pixels_per_point(float ppp);
    // Applies pending definitions and scale. True when the fonts changed:
    // galleys laid out before must be laid out again and the glyph atlas
    // emptied.
    bool begin_frame();
    const FontDefinitions& definitions() const;

    float pixels_per_point() const override;
    FontId font(std::string_view family, float size) override;
    FontMetrics metrics(FontId font) override;
    GlyphInfo glyph(FontId font, char32_t c) override;
    float kerning(FontId font, const GlyphInfo& left, const GlyphInfo& right) override;
    float pixel_size(FontId font) override;

    // Rasterises one glyph of a face at a pixel size; false when it cannot.
    bool rasterize(FaceId face, std::uint32_t glyph, float pixel_size, GlyphBitmap& out);

    // Counters for tests and benchmarks: calls into FreeType that load or
    // look up glyphs and kerning, and fontconfig fallback queries.
    std::uint64_t freetype_calls() const;
    std::uint64_t fallback_queries() const;
    // The file of a fallback face, for tests; empty for other faces.
    std::string fallback_path(FaceId face) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace folivex::platform::text
