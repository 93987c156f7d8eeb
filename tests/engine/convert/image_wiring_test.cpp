// Images through the whole conversion: references made by fxbuild's image
// line are loaded from disk, written as image records, markers and the image
// table, and read back by the reading library (and by netpbm's palmtopnm);
// references larger than their image show it; slots naming no image fail
// the assembly's check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/convert/image_loading/image_loading.hpp"
#include "format/read/open_document.hpp"
#include "format/read/image.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "tests/support/netpbm.hpp"
#include "tests/support/page_dump.hpp"
#include "tests/tools/fxbuild_script.hpp"

namespace folivex::doc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

// Appends the lowest n bytes of v, least significant byte first: le(out, 54, 4) adds 54, 0, 0, 0.
// n must not exceed 4, because shifting a 32-bit value by 32 bits or more is undefined.
void le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 24-bit BMP, rows given top first.
Bytes bmp(std::uint32_t w, const std::vector<Rgb>& pixels) {
    // w must not be zero and must divide the pixel count, since a partial last row would be
    // dropped: 8 pixels with w = 4 give h = 2.
    const std::uint32_t h = static_cast<std::uint32_t>(pixels.size()) / w;
    // BMP rows take a multiple of four bytes. Three pixels need 9 bytes and get a stride of 12;
    // four pixels need exactly 12 and get no padding.
    const std::uint32_t stride = (3 * w + 3) / 4 * 4;
    Bytes out{'B', 'M'};
    // Each pair is a value and its width in bytes. With the two letters before them, the first
    // three complete the 14-byte file header and the rest form the 40-byte info header, so the
    // pixels start at offset 54. The order is the file layout and can't be changed.
    for (const auto& [v, n] : std::initializer_list<std::pair<std::uint32_t, int>>{{54 + stride * h, 4},
                                                                                   {0, 4},
                                                                                   {54, 4},
                                                                                   {40, 4},
                                                                                   {w, 4},
                                                                                   {h, 4},
                                                                                   {1, 2},
                                                                                   {24, 2},
                                                                                   {0, 4},
                                                                                   {stride * h, 4},
                                                                                   {2835, 4},
                                                                                   {2835, 4},
                                                                                   {0, 4},
                                                                                   {0, 4}})
        le(out, v, n);
    // A positive height in the header means that the bottom row is stored first, so the rows given
    // are walked backwards. For the 4 x 2 image, row 0 starts at pixels[4], the first pixel of the
    // lower row.
    for (std::uint32_t row = 0; row < h; ++row) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb& c = pixels[(h - 1 - row) * w + x];
            // BMP stores the channels of a 24-bit pixel as blue, green, red.
            out.insert(out.end(), {c[2], c[1], c[0]});
        }
        out.resize(out.size() + stride - 3 * w, 0);
    }
    return out;
}

constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255}, BLACK{0, 0, 0};

// Gives each test its own directory holding two source images, which the scripts name through file
// URLs. SetUp creates the directory before write is called, since opening an output stream doesn't
// create missing folders.
class ImageWiring : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so that different tests running at the same time
        // don't write to or remove each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("fx_image_wiring_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // The upper row is red, green, blue, white and the lower one black, white, red, green. The
        // rows differ, so a flipped or shifted image is noticed when the pixels are compared.
        write("four.bmp", bmp(4, {RED, GREEN, BLUE, WHITE, BLACK, WHITE, RED, GREEN}));
        // Wider than the 144 pixels kept: shrunk to 144 x 2.
        write("wide.bmp", bmp(288, std::vector<Rgb>(288 * 4, BLUE)));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The stream is a temporary that is closed at the end of the statement, so the bytes are in
    // the file before a conversion opens it. Binary mode keeps them from being translated.
    void write(const std::string& name, const Bytes& b) {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    std::string url(const std::string& name) const { return "file://" + (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// A page that can't be decoded is reported here and yields an empty string. The report matters to
// callers that check for the absence of a text, because an empty dump would satisfy them.
// ASSERT_TRUE can't be used in a function that returns a value.
std::string page_dump(const read::Document& doc, std::uint32_t n) {
    auto page = read::page::decode_page(doc, n);
    EXPECT_TRUE(page);
    return page ? testsupport::dump_page(*page) : std::string();
}

// The framed 04 04 records of the database, in record order.
std::vector<Bytes> tile_records(const fxbuild::Built& built) {
    std::vector<Bytes> out;
    // The size is tested first, so the two marker bytes are read only from records that have them
    // and that hold something after the four-byte frame.
    for (const Bytes& r : built.records)
        if (r.size() > 4 && r[0] == 4 && r[1] == 4) out.push_back(r);
    return out;
}

TEST_F(ImageWiring, ImagesReachTheReader) {
    // The numbers after the last URL ask for a 2 x 1 display of four.bmp, so this file is needed
    // in two sizes and the script leads to three images.
    const std::string script = "page a.htm\ntext Before\npara\nimage " + url("four.bmp") +
                               "\ntext Middle\npara\nimage " + url("wide.bmp") + "\nimage " + url("four.bmp") +
                               " 2 1\ntext After\n";
    auto built = fxbuild::run(script, 1700000000, "doc");
    ASSERT_TRUE(built) << built.error().message();
    auto doc = read::doc::open_document(built->database);
    ASSERT_TRUE(doc);

    // The smaller reference of four.bmp heads its source's chain and is
    // loaded first: image 0 is 2 x 1, image 1 the full 4 x 2.
    const std::string dump = page_dump(**doc, 0);
    for (const char* line : {"image 1 4x2", "image 2 144x2", "image 0 2x1"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    // The page keeps the script's order although the images are numbered by loading order: image
    // 1, the text Middle, image 2, then image 0.
    EXPECT_LT(dump.find("image 1 4x2"), dump.find("Middle"));
    EXPECT_LT(dump.find("image 2 144x2"), dump.find("image 0 2x1"));

    struct Case {
        std::uint16_t image;
        std::uint32_t width, height;
        std::vector<Rgb> pixels;  // empty: all blue
    };
    // Image 0 isn't listed because its two pixels come from shrinking four.bmp; below it is only
    // required to decode.
    const Case cases[] = {
        {1, 4, 2, {RED, GREEN, BLUE, WHITE, BLACK, WHITE, RED, GREEN}},
        {2, 144, 2, {}},
    };
    for (const Case& c : cases) {
        auto image = read::image::decode_image(**doc, c.image);
        ASSERT_TRUE(image) << c.image;
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        // The decoded image has four bytes per pixel, of which the first three are compared: pixel
        // 5 is read from bytes 20 to 22.
        for (std::uint32_t i = 0; i < c.width * c.height; ++i) {
            const Rgb want = c.pixels.empty() ? BLUE : c.pixels[i];
            const Rgb got{image->rgba[4 * i], image->rgba[4 * i + 1], image->rgba[4 * i + 2]};
            ASSERT_EQ(got, want) << "image " << c.image << " pixel " << i;
        }
    }
    EXPECT_TRUE(read::image::decode_image(**doc, 0));
    // Three images are numbered 0 to 2, so 3 is the first number that must be refused.
    EXPECT_FALSE(read::image::decode_image(**doc, 3));

    // An outside reader of Palm bitmaps reads every tile record.
    const auto tiles = tile_records(*built);
    // A fatal check, because the loop below uses the record's position as an index into the three
    // sizes.
    ASSERT_EQ(tiles.size(), 3u);
    // Skipping leaves the test at this point, after the checks that use the project's own reader
    // have run.
    if (!testsupport::have_programs({"palmtopnm"})) GTEST_SKIP() << "palmtopnm missing";
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 1}, {4, 2}, {144, 2}};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // The outside tool expects a bare Palm bitmap, so the four frame bytes are dropped.
        const auto pnm = testsupport::run_filter("palmtopnm", Bytes(tiles[i].begin() + 4, tiles[i].end()));
        ASSERT_TRUE(pnm) << "record " << i;
        const auto image = testsupport::parse_pnm(*pnm);
        ASSERT_TRUE(image);
        EXPECT_EQ(std::pair(image->width, image->height), sizes[i]);
        if (i == 1) {
            EXPECT_EQ(image->rgb, (Bytes{255, 0, 0, 0,   255, 0,   0,   0, 255, 255, 255, 255,
                                         0,   0, 0, 255, 255, 255, 255, 0, 0,   0,   255, 0}));
        }
    }
}

TEST_F(ImageWiring, ReferencesWithoutAnImageAddNothing) {
    // A file that is not there and a file that is not an image are left
    // out: the text keeps its newlines, the document has no image.
    write("text.bmp", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const std::string script =
        "page a.htm\ntext A\npara\nimage " + url("missing.bmp") + "\nimage " + url("text.bmp") + "\ntext B\n";
    auto built = fxbuild::run(script, 0, "doc");
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_TRUE(tile_records(*built).empty());
    auto doc = read::doc::open_document(built->database);
    ASSERT_TRUE(doc);
    EXPECT_EQ(page_dump(**doc, 0).find("image "), std::string::npos);
    EXPECT_FALSE(read::image::decode_image(**doc, 0));
}

TEST_F(ImageWiring, ReferencesLargerThanTheirImageShowIt) {
    // Two references larger than the 4 x 2 image with the same attributes
    // and one with others: none enlarges it, all show its one record.
    const std::string script = "page a.htm\ntext A\nimage " + url("four.bmp") + " 8 4\nimage " + url("four.bmp") +
                               " 8 4\nimage " + url("four.bmp") + " 6 3\ntext B\n";
    auto built = fxbuild::run(script, 0, "doc");
    ASSERT_TRUE(built) << built.error().message();
    // Three references share one record, so an enlarged copy or a duplicate would raise this
    // count.
    EXPECT_EQ(tile_records(*built).size(), 1u);
    auto doc = read::doc::open_document(built->database);
    ASSERT_TRUE(doc);
    const std::string dump = page_dump(**doc, 0);
    std::size_t shown = 0;
    // Each search resumes one character after the last match, so every reference shown is counted
    // once.
    for (std::size_t at = dump.find("image 0 4x2"); at != std::string::npos; at = dump.find("image 0 4x2", at + 1))
        ++shown;
    EXPECT_EQ(shown, 3u) << dump;
}

// Runs the conversion step by step instead of through fxbuild::run, so that a slot can be altered
// after the images are loaded and before the document is finished.
TEST_F(ImageWiring, SlotsNamingNoImageFailAnInternalCheck) {
    using images::image_refs::ImageSlot;
    struct Case {
        const char* name;
        std::function<void(ImageSlot&)> change;
    };
    const Case cases[] = {
        {"slot naming no loaded record", [](ImageSlot& s) { s.area_offset += 1; }},
        {"member naming itself as its representative", [](ImageSlot& s) { s.marks |= 2; }},
        {"representative of no image",
         [](ImageSlot& s) {
             s.marks |= 1;
             s.area_offset = 7;
         }},
    };
    const std::string script = "page a.htm\ntext A\nimage " + url("four.bmp") + "\n";
    // Each case builds a fresh script, so one altered slot can't affect the next case.
    for (const Case& c : cases) {
        fxbuild::Script s;
        std::size_t n = 0;
        // The script must end in a newline: the last step then lands on script.size() and stops.
        // Without it, find returns npos, adding 1 wraps to 0 and the loop starts over.
        for (std::size_t at = 0; at < script.size(); at = script.find('\n', at) + 1) {
            const auto end = script.find('\n', at);
            ASSERT_EQ(s.line(std::string_view(script).substr(at, end - at)), std::nullopt) << c.name << " " << ++n;
        }
        convert::link::path_lookup::Lookups lookups(convert::files::disk());
        // The page callback holds s and lookups by reference, so both must outlive the loading.
        const convert::image_loading::ImageFetch fetch{
            .page =
                [&s, &lookups](std::span<const std::uint8_t> u) {
                    return convert::fetch_page(lookups, u, s.builder().warnings);
                },
            .differs = [](const doc::builder::Builder&, std::uint32_t,
                          std::span<const std::uint8_t>) -> engine::EngineResult<bool> { return false; },
            .prepared = {},
            .file_name = {}};
        ASSERT_TRUE(convert::image_loading::load_images(s.builder(), 5, 1, fetch)) << c.name;
        auto slot = s.builder().image_refs.get(0);
        ASSERT_TRUE(slot) << c.name;
        c.change(*slot);
        // The altered slot is stored back before finish, which is where the check is expected to
        // fail.
        ASSERT_TRUE(s.builder().image_refs.set(0, *slot));
        auto built = s.finish(0, "doc");
        ASSERT_FALSE(built) << c.name;
        // Must hold before the next statement, which dereferences the engine error to read its
        // message.
        ASSERT_TRUE(built.error().engine) << c.name;
        EXPECT_EQ(built.error().engine->message(),
                  "an internal check of the converter failed (an image reference names no converted image); please "
                  "report this file")
            << c.name;
    }
}

}  // namespace
}  // namespace folivex::doc
