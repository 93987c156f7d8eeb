// The driver's image stage: an HTML page's img elements are loaded through
// the files seam, written into the document and drawn by the reading
// library; the pixel budget reaches the loader and its warning the result.
#include <gtest/gtest.h>

#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "format/read/doc.hpp"
#include "format/read/image.hpp"

namespace folivex::conv::out {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 24-bit BMP of 2 x 2 pixels: red, green on the top row, blue, white
// below.
Bytes four_pixels() {
    Bytes out{'B', 'M'};
    const auto le = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const auto& [v, n] : std::initializer_list<std::pair<std::uint32_t, int>>{{70, 4},
                                                                                   {0, 4},
                                                                                   {54, 4},
                                                                                   {40, 4},
                                                                                   {2, 4},
                                                                                   {2, 4},
                                                                                   {1, 2},
                                                                                   {24, 2},
                                                                                   {0, 4},
                                                                                   {16, 4},
                                                                                   {2835, 4},
                                                                                   {2835, 4},
                                                                                   {0, 4},
                                                                                   {0, 4}})
        le(v, n);
    // Bottom row first, BGR, rows padded to 4 bytes.
    out.insert(out.end(), {255, 0, 0, 255, 255, 255, 0, 0});
    out.insert(out.end(), {0, 0, 255, 0, 255, 0, 0, 0});
    return out;
}

struct Converted {
    ConversionResult result;
    std::shared_ptr<const read::Document> doc;
};

Converted convert(std::uint64_t pixel_budget) {
    files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", std::string_view("<p>A<img src=\"i.bmp\">B<img src=\"gone.bmp\">C</p>"));
    fs.add_file("/t/i.bmp", four_pixels());
    files::UseFileSystem use(fs);
    DocumentSpec spec;
    spec.sources = {"/t/a.htm"};
    spec.name = "a";
    // The default conversion flags (5): their bit 0 must not reach the img
    // handler's word, where it would pass every src over.
    spec.pixel_budget = pixel_budget;
    bool plain = false;
    std::optional<std::string> failing;
    auto result = convert_document(spec, plain, failing);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    if (!result) return {};
    auto doc = read::doc::open_document(result->database);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    return {std::move(*result), std::move(*doc)};
}

TEST(DriverImages, AnImgOfAPageIsLoadedAndDrawn) {
    const Converted run = convert(std::uint64_t{1} << 30);
    ASSERT_TRUE(run.doc);
    EXPECT_TRUE(run.result.warnings.empty());
    auto image = read::image::decode_image(*run.doc, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->rgba, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
    EXPECT_FALSE(read::image::decode_image(*run.doc, 1)) << "the missing file adds no image";
}

TEST(DriverImages, ThePixelBudgetLeavesImagesOutWithAWarning) {
    const Converted run = convert(3);
    ASSERT_TRUE(run.doc);
    ASSERT_EQ(run.result.warnings.size(), 1u);
    EXPECT_NE(run.result.warnings[0].find("left out: an image past the conversion's budget of 3 decoded pixels"),
              std::string::npos)
        << run.result.warnings[0];
    EXPECT_FALSE(read::image::decode_image(*run.doc, 0));
}

}  // namespace
}  // namespace folivex::conv::out
