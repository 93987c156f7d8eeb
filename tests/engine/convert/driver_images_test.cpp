// The driver's image stage: an HTML page's img elements are loaded through
// the files seam, written into the document and drawn by the reading
// library; the pixel budget reaches the loader and its warning the result.
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "format/read/image.hpp"
#include "format/read/page_text.hpp"
#include "tests/support/converted_document.hpp"

namespace folivex::convert {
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

// A PNG of 1 x 1 pixel whose image data is not a zlib stream.
Bytes damaged_png() {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* kind, Bytes data) {
        const auto be = [&](std::uint32_t v) {
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        be(static_cast<std::uint32_t>(data.size()));
        Bytes typed(kind, kind + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        be(static_cast<std::uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
    chunk("IDAT", {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11});
    chunk("IEND", {});
    return out;
}

using Converted = testsupport::ConvertedDocument;

Converted convert(std::uint64_t pixel_budget,
                  std::string_view page = "<p>A<img src=\"i.bmp\">B<img src=\"gone.bmp\">C</p>") {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", page);
    fs.add_file("/t/i.bmp", four_pixels());
    DocumentSpec spec;
    spec.options.file_system = &fs;
    spec.sources = {"/t/a.htm"};
    spec.name = "a";
    // The default conversion flags (5): their bit 0 must not reach the img
    // handler's word, where it would pass every src over.
    spec.pixel_budget = pixel_budget;
    return testsupport::convert_and_open(std::move(spec));
}

TEST(DriverImages, AnImgOfAPageIsLoadedAndDrawn) {
    const Converted run = convert(std::uint64_t{1} << 30);
    ASSERT_TRUE(run.doc);
    ASSERT_EQ(run.result.warnings.size(), 1u) << "only the missing file is warned about";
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
    ASSERT_EQ(run.result.warnings.size(), 2u) << "the missing file, then the budget";
    EXPECT_NE(run.result.warnings[1].find("left out: an image past the conversion's budget of 3 decoded pixels"),
              std::string::npos)
        << run.result.warnings[0];
    EXPECT_FALSE(read::image::decode_image(*run.doc, 0));
}

// An image with an alt text is decoded while its page is written, to know
// whether the alt text stands in for it; the loader takes that decoding
// instead of making its own. The image is drawn as one without an alt text
// is, whatever its references ask.
TEST(DriverImages, AnImageDecodedForItsAltTextIsDrawnAndChargedAsAnother) {
    const Bytes pixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    struct Case {
        const char* name;
        const char* page;
        std::uint64_t budget;
        std::vector<std::optional<Bytes>> images;  // by record; none when left out
        std::size_t warnings;
    };
    const Case cases[] = {
        {"one reference", "<p>A<img src=\"i.bmp\" alt=\"i\">B</p>", std::uint64_t{1} << 30, {pixels}, 0},
        {"two references",
         "<p>A<img src=\"i.bmp\" alt=\"i\">B<img src=\"i.bmp\" alt=\"j\">C</p>",
         std::uint64_t{1} << 30,
         {pixels},
         0},
    };
    for (const Case& c : cases) {
        const Converted run = convert(c.budget, c.page);
        ASSERT_TRUE(run.doc) << c.name;
        EXPECT_EQ(run.result.warnings.size(), c.warnings) << c.name;
        std::vector<std::uint8_t> text;
        ASSERT_TRUE(read::page::page_text(*run.doc, 0, run.doc->header().text_length, text)) << c.name;
        EXPECT_EQ(std::string(text.begin(), text.end()).find_first_of("ij"), std::string::npos)
            << c.name << ": the image is drawn, not its alt text";
        for (std::size_t i = 0; i < c.images.size(); ++i) {
            auto image = read::image::decode_image(*run.doc, static_cast<std::uint32_t>(i));
            ASSERT_EQ(image.has_value(), c.images[i].has_value()) << c.name << " " << i;
            if (image) {
                EXPECT_EQ(image->rgba, *c.images[i]) << c.name << " " << i;
            }
        }
    }
}

// The page's images that cannot be drawn: their alt text stands in their
// place, and the warning names what they are and their file as it is
// spelled on disk.
TEST(DriverImages, ImagesLeftOutShowTheirAltTextAndAreNamed) {
    struct Case {
        const char* shows;  // what the case shows
        const char* img;
        const char* text;     // the document's text
        const char* warning;  // the whole warning, "" for none
        const char* page = "/t/a.htm";
    };
    const Case cases[] = {
        {"a missing file names the file", "<img src=\"gone.png\" alt=\"[gone]\">", "A[gone]B\n",
         "warning: left out: an image whose file cannot be found\n  file: /t/gone.png"},
        {"two missing files: one warning, counted", "<img src=\"x.gif\" alt=\"X\"><img src=\"y.gif\" alt=\"Y\">",
         "AXYB\n", "warning: left out: an image whose file cannot be found\n  file: /t/x.gif\n  times: 2"},
        {"an SVG file is named as such, its alt shown", "<img src=\"sub/Graph.SVG?v=2\" alt=\"graph\">", "AgraphB\n",
         "warning: left out: an SVG image, which the engine does not draw\n  file: /t/sub/Graph.SVG"},
        {"a compressed SVG too", "<img src=\"w.svgz#x\" alt=\"w\">", "AwB\n",
         "warning: left out: an SVG image, which the engine does not draw\n  file: /t/w.svgz"},
        {"an image on the web is not fetched, without a warning", "<img src=\"http://x.org/a.png\" alt=\"w\">", "AwB\n",
         ""},
        {"a file no decoder reads", "<img src=\"notes.png\" alt=\"[notes]\">", "A[notes]B\n",
         "warning: left out: an image that cannot be decoded (a damaged or unrecognised image file)\n  file: "
         "/t/notes.png"},
        {"a PNG whose data is damaged", "<img src=\"cut.png\" alt=\"[cut]\">", "A[cut]B\n",
         "warning: left out: an image that cannot be decoded (a damaged or unrecognised image file)\n  file: "
         "/t/cut.png"},
        {"a damaged image met twice keeps its alt both times",
         "<img src=\"cut.png\" alt=\"1\"><img src=\"cut.png\" alt=\"2\">", "A12B\n",
         "warning: left out: an image that cannot be decoded (a damaged or unrecognised image file)\n  file: "
         "/t/cut.png\n  times: 2"},
        {"a page in a folder named in another letter case: the file as on disk", "<img src=\"Sub/Bad.PNG\" alt=\"b\">",
         "AbB\n",
         "warning: left out: an image that cannot be decoded (a damaged or unrecognised image file)\n  file: "
         "/t/CaseDir/Sub/Bad.PNG",
         "/t/casedir/a.htm"},
        {"a missing file there: its folders as on disk", "<img src=\"Sub/Gone.png\" alt=\"g\">", "AgB\n",
         "warning: left out: an image whose file cannot be found\n  file: /t/CaseDir/Sub/Gone.png", "/t/CASEDIR/a.htm"},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", "<p>A" + std::string(c.img) + "B</p>");
        fs.add_file("/t/CaseDir/a.htm", "<p>A" + std::string(c.img) + "B</p>");
        fs.add_file("/t/CaseDir/Sub/Bad.PNG", std::string_view("GIF89a, but cut short"));
        fs.add_file("/t/notes.png", std::string_view("plain words, not an image"));
        fs.add_file("/t/cut.png", damaged_png());
        fs.add_file("/t/sub/Graph.SVG", std::string_view("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
        fs.add_file("/t/w.svgz", std::string_view("\x1f\x8b"));
        DocumentSpec spec;
        spec.options.file_system = &fs;
        spec.sources = {c.page};
        spec.name = "a";
        const Converted run = testsupport::convert_and_open(std::move(spec));
        ASSERT_TRUE(run.doc) << c.shows;
        std::vector<std::uint8_t> text;
        ASSERT_TRUE(read::page::page_text(*run.doc, 0, run.doc->header().text_length, text)) << c.shows;
        EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.shows;
        const std::vector<std::string> none;
        const std::vector<std::string> one{c.warning};
        EXPECT_EQ(run.result.warnings, *c.warning ? one : none) << c.shows;
        EXPECT_FALSE(read::image::decode_image(*run.doc, 0)) << c.shows;
    }
}

// The pixel budget keeps the images it kept before, in the loader's order
// (first references first, a second reference charging a copy of its
// image); a reference it leaves out shows its alt text in its place, as a
// missing image does, however late the charge that spent the budget came.
// The budget's warning is said once, counting the images it left out.
TEST(DriverImages, ImagesPastThePixelBudgetShowTheirAltText) {
    struct Case {
        const char* shows;
        const char* imgs;
        std::uint64_t budget;
        const char* text;
        std::size_t pictures;  // images in the document
        const char* times;     // the warning's count line, "" for one image
    };
    const Case cases[] = {
        {"one image past the budget", "<img src=\"i.bmp\" alt=\"[i]\">", 3, "A[i]B\n", 0, ""},
        {"the first image within, the second past", "<img src=\"i.bmp\" alt=\"[i]\"><img src=\"j.bmp\" alt=\"[j]\">", 4,
         "A\n[j]B\n", 1, ""},
        {"two past: one warning, counted", "<img src=\"i.bmp\" alt=\"[i]\"><img src=\"j.bmp\" alt=\"[j]\">", 3,
         "A[i][j]B\n", 0, "\n  times: 2"},
        {"a second reference whose copy is refused leaves both out",
         "<img src=\"i.bmp\" alt=\"[a]\"><img src=\"i.bmp\" width=\"1\" alt=\"[b]\">", 7, "A[a][b]B\n", 0, ""},
        {"a later reference of an earlier image spends the budget first",
         "<img src=\"i.bmp\" alt=\"[a]\"><img src=\"j.bmp\" alt=\"[j]\"><img src=\"i.bmp\" width=\"1\" alt=\"[b]\">", 8,
         "A\n[j]\nB\n", 2, ""},
        {"without an alt text nothing stands in", "<img src=\"i.bmp\">", 3, "A\nB\n", 0, ""},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", "<p>A" + std::string(c.imgs) + "B</p>");
        fs.add_file("/t/i.bmp", four_pixels());
        fs.add_file("/t/j.bmp", four_pixels());
        DocumentSpec spec;
        spec.options.file_system = &fs;
        spec.sources = {"/t/a.htm"};
        spec.name = "a";
        spec.pixel_budget = c.budget;
        const Converted run = testsupport::convert_and_open(std::move(spec));
        ASSERT_TRUE(run.doc) << c.shows;
        std::vector<std::uint8_t> text;
        ASSERT_TRUE(read::page::page_text(*run.doc, 0, run.doc->header().text_length, text)) << c.shows;
        EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.shows;
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(read::image::decode_image(*run.doc, i).has_value(), i < c.pictures) << c.shows << " " << i;
        const std::string file = c.pictures == 0 ? "/t/i.bmp" : "/t/j.bmp";
        const std::vector<std::string> warning{"warning: left out: an image past the conversion's budget of " +
                                               std::to_string(c.budget) + " decoded pixels\n  file: " + file + c.times};
        EXPECT_EQ(run.result.warnings, warning) << c.shows;
    }
}

}  // namespace
}  // namespace folivex::convert
