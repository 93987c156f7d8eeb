// The measuring side of the text layer: font definitions (font data by name,
// families as ordered lists of font data) and the abstract text measurer that
// text layout asks for metrics, advances and kerning. Layout never touches
// the GPU, so it runs headless with any measurer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace folivex::platform::text {

// The name the text layer goes by in messages ("… or the text layer's own faces").
inline constexpr std::string_view TEXT_LAYER_NAME = "the text layer";

// Family names every measurer knows; an unknown family falls back to the first.
inline constexpr std::string_view PROPORTIONAL = "proportional";
inline constexpr std::string_view MONOSPACE = "monospace";

// The bytes of one font file (a collection is read at `index`).
struct FontData {
    std::vector<std::uint8_t> bytes;
    std::uint32_t index = 0;
};

struct FontDefinitions {
    // Font data by name.
    std::map<std::string, std::shared_ptr<const FontData>, std::less<>> font_data;
    // Family name → font-data names tried in turn for every character.
    std::map<std::string, std::vector<std::string>, std::less<>> families;

    // The text layer's own faces: the system's sans-serif and monospace
    // faces as fontconfig resolves them ("default-sans", "default-mono"),
    // under the families PROPORTIONAL and MONOSPACE. Read once per process.
    static FontDefinitions defaults();

    // Equal names, equal lists and equal font bytes.
    friend bool operator==(const FontDefinitions& a, const FontDefinitions& b);
};

// Lengths are GUI points unless named otherwise.
struct FontMetrics {
    float ascent = 0;      // above the baseline
    float descent = 0;     // below the baseline, positive
    float row_height = 0;  // ascent + descent: the height of a row of this font
};

// A font is a family at a size; the measurer hands out small ids for them.
using FontId = std::uint32_t;
// A face of the measurer (a font-data entry or a fallback face).
using FaceId = std::uint32_t;
inline constexpr FaceId NO_FACE = 0xFFFFFFFFu;

struct GlyphInfo {
    FaceId face = NO_FACE;    // NO_FACE: no face has the character (drawn as nothing)
    std::uint32_t glyph = 0;  // glyph index inside the face
    float advance = 0;        // points
    // Ink box in physical pixels relative to the pen position on the
    // baseline, y up (left, top) and size; zero size for blank glyphs.
    std::int32_t ink_left = 0, ink_top = 0;
    std::uint32_t ink_width = 0, ink_height = 0;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Physical pixels per GUI point.
    virtual float pixels_per_point() const = 0;
    // The font of a family at a size in points; never fails (an unknown
    // family gives the proportional one, sizes are clamped to a sane range).
    // Ids stay valid until the measurer's next frame begins.
    virtual FontId font(std::string_view family, float size) = 0;
    virtual FontMetrics metrics(FontId font) = 0;
    // The glyph of one character: the first face of the family that has
    // it, else a fallback face. Tabs measure four spaces.
    virtual GlyphInfo glyph(FontId font, char32_t c) = 0;
    // The kerning between two glyphs of one face, in points (0 across faces).
    virtual float kerning(FontId font, const GlyphInfo& left, const GlyphInfo& right) = 0;
    // The pixel size a font is rasterised at (size × pixels per point).
    virtual float pixel_size(FontId font) = 0;
};

// The advance of one character in a family at a size, in points.
float char_advance(TextMeasurer& m, std::string_view family, float size, char32_t c);

// A measurer with fixed, simple numbers for tests of layout code: every
// character advances size / 2 points except a tab (four times that), a
// zero-width space (0) and 'W'/'M' (0.75 × size); the pair "AV" kerns by
// −size / 10; ascent 0.8 × size, descent 0.2 × size. The family "wide"
// doubles every advance. Ink boxes cover the advance box.
class FixedMeasurer final : public TextMeasurer {
public:
    explicit FixedMeasurer(float pixels_per_point = 1.0f) : ppp_(pixels_per_point) {}
    float pixels_per_point() const override { return ppp_; }
    FontId font(std::string_view family, float size) override;
    FontMetrics metrics(FontId font) override;
    GlyphInfo glyph(FontId font, char32_t c) override;
    float kerning(FontId font, const GlyphInfo& left, const GlyphInfo& right) override;
    float pixel_size(FontId font) override;

private:
    struct Font {
        float size;
        bool wide;
    };
    float ppp_;
    std::vector<Font> fonts_;
};

}  // namespace folivex::platform::text
