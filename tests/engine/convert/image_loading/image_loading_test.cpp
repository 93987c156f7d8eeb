// Image loading with a fake fetch: sizes asked and fitted, shrinking,
// transparency, sharing and grouping of references, the pixel budget and
// its warning, and what ends the loading.
#include "engine/convert/image_loading/image_loading.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/doc/builder/builder.hpp"
#include "engine/images/decoding.hpp"
#include "engine/images/image_records.hpp"
#include "tests/support/netpbm.hpp"

namespace folivex::convert::image_loading {
namespace {

using Bytes = std::vector<std::uint8_t>;
using doc::builder::Builder;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Appends the n low bytes of v, the lowest first: 310 in four bytes is 54, 1, 0, 0.
void le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 24-bit BMP of w x h pixels of colour(x, y).
template <class Colour>
Bytes bmp(std::uint32_t w, std::uint32_t h, Colour colour) {
    // BMP rows are padded to a multiple of four bytes: ten pixels take 30 bytes and are stored in
    // 32, four pixels take 12 and need no padding.
    const std::uint32_t stride = (3 * w + 3) / 4 * 4;
    // A file header of 14 bytes comes first, then an information header of 40. Together they make
    // the 54 that appears below, both in the file's size and as the place where the pixels start.
    Bytes out{'B', 'M'};
    le(out, 54 + stride * h, 4);
    le(out, 0, 4);
    le(out, 54, 4);
    le(out, 40, 4);
    le(out, w, 4);
    le(out, h, 4);
    le(out, 1, 2);
    le(out, 24, 2);
    le(out, 0, 4);
    le(out, stride * h, 4);
    le(out, 2835, 4);
    le(out, 2835, 4);
    le(out, 0, 4);
    le(out, 0, 4);
    for (std::uint32_t row = 0; row < h; ++row) {
        // A positive height means that the rows are stored from the bottom up, so the first row
        // written is y = h - 1. Without this, the image would come out upside down.
        const std::uint32_t y = h - 1 - row;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 3> c = colour(x, y);
            // BMP stores each pixel as blue, green, red.
            out.insert(out.end(), {c[2], c[1], c[0]});
        }
        // Fills the row up to the stride with zeros; this adds nothing when the row already ends
        // on a multiple of four.
        out.resize(out.size() + stride - 3 * w, 0);
    }
    return out;
}

// A grey that varies along both axes, so the pixels are not uniform. The value wraps at 256: the
// last pixel of 300 x 200 is 299 + 597 = 896, stored as 128.
Bytes grey_bmp(std::uint32_t w, std::uint32_t h) {
    return bmp(w, h, [](std::uint32_t x, std::uint32_t y) {
        const auto v = static_cast<std::uint8_t>(x + 3 * y);
        return std::array<std::uint8_t, 3>{v, v, v};
    });
}

// What a test says about one image reference. A width or height of 0 means that the attribute is
// absent. Bit 0 of flags makes transparent parts show the background given here; without it they
// show white.
struct Ref {
    std::string url;
    std::uint32_t width = 0, height = 0, flags = 0;
    std::array<std::uint8_t, 3> background{};
};

// References added as the img handler adds them: the newest slot heads its
// source's chain.
void add(Builder& b, const Ref& r, std::uint8_t source_flags = 0) {
    const Bytes url = text(r.url);
    images::image_refs::ImageSlot slot{.url = url,
                                       .flags = r.flags,
                                       .width_attribute = r.width,
                                       .height_attribute = r.height,
                                       .background = r.background};
    // The handle that the next slot will get. It has to be taken before the slot is added, as it
    // becomes the head of the source's chain.
    const auto handle = b.image_refs.next_handle();
    for (auto& s : b.image_sources) {
        if (s.url != url) continue;
        // The new slot points to the former head and then becomes the head, so a walk along the
        // chain meets the newest reference first. The tests on record order depend on this.
        slot.next = s.first;
        s.first = handle;
        ++s.references;
        // Counts references that have no result yet; loading brings it down to 0 for a source that
        // was loaded.
        ++s.pending;
        b.image_refs.add(slot);
        return;
    }
    // The source's flags sit above bits 0 and 1 of the marks, which loading uses for its grouping:
    // source flag 2 is stored as 8.
    slot.marks = static_cast<std::uint8_t>(source_flags << 2);
    b.image_refs.add(slot);
    // The first reference to a URL opens its source entry, with that reference as the whole chain.
    b.image_sources.push_back(
        {.url = url, .first = handle, .references = 1, .page = 0, .pending = 1, .source_flags = source_flags});
}

// The common setting of these tests: images are shrunk to fit within 144 x 144 unless a test
// changes it.
Builder builder() {
    Builder b;
    b.shrink_images_to_fit = true;
    b.max_image_width = b.max_image_height = 144;
    return b;
}

// A fetch from a table of files; counts its calls.
struct Files {
    // Takes the table of files by URL, and the answer that each host check is to give.
    explicit Files(std::map<std::string, Bytes> f = {}, bool d = false) : files(std::move(f)), differs(d) {}

    std::map<std::string, Bytes> files;
    // The URLs asked for, in order, including those that turn out to be missing or to fail.
    std::vector<std::string> fetched;
    // The URLs for which a host check was made; its size tells whether the check was made or
    // skipped.
    std::vector<std::string> host_checks;
    bool differs = false;
    // Warnings name the files as the disk spells them.
    convert::link::path_lookup::Lookups lookups{convert::files::disk()};

    // The callbacks keep a pointer to this object, so it must outlive the loading. The tests hold
    // it in a local variable and read its records afterwards.
    convert::image_loading::ImageFetch fetch() {
        return {
            .page = [this](std::span<const std::uint8_t> url) -> engine::EngineResult<std::optional<Bytes>> {
                const std::string u(url.begin(), url.end());
                fetched.push_back(u);
                // This one URL fails with an error, whatever the table holds. An error is not the
                // same as a missing file: it ends the whole loading.
                if (u == "http://x/a.bmp")
                    return std::unexpected(engine::EngineError::unsupported("test: fetch", "a file over http"));
                const auto it = files.find(u);
                // An empty optional says that there is no such file. The source is then passed
                // over and the loading goes on.
                if (it == files.end()) return std::optional<Bytes>{};
                return std::optional<Bytes>{it->second};
            },
            .differs = [this](const Builder&, std::uint32_t,
                              std::span<const std::uint8_t> url) -> engine::EngineResult<bool> {
                host_checks.emplace_back(url.begin(), url.end());
                return differs;
            },
            .prepared = {},
            .file_name =
                [this](std::span<const std::uint8_t> url) { return convert::link::file_name_on_disk(lookups, url); }};
    }
};

// Reads four bytes, the lowest first. The top byte is made unsigned before the shift, because 128
// or more shifted by 24 does not fit in a signed int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The loaded record at `offset`: width, height, scale byte.
struct Record {
    std::uint32_t width, height, scale;
    friend bool operator==(const Record&, const Record&) = default;
};
// A record has a header of 16 bytes with the blob's length at 8 and the scale byte at 12. The
// blob's own header of 24 bytes follows, with the width 4 bytes into it and the height 8, hence 20
// and 24 here.
Record record_at(const Builder& b, std::uint32_t offset) {
    return {le32(b.loaded_images.bytes, offset + 20), le32(b.loaded_images.bytes, offset + 24),
            b.loaded_images.bytes[offset + 12]};
}

// The index follows the order in which the references were added, which is the reverse of the
// order in the chain.
images::image_refs::ImageSlot slot(const Builder& b, std::uint32_t index) { return b.image_refs.slots()[index]; }

TEST(ImageLoading, SizesAskedAndFitted) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        Ref ref;
        bool shrink_to_fit;
        Record loaded;
        std::uint8_t marks;
    };
    // The other side is rounded up: 200 * 100 / 300 = 66.7 gives 67. With both attributes, 300 x
    // 200 must fit in 150 x 50, and the height decides: 75 x 50. A larger attribute does not
    // enlarge the image. The expected scale bytes are 256 times the ratio, rounded down, when the
    // maximum size did the shrinking: 144 / 300 gives 122 and 144 / 400 gives 92. They are 0 when
    // an attribute decided or nothing was shrunk.
    const Case cases[] = {
        {"300 x 200 fitted to 144 x 144", 300, 200, {"file:///a"}, true, {144, 96, 122}, 0},
        {"a width attribute of 100", 300, 200, {"file:///a", 100}, true, {100, 67, 0}, 0},
        {"a height attribute of 40", 100, 80, {"file:///a", 0, 40}, true, {50, 40, 0}, 0},
        {"an attribute larger than the image", 50, 50, {"file:///a", 80}, true, {50, 50, 0}, 1},
        {"not fitted without the option", 300, 200, {"file:///a"}, false, {300, 200, 0}, 0},
        {"tall image fitted by its height", 100, 400, {"file:///a"}, true, {36, 144, 92}, 0},
        {"both attributes", 300, 200, {"file:///a", 150, 50}, true, {75, 50, 0}, 0},
    };
    for (const Case& c : cases) {
        Builder b = builder();
        b.shrink_images_to_fit = c.shrink_to_fit;
        add(b, c.ref);
        Files files({{"file:///a", grey_bmp(c.w, c.h)}});
        ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch())) << c.name;
        EXPECT_TRUE(b.warnings.empty());
        EXPECT_EQ(b.loaded_images.count, 1u) << c.name;
        EXPECT_EQ(record_at(b, 0), c.loaded) << c.name;
        // The offset of the record within the loaded images. The sole record starts at 0, while a
        // reference without a record has -1.
        EXPECT_EQ(slot(b, 0).area_offset, 0) << c.name;
        EXPECT_EQ(slot(b, 0).marks, c.marks) << c.name;
        EXPECT_EQ(b.image_sources[0].pending, 0) << c.name;
        // Two headers and three planes of one byte per sample, with no padding: 144 x 96 comes to
        // 40 + 41472 = 41512.
        EXPECT_EQ(b.loaded_images.write_offset, 16 + 24 + 3 * c.loaded.width * c.loaded.height) << c.name;
        // With other hosts allowed and a depth of 1 there is nothing for the check to decide, so
        // it must not be made.
        EXPECT_TRUE(files.host_checks.empty()) << c.name;
    }
}

TEST(ImageLoading, RecordLayoutAndShrunkSamples) {
    // A row 10, 20, 30, 40 shrunk to width 2 averages pairs; the record holds
    // the header, the blob header and the three planes without stride.
    Builder b = builder();
    add(b, {"file:///a", 2});
    // Red is 10, 20, 30, 40, green one more and blue 0. The three planes thus differ, and a mix-up
    // of their order would show.
    Files files({{"file:///a", bmp(4, 1, [](std::uint32_t x, std::uint32_t) {
                      const auto v = static_cast<std::uint8_t>(10 * (x + 1));
                      return std::array<std::uint8_t, 3>{v, static_cast<std::uint8_t>(v + 1), 0};
                  })}});
    ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch()));
    // The blob's length of 30 covers its own header of 24 bytes and the six samples. Red averages
    // to (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35, and green to 16 and 36.
    const Bytes expected = {0,  0,  0,  0,  0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0,  // source 0, flags 0, blob 30
                            0,  0,  0,  0,  2, 0, 0, 0, 1,  0, 0, 0, 3, 0, 0, 0,  // width 2, height 1, 3 planes
                            0,  0,  0,  0,  0, 0, 0, 0,                           // image flags, transparent colour
                            15, 35, 16, 36, 0, 0};
    EXPECT_EQ(b.loaded_images.bytes, expected);
    // The write offset stands right behind the last byte, where a next record would begin.
    EXPECT_EQ(b.loaded_images.write_offset, expected.size());
}

TEST(ImageLoading, SharingAndGrouping) {
    // Equal attributes and colours share one record.
    {
        Builder b = builder();
        add(b, {"file:///a", 100});
        add(b, {"file:///a", 100});
        Files files({{"file:///a", grey_bmp(300, 200)}});
        ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch()));
        EXPECT_EQ(b.loaded_images.count, 1u);
        EXPECT_EQ(slot(b, 0).area_offset, 0);
        EXPECT_EQ(slot(b, 1).area_offset, 0);
    }
    // Different widths, or backgrounds, make two records; the newest
    // reference heads the chain and is loaded first.
    for (const Ref& second : {Ref{"file:///a", 50}, Ref{"file:///a", 100, 0, 0, {1, 2, 3}}}) {
        Builder b = builder();
        add(b, {"file:///a", 100});
        add(b, second);
        Files files({{"file:///a", grey_bmp(300, 200)}});
        ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch()));
        EXPECT_EQ(b.loaded_images.count, 2u);
        // Slot 1 was added last, so its record is written first and starts at 0.
        EXPECT_EQ(slot(b, 1).area_offset, 0);
        const auto second_offset = static_cast<std::uint32_t>(slot(b, 0).area_offset);
        // The older reference's record starts where the first one ends. At width 50 the height is
        // 33.3 rounded up to 34, so it starts at 40 + 5100 = 5140; at width 100 it is 67, so it
        // starts at 40 + 20100 = 20140.
        EXPECT_EQ(second_offset, 16 + 24 + 3 * second.width * (second.width == 50 ? 34 : 67));
        EXPECT_EQ(record_at(b, second_offset).width, 100u);
    }
    // Three references larger than a 50 x 50 image: widths 90, 90 and 80
    // (newest). All show the one record; the 80 and the first 90 met are
    // representatives (marks bit 0), the other 90 holds its representative's
    // handle (marks bit 1).
    {
        // The image is not enlarged, so widths of 90 and 80 both show it at 50 x 50 and one record
        // serves all three. The page still shows them at different sizes, which is why they are
        // grouped by width. The chain is walked as slot 2, slot 1, slot 0.
        Builder b = builder();
        add(b, {"file:///a", 90});
        add(b, {"file:///a", 90});
        add(b, {"file:///a", 80});
        Files files({{"file:///a", grey_bmp(50, 50)}});
        ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch()));
        EXPECT_EQ(b.loaded_images.count, 1u);
        EXPECT_EQ(slot(b, 2).area_offset, 0);
        EXPECT_EQ(slot(b, 2).marks, 1);
        EXPECT_EQ(slot(b, 1).area_offset, 0);
        EXPECT_EQ(slot(b, 1).marks, 1);
        // Not a place in the loaded images but the handle of slot 1, the first 90 met. The marks
        // tell which meaning applies, so they must be read before this field is used.
        EXPECT_EQ(slot(b, 0).area_offset, 36);
        EXPECT_EQ(slot(b, 0).marks, 2);
        EXPECT_EQ(b.image_sources[0].pending, 0);
    }
}

TEST(ImageLoading, TransparencyShowsTheBackground) {
    if (!testsupport::have_programs({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    // A GIF of black and red columns with black transparent, and an RGBA PNG
    // of the colour (10, 20, 30) at opacities 0, 128 and 255.
    const auto gif = testsupport::run_filter(
        "convert -size 2x2 xc:black -fill red -draw 'point 1,0' -draw 'point 1,1' -transparent black gif:-", {});
    // ImageMagick reads the raw bytes as one row of three pixels, each with its own opacity, and
    // writes them as PNG.
    const auto png = testsupport::run_filter("convert -size 3x1 -depth 8 rgba:- png:-",
                                             Bytes{10, 20, 30, 0, 10, 20, 30, 128, 10, 20, 30, 255});
    // Both programs must have succeeded, because the cases below take pointers to the results.
    ASSERT_TRUE(gif && png);
    struct Case {
        const char* name;
        const Bytes* file;
        std::uint32_t flags;
        std::array<std::uint8_t, 3> background;
        Bytes planes;
    };
    // Planes are listed red, green, blue. In the GIF the left column is transparent and takes the
    // background, while the right stays 255, 0, 0. PNG samples are mixed by opacity: 10 at 128 of
    // 255 on white gives 255 - 245 * 128 / 255, about 132, and on black about 5. An opacity of 0
    // gives the background alone and 255 the colour alone.
    const Case cases[] = {
        {"GIF on the paragraph's background", &*gif, 1, {40, 50, 60}, {40, 255, 40, 255, 50, 0, 50, 0, 60, 0, 60, 0}},
        {"GIF on the white page", &*gif, 0, {}, {255, 255, 255, 255, 255, 0, 255, 0, 255, 0, 255, 0}},
        {"PNG alpha on the white page", &*png, 0, {}, {255, 132, 10, 255, 137, 20, 255, 142, 30}},
        {"PNG alpha on the paragraph's background", &*png, 1, {0, 0, 0}, {0, 5, 10, 0, 10, 20, 0, 15, 30}},
    };
    for (const Case& c : cases) {
        Builder b = builder();
        add(b, {"file:///t", 0, 0, c.flags, c.background});
        Files files({{"file:///t", *c.file}});
        ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch())) << c.name;
        const Bytes& a = b.loaded_images.bytes;
        // Checked before the samples are cut out, since the cut begins 40 bytes in, behind the two
        // headers.
        ASSERT_EQ(a.size(), 16u + 24 + c.planes.size()) << c.name;
        EXPECT_EQ(Bytes(a.begin() + 40, a.end()), c.planes) << c.name;
    }
}

// Ways for a source to go unloaded, each with what must be seen of it: whether it was fetched,
// whether a record was made, and whether a warning or an error came of it.
TEST(ImageLoading, SkippedSourcesAndRefusals) {
    const Bytes image = grey_bmp(10, 10);
    const Bytes palm = {0, 10, 0, 10, 0, 10, 0, 0, 8, 2, 0, 0, 0, 255, 0, 0};
    struct Case {
        const char* name;
        std::string url;
        Bytes file;
        std::uint8_t source_flags;
        bool fetched, loaded;
        const char* warning;
        const char* origin;
    };
    const std::string long_url = "file:///" + std::string(2040, 'a');
    // A missing file and the two source flags pass in silence, while an image left out for its
    // content or its URL is named in a warning. Source flag 1 stops the source before the fetch
    // and flag 2 after it. The long URL is also turned down before any fetch.
    const Case cases[] = {
        {"no file", "file:///none", {}, 0, true, false, "", ""},
        {"not an image", "file:///a", text("not an image"), 0, true, false,
         "an image that cannot be decoded (a damaged or unrecognised image file)", ""},
        {"source flags: fetched, not decoded", "file:///a", image, 2, true, false, "", ""},
        {"source flag 1: not fetched", "file:///a", image, 1, false, false, "", ""},
        {"a URL of 2047 bytes", long_url.substr(0, 2047), image, 0, true, true, "", ""},
        {"a URL of 2048 bytes", long_url, image, 0, false, false, "an image whose URL is 2,048 bytes or longer", ""},
        {"a Palm bitmap", "file:///a", palm, 0, true, false,
         "an image that cannot be decoded (a Palm bitmap, an image format the converter does not read)", ""},
        {"a fetch error ends the loading", "http://x/a.bmp", {}, 0, true, false, "", "test: fetch"},
    };
    for (const Case& c : cases) {
        Builder b = builder();
        add(b, {c.url}, c.source_flags);
        Files files;
        // Leaving this URL out of the table is what makes it a missing file; the other cases have
        // an entry, even if an empty one.
        if (c.url != "file:///none") files.files[c.url] = c.file;
        const auto r = convert::image_loading::load_images(b, true, 1, files.fetch());
        // An empty origin stands for success, so one comparison covers both outcomes.
        EXPECT_EQ(r ? "" : r.error().origin(), c.origin) << c.name;
        EXPECT_EQ(files.fetched.size(), c.fetched ? 1u : 0u) << c.name;
        EXPECT_EQ(b.loaded_images.count, c.loaded ? 1u : 0u) << c.name;
        // A source that was skipped or failed leaves its reference at -1, the sign that there is
        // no image to show.
        EXPECT_EQ(slot(b, 0).area_offset, c.loaded ? 0 : -1) << c.name;
        if (*c.warning == '\0') {
            EXPECT_TRUE(b.warnings.empty()) << c.name;
        } else {
            EXPECT_EQ(b.warnings.count(c.warning), 1u) << c.name;
        }
    }

    // An image left out keeps the others, and its warning names its file.
    Builder b = builder();
    add(b, {"file:///a"});
    add(b, {"file:///p"});
    add(b, {"file:///c"});
    Files files({{"file:///a", image}, {"file:///p", palm}, {"file:///c", image}});
    ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch()));
    // The Palm bitmap stands between two good images, so a count of 2 shows that loading went on
    // past it.
    EXPECT_EQ(b.loaded_images.count, 2u);
    EXPECT_EQ(b.warnings.report_texts(),
              std::vector<std::string>{"warning: left out: an image that cannot be decoded (a Palm bitmap, an image "
                                       "format the converter does not read)\n  file: /p"});
}

TEST(ImageLoading, HostCheck) {
    struct Case {
        const char* name;
        bool other_hosts;
        std::uint32_t depth;
        std::string url;
        bool differs;
        bool checked, loaded;
    };
    // The check is left out when other hosts are allowed and the depth is not 0; either condition
    // alone does not suffice. The first and last cases would answer "another host" if asked, and
    // they load all the same, which shows that the answer was never sought.
    const Case cases[] = {
        {"skipped with other hosts and an off-site depth", true, 1, "file:///a", true, false, true},
        {"made without other hosts", false, 1, "file:///a", false, true, true},
        {"made with an off-site depth of 0", true, 0, "file:///a", false, true, true},
        {"another host skips the source", false, 1, "file:///a", true, true, false},
        {"data-source URLs are not checked", false, 1, "source://DS/a", true, false, true},
    };
    for (const Case& c : cases) {
        Builder b = builder();
        add(b, {c.url});
        Files files({{c.url, grey_bmp(4, 4)}}, c.differs);
        ASSERT_TRUE(convert::image_loading::load_images(b, c.other_hosts, c.depth, files.fetch())) << c.name;
        EXPECT_EQ(files.host_checks.size(), c.checked ? 1u : 0u) << c.name;
        EXPECT_EQ(b.loaded_images.count, c.loaded ? 1u : 0u) << c.name;
    }
}

TEST(ImageLoading, PixelBudget) {
    // The warning quotes the budget's size, so this text fits only the budgets of 50000 below.
    const std::string left_out = "an image past the conversion's budget of 50000 decoded pixels";
    // Decoding past the budget: the image is left out with a warning naming
    // the first such image, and the images that fit are still loaded.
    {
        // 300 x 200 is 60000 pixels, over the budget on its own, while 100 x 100 is 10000. The
        // small image comes after a large one and is still loaded, so a refused image does not use
        // up the budget for those behind it.
        Builder b = builder();
        add(b, {"file:///big-\xFF.bmp"});
        add(b, {"file:///small.bmp"});
        add(b, {"file:///big2.bmp"});
        Files files({{"file:///big-\xFF.bmp", grey_bmp(300, 200)},
                     {"file:///small.bmp", grey_bmp(100, 100)},
                     {"file:///big2.bmp", grey_bmp(300, 200)}});
        images::decoding::PixelBudget budget(50000);
        ASSERT_TRUE(convert::image_loading::load_images(b, 5, 1, files.fetch(), budget));
        // Both large images fall under one warning that counts them and names the first. The byte
        // FF of its name cannot be shown as text and appears as "?".
        EXPECT_EQ(b.warnings.report_texts(),
                  std::vector<std::string>{"warning: left out: " + left_out + "\n  file: /big-?.bmp\n  times: 2"});
        EXPECT_EQ(b.loaded_images.count, 1u);
        EXPECT_EQ(slot(b, 1).area_offset, 0);
        EXPECT_EQ(slot(b, 0).area_offset, -1);
    }
    // The copy for a second rendering is charged too: it does not fit, and
    // the source is left out.
    {
        // 200 x 200 is 40000 pixels and fits once. Two widths need two renderings, and the second
        // copy brings the sum to 80000, past 50000.
        Builder b = builder();
        add(b, {"file:///big-\xFF.bmp", 100});
        add(b, {"file:///big-\xFF.bmp", 50});
        Files files({{"file:///big-\xFF.bmp", grey_bmp(200, 200)}});
        images::decoding::PixelBudget budget(50000);
        ASSERT_TRUE(convert::image_loading::load_images(b, 5, 1, files.fetch(), budget));
        EXPECT_EQ(b.warnings.count(left_out), 1u);
        EXPECT_EQ(b.loaded_images.count, 0u);
        // Both references stay pending: a source is loaded with all its renderings or not at all,
        // so the one that would have fitted is not kept.
        EXPECT_EQ(b.image_sources[0].pending, 2);
    }
    // Within the budget: no warning.
    {
        Builder b = builder();
        add(b, {"file:///a", 100});
        add(b, {"file:///a", 50});
        Files files({{"file:///a", grey_bmp(200, 200)}});
        // Exactly the 40000 of the decoding and the 40000 of the copy: reaching the budget is
        // allowed, only passing it is not.
        images::decoding::PixelBudget budget(80000);
        ASSERT_TRUE(convert::image_loading::load_images(b, 5, 1, files.fetch(), budget));
        EXPECT_TRUE(b.warnings.empty());
        EXPECT_EQ(b.loaded_images.count, 2u);
    }
}

// A JPEG that every reference shrinks to a half or less is decoded reduced
// and shrunk from there: each record keeps the size fitted to the whole
// image, and samples within two levels of the whole decode shrunk to it.
// One reference kept at more than a half has the image decoded whole, and
// every record then holds exactly the whole decode's samples.
TEST(ImageLoading, ShrunkJpegRecords) {
    if (!testsupport::have_programs({"cjpeg"})) GTEST_SKIP() << "cjpeg missing (libjpeg-turbo-progs)";
    std::vector<std::uint8_t> rgb;
    // Red rises from left to right, blue from top to bottom, and green waves between 40 and 160.
    // Colours that change so smoothly survive a reduced decode nearly unchanged; sharp edges would
    // not stay within two levels.
    for (std::uint32_t y = 0; y < 427; ++y) {
        for (std::uint32_t x = 0; x < 613; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x * 255 / 613));
            rgb.push_back(static_cast<std::uint8_t>(100 + 60 * std::sin(x / 60.0 + y / 45.0)));
            rgb.push_back(static_cast<std::uint8_t>(y * 255 / 427));
        }
    }
    const auto jpeg = testsupport::run_filter("cjpeg -quality 90", testsupport::make_ppm(613, 427, rgb));
    ASSERT_TRUE(jpeg);
    struct Case {
        const char* name;
        std::uint32_t max;                      // the maximum image size, square
        std::vector<std::uint32_t> attributes;  // width attributes of the references, 0 for none
        std::vector<Record> records;            // in the order loaded
        int tolerance;
    };
    // A quarter of 613 is about 153, enough for 144, and an eighth is about 77, enough for 70.
    // With two sizes the larger decides, so 60 is also made from the quarter. 400 is more than
    // half of 613, so nothing is reduced there. Records come newest reference first, which puts
    // the last attribute's record at the front. Heights round up: 427 * 144 / 613 = 100.3 gives
    // 101.
    const Case cases[] = {
        {"kept at 144 x 144: a quarter", 144, {0}, {{144, 101, 60}}, 2},
        {"kept at 70 wide: an eighth", 144, {70}, {{70, 49, 0}}, 2},
        {"two sizes from one reduced decode", 144, {60, 0}, {{144, 101, 60}, {60, 42, 0}}, 2},
        {"one reference past a half: decoded whole", 1000, {400, 0}, {{613, 427, 0}, {400, 279, 0}}, 0},
    };
    for (const auto& c : cases) {
        Builder b = builder();
        // Replaces the 144 of the common setting; at 1000 the reference without an attribute keeps
        // its full 613 x 427.
        b.max_image_width = b.max_image_height = c.max;
        for (const std::uint32_t width : c.attributes) add(b, {"file:///p.jpg", width});
        Files files({{"file:///p.jpg", *jpeg}});
        ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch())) << c.name;
        EXPECT_TRUE(b.warnings.empty()) << c.name;
        ASSERT_EQ(b.loaded_images.count, c.records.size()) << c.name;
        std::uint32_t offset = 0;
        for (const Record& want : c.records) {
            const Record got = record_at(b, offset);
            // The sizes must match before the loops below use them to step through the record's
            // samples.
            ASSERT_EQ(got, want) << c.name;
            // The comparison image is decoded on a budget of its own, apart from the loading under
            // test.
            images::decoding::PixelBudget budget;
            auto whole = images::decoding::decode_image(*jpeg, budget);
            ASSERT_TRUE(whole) << c.name;
            // Shrinks the full decode in place to the record's width, which gives the samples that
            // the record would hold had nothing been reduced.
            images::pixels::shrink_to_width(*whole, want.width);
            int worst = 0;
            const std::uint8_t* samples = b.loaded_images.bytes.data() + offset + 40;
            for (std::uint32_t p = 0; p < 3; ++p) {
                for (std::uint32_t y = 0; y < want.height; ++y) {
                    for (std::uint32_t x = 0; x < want.width; ++x) {
                        // The record's samples lie back to back, plane after plane, so a pointer
                        // simply moves along them. The decoded image can have padding at the end
                        // of a row and has to be addressed through its stride.
                        const int a = *samples++, e = whole->planes[p][std::size_t{y} * whole->stride + x];
                        worst = std::max(worst, std::abs(a - e));
                    }
                }
            }
            // The largest single difference counts, not an average, so one bad sample is enough to
            // fail the case.
            EXPECT_LE(worst, c.tolerance) << c.name;
            // The next record follows directly: the header's 16 bytes plus the length that the
            // header gives for its blob.
            offset += 16 + le32(b.loaded_images.bytes, offset + 8);
        }
    }
}

// Carries the loaded images on to the next stage, where they become image records. The reference's
// offset is the link between the two, so each entry must carry the same offset as its slot.
TEST(ImageLoading, LoadedImagesBecomeRecords) {
    Builder b = builder();
    add(b, {"file:///a"});
    // The attribute halves 40 x 30 to 20 x 15, while the first image is fitted by the maximum size
    // to 144 x 96 and so has a scale byte.
    add(b, {"file:///b", 20});
    Files files({{"file:///a", grey_bmp(300, 200)}, {"file:///b", grey_bmp(40, 30)}});
    ASSERT_TRUE(convert::image_loading::load_images(b, true, 1, files.fetch()));
    const auto records = images::image_records::write_image_records(b.loaded_images, {}, 2);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->entries.size(), 2u);
    EXPECT_EQ(records->entries[0].area_offset, static_cast<std::uint32_t>(slot(b, 0).area_offset));
    EXPECT_EQ(records->entries[1].area_offset, static_cast<std::uint32_t>(slot(b, 1).area_offset));
    EXPECT_EQ(records->entries[0].width, 144);
    EXPECT_EQ(records->entries[0].height, 96);
    EXPECT_EQ(records->entries[0].scale, 122);
    EXPECT_EQ(records->entries[1].width, 20);
    EXPECT_EQ(records->entries[1].height, 15);
}

}  // namespace
}  // namespace folivex::convert::image_loading
