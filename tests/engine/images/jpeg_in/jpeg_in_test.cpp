// The JPEG reader: files from cjpeg and jpegtran against djpeg's islow
// decoding, our decode of a file against our decode of its jpegtran twin,
// and hand-made files for the marker parser's refusals, the scan limit and
// the kept behaviours of the scan decoders.
#include "engine/images/jpeg_in/jpeg_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/images/decoding.hpp"
#include "engine/images/jpeg_in/decoder.hpp"
#include "platform/base/cpu.hpp"
#include "tests/support/netpbm.hpp"

namespace folivex::images::jpeg_in {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::have_programs;
using testsupport::run_filter;

images::pixels::PixelBuffer decode_ok(const Bytes& file) {
    images::decoding::PixelBudget budget;
    auto r = decode(file, budget);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(*r) : images::pixels::PixelBuffer{};
}

engine::EngineError decode_error(const Bytes& file) {
    images::decoding::PixelBudget budget;
    auto r = decode(file, budget);
    EXPECT_FALSE(r.has_value());
    return r ? engine::EngineError::internal("jpeg_in_test", "the JPEG decoded") : r.error();
}

// ---------------------------------------------------------------------------
// Files from the IJG tools.

// A 61 x 43 picture with gradients, hard edges and noise, so that blocks
// carry many AC terms and the partial blocks at the right and bottom edges
// are exercised.
Bytes source_ppm(std::uint32_t w = 61, std::uint32_t h = 43) {
    std::vector<std::uint8_t> rgb;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            const int noise = static_cast<int>((seed >> 16) % 41) - 20;
            const bool edge = ((x / 7) + (y / 5)) % 3 == 0;
            const int r = static_cast<int>(x * 255 / w) + noise;
            const int g = edge ? 230 : static_cast<int>(y * 255 / h) - noise;
            const int b = static_cast<int>((x + y) * 3 % 256);
            for (int v : {r, g, b}) rgb.push_back(static_cast<std::uint8_t>(std::clamp(v, 0, 255)));
        }
    }
    return testsupport::make_ppm(w, h, rgb);
}

std::vector<std::uint8_t> rgb_of(const images::pixels::PixelBuffer& b) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            for (std::uint32_t p = 0; p < 3; ++p) out.push_back(b.planes[p][std::size_t{y} * b.stride + x]);
        }
    }
    return out;
}

std::string temp_file(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / ("folivex-jpeg-" + name);
    std::ofstream(path) << text;
    return path.string();
}

enum class Match { Exact, PlusMinusOne, OneOffOutsideEdges2x1, OneOffOutsideEdges2x2 };

struct OracleCase {
    const char* name;
    std::string cjpeg;     // options of cjpeg
    const char* jpegtran;  // options of a jpegtran pass after it, or ""
    Match match;
};

// Compares our pixels with djpeg's; in-block widening differs from djpeg's
// at the edges of each 16-sample chroma span and at the image's last
// column and row.
void expect_matches(const images::pixels::PixelBuffer& ours, const testsupport::RgbImage& ref, Match match,
                    const char* name) {
    ASSERT_EQ(ours.width, ref.width) << name;
    ASSERT_EQ(ours.height, ref.height) << name;
    const auto got = rgb_of(ours);
    int worst = 0;
    std::size_t checked = 0;
    for (std::uint32_t y = 0; y < ref.height; ++y) {
        for (std::uint32_t x = 0; x < ref.width; ++x) {
            const bool edge_x = x % 16 == 0 || x % 16 == 15 || x + 1 == ref.width;
            const bool edge_y = y % 16 == 0 || y % 16 == 15 || y + 1 == ref.height;
            if (match == Match::OneOffOutsideEdges2x1 && edge_x) continue;
            if (match == Match::OneOffOutsideEdges2x2 && (edge_x || edge_y)) continue;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t{y} * ref.width + x) * 3 + c;
                worst = std::max(worst, std::abs(got[i] - ref.rgb[i]));
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u) << name;
    EXPECT_LE(worst, match == Match::Exact ? 0 : 1) << name;
}

TEST(JpegOracle, MatchesDjpegIslow) {
    if (!have_programs({"cjpeg", "djpeg", "jpegtran"})) GTEST_SKIP() << "IJG tools missing";
    const std::string per_component = temp_file("scans-3", "0;\n1;\n2;\n");
    const std::string grey_steps = temp_file("scans-grey", "0: 0-0, 0, 0;\n0: 1-9, 0, 0;\n0: 10-63, 0, 0;\n");
    const std::string luma_then_chroma = temp_file("scans-1-2", "0;\n1 2;\n");
    // Progressive scans that each hold one component, or the two chroma
    // components together, DC ones included.
    const std::string dc_apart = temp_file("scans-dc-apart",
                                           "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n0: 1-63, 0, 1;\n"
                                           "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n0: 1-63, 1, 0;\n");
    const std::string chroma_dc_together =
        temp_file("scans-chroma-dc",
                  "0: 0-0, 0, 1;\n1 2: 0-0, 0, 1;\n0: 1-5, 0, 0;\n2: 1-63, 0, 0;\n1: 1-63, 0, 0;\n"
                  "0: 6-63, 0, 0;\n0: 0-0, 1, 0;\n1 2: 0-0, 1, 0;\n");
    const std::string dc_apart_scans = "-scans " + dc_apart;
    const std::string sequential_scans = "-scans " + per_component;
    const std::string grey_scans = "-scans " + grey_steps;
    const OracleCase cases[] = {
        {"grey", "-grayscale", "", Match::Exact},
        {"grey, restart every row", "-grayscale -restart 1", "", Match::Exact},
        {"grey, optimised tables", "-grayscale -optimize -quality 100", "", Match::Exact},
        {"grey, progressive", "-grayscale -progressive", "", Match::Exact},
        {"grey, progressive with restarts", "-grayscale", "-progressive -restart 2B", Match::Exact},
        {"grey, spectral selection scans", "-grayscale " + grey_scans, "", Match::Exact},
        {"4:4:4", "-sample 1x1", "", Match::PlusMinusOne},
        {"4:4:4, quality 100", "-sample 1x1 -quality 100", "", Match::PlusMinusOne},
        {"4:4:4, one scan per component", "-sample 1x1 " + sequential_scans, "", Match::PlusMinusOne},
        {"4:4:4, progressive", "-sample 1x1 -progressive", "", Match::PlusMinusOne},
        {"4:2:2", "-sample 2x1", "", Match::OneOffOutsideEdges2x1},
        {"4:2:2, progressive", "-sample 2x1 -progressive", "", Match::OneOffOutsideEdges2x1},
        {"4:2:0", "-sample 2x2", "", Match::OneOffOutsideEdges2x2},
        {"4:2:0, restart every 3 MCUs", "-sample 2x2 -restart 3B", "", Match::OneOffOutsideEdges2x2},
        {"4:2:0, progressive", "-sample 2x2 -progressive", "", Match::OneOffOutsideEdges2x2},
        {"4:2:0, one scan per component", "-sample 2x2 " + sequential_scans, "", Match::OneOffOutsideEdges2x2},
        {"4:2:0, luma then both chroma", "-sample 2x2 -scans " + luma_then_chroma, "", Match::OneOffOutsideEdges2x2},
        {"4:2:2, one scan per component", "-sample 2x1 " + sequential_scans, "", Match::OneOffOutsideEdges2x1},
        {"4:2:0, progressive, every scan one component", "-sample 2x2 " + dc_apart_scans, "",
         Match::OneOffOutsideEdges2x2},
        {"4:2:0, progressive, chroma DC together", "-sample 2x2 -scans " + chroma_dc_together, "",
         Match::OneOffOutsideEdges2x2},
        {"4:2:0, jpegtran's progressive with one scan per component", "-sample 2x2", dc_apart_scans.c_str(),
         Match::OneOffOutsideEdges2x2},
    };
    const Bytes source = source_ppm();
    for (const auto& c : cases) {
        std::string command = "cjpeg " + c.cjpeg;
        if (*c.jpegtran) command += std::string(" | jpegtran ") + c.jpegtran;
        const auto file = run_filter(command, source);
        ASSERT_TRUE(file) << c.name;
        const auto reference = run_filter("djpeg -dct int -pnm -strict", *file);
        ASSERT_TRUE(reference) << c.name;
        auto ref = testsupport::parse_pnm(*reference);
        ASSERT_TRUE(ref) << c.name;
        expect_matches(decode_ok(*file), *ref, c.match, c.name);
    }
}

// Lossless transcoding keeps the coefficients, so our pixels must not move.
TEST(JpegOracle, JpegtranTwinsDecodeAlike) {
    if (!have_programs({"cjpeg", "jpegtran"})) GTEST_SKIP() << "IJG tools missing";
    const char* samplings[] = {"-sample 1x1", "-sample 2x1", "-sample 2x2", "-grayscale"};
    const char* twins[] = {"-progressive", "-restart 1", "-optimize", "-progressive -restart 5B"};
    const Bytes source = source_ppm(77, 50);
    for (const char* sampling : samplings) {
        const auto file = run_filter(std::string("cjpeg -quality 85 ") + sampling, source);
        ASSERT_TRUE(file) << sampling;
        const auto base = rgb_of(decode_ok(*file));
        for (const char* twin : twins) {
            const auto other = run_filter(std::string("jpegtran ") + twin, *file);
            ASSERT_TRUE(other) << sampling << " " << twin;
            EXPECT_EQ(rgb_of(decode_ok(*other)), base) << sampling << " " << twin;
        }
    }
}

// The chroma of 4:1:1 is widened four times, sequential or progressive.
TEST(JpegOracle, FourToOneChromaWidened) {
    if (!have_programs({"cjpeg"})) GTEST_SKIP() << "IJG tools missing";
    std::vector<std::uint8_t> rgb(32 * 16 * 3, 128);
    const Bytes flat = testsupport::make_ppm(32, 16, rgb);
    const auto sequential = run_filter("cjpeg -sample 4x1", flat);
    const auto progressive = run_filter("cjpeg -sample 4x1 -progressive", flat);
    ASSERT_TRUE(sequential && progressive);
    const auto s = decode_ok(*sequential), p = decode_ok(*progressive);
    for (std::uint32_t i : {0u, 17u, 31u + 15u * s.stride}) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(s.planes[c][i], 128, 1);
            EXPECT_NEAR(p.planes[c][i], 128, 1);
        }
    }
}

// Restart markers are found by skipping fill bytes; their numbers are not
// checked, and a missing one ends decoding at that MCU.
TEST(JpegOracle, RestartMarkers) {
    if (!have_programs({"cjpeg"})) GTEST_SKIP() << "IJG tools missing";
    const auto file = run_filter("cjpeg -grayscale -restart 1", source_ppm(16, 24));
    ASSERT_TRUE(file);
    const auto base = decode_ok(*file);
    std::vector<std::size_t> markers;
    for (std::size_t i = 0; i + 1 < file->size(); ++i) {
        if ((*file)[i] == 0xFF && (*file)[i + 1] >= 0xD0 && (*file)[i + 1] <= 0xD7) markers.push_back(i);
    }
    ASSERT_EQ(markers.size(), 2u);

    Bytes swapped = *file;
    swapped[markers[0] + 1] = 0xD5;
    swapped[markers[1] + 1] = 0xD2;
    swapped.insert(swapped.begin() + static_cast<std::ptrdiff_t>(markers[1]), {0xFF, 0xFF});
    EXPECT_EQ(decode_ok(swapped).planes, base.planes);

    Bytes missing = *file;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(markers[1]),
                  missing.begin() + static_cast<std::ptrdiff_t>(markers[1]) + 2);
    const auto cut = decode_ok(missing);
    const std::size_t third_row = 16 * base.stride;
    EXPECT_TRUE(std::equal(cut.planes[0].begin(), cut.planes[0].begin() + third_row, base.planes[0].begin()));
    EXPECT_TRUE(std::all_of(cut.planes[0].begin() + third_row, cut.planes[0].end(), [](auto v) { return v == 0; }));
}

// ---------------------------------------------------------------------------
// Hand-made files.

struct JpegBuilder {
    Bytes bytes{0xFF, 0xD8};
    JpegBuilder& segment(std::uint8_t marker, const Bytes& payload) {
        const std::size_t length = payload.size() + 2;
        bytes.insert(bytes.end(),
                     {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    JpegBuilder& app0() { return segment(0xE0, {'J', 'F', 'I', 'F', 0}); }
    JpegBuilder& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // One 8-bit quantisation table, every entry `q` except the DC one.
    JpegBuilder& dqt(std::uint8_t dc, std::uint8_t q) {
        Bytes p{0x00};
        p.push_back(dc);
        for (int k = 1; k < 64; ++k) p.push_back(q);
        return segment(0xDB, p);
    }
    // A Huffman table from its code counts per length and its symbols.
    JpegBuilder& dht(std::uint8_t kind, const std::vector<std::uint8_t>& counts, const Bytes& symbols) {
        Bytes p{kind};
        for (int n = 0; n < 16; ++n) p.push_back(n < static_cast<int>(counts.size()) ? counts[n] : 0);
        p.insert(p.end(), symbols.begin(), symbols.end());
        return segment(0xC4, p);
    }
    JpegBuilder& sof(std::uint8_t marker, std::uint16_t w, std::uint16_t h,
                     const std::vector<std::array<std::uint8_t, 3>>& comps) {
        Bytes p{8,
                static_cast<std::uint8_t>(h >> 8),
                static_cast<std::uint8_t>(h),
                static_cast<std::uint8_t>(w >> 8),
                static_cast<std::uint8_t>(w),
                static_cast<std::uint8_t>(comps.size())};
        for (const auto& c : comps) p.insert(p.end(), c.begin(), c.end());
        return segment(marker, p);
    }
    JpegBuilder& sos(const std::vector<std::array<std::uint8_t, 2>>& comps, std::uint8_t ss, std::uint8_t se,
                     std::uint8_t ahal, const Bytes& data) {
        Bytes p{static_cast<std::uint8_t>(comps.size())};
        for (const auto& c : comps) p.insert(p.end(), c.begin(), c.end());
        p.insert(p.end(), {ss, se, ahal});
        segment(0xDA, p);
        return raw(data);
    }
    Bytes eoi() {
        raw({0xFF, 0xD9});
        return bytes;
    }
};

// Tables for hand-made scans: DC codes 0 -> size 0 and 1 -> size 4; AC
// codes 0 -> EOB and 1 -> run 0, size 1.
JpegBuilder tiny_tables() {
    JpegBuilder b;
    b.app0().dqt(8, 1).dht(0x00, {2}, {0x00, 0x04}).dht(0x10, {2}, {0x00, 0x01});
    return b;
}

TEST(JpegMarkers, Refusals) {
    const engine::EngineError bad = engine::EngineError(images::decoding::BAD_IMAGE);
    const engine::EngineError no_sos =
        engine::EngineError::unsupported("images/jpeg_in: markers", "a JPEG that ends before its first scan");
    const engine::EngineError tree = engine::EngineError::unsupported("images/jpeg_in: Huffman table",
                                                                      "a JPEG whose Huffman table is not a valid code");
    const engine::EngineError cmyk = engine::EngineError::unsupported("images/jpeg_in: frame", "a CMYK JPEG");
    struct Case {
        const char* name;
        Bytes file;
        engine::EngineError want;
    };
    // 255 codes of length 16 need 262 inner nodes.
    std::vector<std::uint8_t> counts(16, 0);
    counts[15] = 255;
    Bytes symbols(255);
    for (int i = 0; i < 255; ++i) symbols[i] = static_cast<std::uint8_t>(i);
    const Case cases[] = {
        {"five bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, bad},
        {"no SOI", {0xFF, 0xD9, 0xFF, 0xE0, 0x00, 0x02}, bad},
        {"DQT first", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}, bad},
        {"comment then DQT", JpegBuilder{}.segment(0xFE, {'h', 'i'}).dqt(1, 1).eoi(), bad},
        {"EOI before a scan", JpegBuilder{}.app0().dqt(1, 1).eoi(), no_sos},
        {"comment, APP0, EOI", JpegBuilder{}.segment(0xFE, {'x'}).app0().eoi(), no_sos},
        {"DRI of length 5", JpegBuilder{}.app0().segment(0xDD, {0, 1, 2}).eoi(), bad},
        {"lossless frame", JpegBuilder{}.app0().sof(0xC3, 8, 8, {{1, 0x11, 0}}).eoi(), bad},
        {"12-bit samples", JpegBuilder{}.app0().segment(0xC0, {12, 0, 8, 0, 8, 1, 1, 0x11, 0}).eoi(), bad},
        {"sampling 0", JpegBuilder{}.app0().sof(0xC0, 8, 8, {{1, 0x10, 0}}).eoi(), bad},
        {"scan before frame", tiny_tables().sos({{{1, 0x00}}}, 0, 63, 0, {0x00}).eoi(), bad},
        {"scan of an unknown component",
         tiny_tables().sof(0xC0, 8, 8, {{1, 0x11, 0}}).sos({{{2, 0x00}}}, 0, 63, 0, {0x00}).eoi(), bad},
        {"DHT of 16 bytes", JpegBuilder{}.app0().segment(0xC4, Bytes(16, 0)).eoi(), bad},
        {"two codes of length 1 then one of length 2", JpegBuilder{}.app0().dht(0x00, {2, 1}, {1, 2, 3}).eoi(), tree},
        {"255 codes of length 16", JpegBuilder{}.app0().dht(0x10, counts, symbols).eoi(), tree},
        {"four components",
         JpegBuilder{}.app0().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}}).eoi(), cmyk},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.want) << c.name;
}

// ImageMagick's CMYK JPEG (an Adobe file, stored inverted) is named, not
// taken for a damaged file.
TEST(JpegOracle, CmykIsNamed) {
    if (!have_programs({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const auto file = run_filter("convert ppm:- -colorspace CMYK jpg:-", source_ppm(16, 8));
    ASSERT_TRUE(file);
    EXPECT_EQ(decode_error(*file), engine::EngineError::unsupported("images/jpeg_in: frame", "a CMYK JPEG"));
}

TEST(JpegMarkers, HuffmanTreeShapes) {
    JpegDecoder d;
    const Bytes table = JpegBuilder{}.dht(0x01, {1, 2}, {7, 8, 9}).eoi();
    d.data = table;
    d.position = 2;
    ASSERT_EQ(read_markers(d), Parse::End);
    const auto& t = d.huffman[1];
    EXPECT_TRUE(t.defined);
    EXPECT_EQ(t.node[0], 7 + 256);        // code 0
    EXPECT_EQ(t.node[256], 1);            // code 1x: inner node 1
    EXPECT_EQ(t.node[1], 8 + 256);        // code 10
    EXPECT_EQ(t.node[256 + 1], 9 + 256);  // code 11

    // Codes of length 1 past two overwrite a root branch by their lowest bit.
    const Bytes three = JpegBuilder{}.dht(0x12, {3}, {4, 5, 6}).eoi();
    JpegDecoder e;
    e.data = three;
    e.position = 2;
    ASSERT_EQ(read_markers(e), Parse::End);
    EXPECT_EQ(e.huffman[6].node[0], 6 + 256);
    EXPECT_EQ(e.huffman[6].node[256], 5 + 256);
}

TEST(JpegMarkers, GarbageBeforeMarkersIsSkipped) {
    JpegBuilder b = tiny_tables();
    b.raw({0x12, 0x34, 0x00, 0xFF});  // the last FF joins the next marker's fill
    const Bytes file = b.sof(0xC0, 8, 8, {{1, 0x11, 0}}).sos({{{1, 0x00}}}, 0, 63, 0, {0x00}).eoi();
    const auto img = decode_ok(file);
    EXPECT_EQ(img.width, 8u);
    EXPECT_EQ(img.planes[0][0], 128);
}

// A scan may name an AC table that no DHT defined: its codes are then walked
// in the empty tree, which fails the block, and the scan ends. Read from
// zeroed look-up tables, each code read as a coefficient that takes no
// bits and passes no position, and the block never ended.
TEST(JpegSequential, UndefinedAcTableFailsTheBlock) {
    const auto grey = [](std::uint8_t ac_table) {
        return tiny_tables().sof(0xC0, 16, 8, {{1, 0x11, 0}}).sos({{{1, ac_table}}}, 0, 63, 0, Bytes(16, 0x00)).eoi();
    };
    EXPECT_EQ(decode_ok(grey(0x00)).planes[0][8], 128);
    const auto undefined = decode_ok(grey(0x01));
    EXPECT_EQ(undefined.width, 16u);
    EXPECT_EQ(undefined.planes[0][0], 0);
    EXPECT_EQ(undefined.planes[0][8], 0);
    // At an eighth the codes after the DC term are read past through a
    // table of their own, which must turn the undefined tree's codes away
    // as well: the blocks are then left out, not read forever.
    for (const auto& [ac_table, sample] : {std::pair<std::uint8_t, int>{0x00, 128}, {0x01, 0}}) {
        images::decoding::PixelBudget budget;
        images::decoding::Reduction reduction;
        reduction.widths = {2};
        reduction.choose = [](std::uint32_t w, std::uint32_t h) { return images::pixels::reduction_for(w, h, 2); };
        const auto reduced = decode(grey(ac_table), budget, Limits{}, &reduction);
        ASSERT_TRUE(reduced);
        ASSERT_EQ(reduction.factor, 8u);
        ASSERT_EQ(reduced->width, 2u);
        EXPECT_EQ(reduced->planes[0][0], sample) << int{ac_table};
        EXPECT_EQ(reduced->planes[0][1], sample) << int{ac_table};
    }
}

TEST(JpegFrames, SizesAndFlags) {
    // All coefficients zero: mid grey in colour, 128 in grey.
    const Bytes colour = tiny_tables()
                             .sof(0xC1, 17, 9, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}})
                             .sos({{{1, 0x00}}, {{2, 0x00}}, {{3, 0x00}}}, 0, 63, 0, Bytes(24, 0x00))
                             .eoi();
    const auto img = decode_ok(colour);
    EXPECT_EQ(img.stride, 24u);
    EXPECT_EQ(img.rows, 16u);
    EXPECT_EQ(img.width, 17u);
    EXPECT_EQ(img.height, 9u);
    EXPECT_EQ(img.image_flags, images::pixels::IMAGE_JPEG);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(img.planes[p][8 * 24 + 16], 128) << p;

    const Bytes empty = tiny_tables().sof(0xC0, 40, 0, {{1, 0x11, 0}}).sos({{{1, 0x00}}}, 0, 63, 0, {}).eoi();
    const auto none = decode_ok(empty);
    EXPECT_EQ(none.width, 40u);
    EXPECT_EQ(none.height, 0u);

    const Bytes huge = tiny_tables().sof(0xC0, 15999, 16001, {{1, 0x11, 0}}).sos({{{1, 0x00}}}, 0, 63, 0, {}).eoi();
    EXPECT_EQ(decode_error(huge), images::pixels::TOO_LARGE);
}

TEST(JpegFrames, BudgetIsChargedBeforeBuffers) {
    const Bytes progressive = tiny_tables().sof(0xC2, 64, 64, {{1, 0x11, 0}}).sos({{{1, 0x00}}}, 0, 0, 0, {}).eoi();
    images::decoding::PixelBudget just_output(64 * 64);
    auto r = decode(progressive, just_output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), images::pixels::TOO_LARGE);
    EXPECT_TRUE(just_output.overrun());
    images::decoding::PixelBudget both(2 * 64 * 64);
    EXPECT_TRUE(decode(progressive, both).has_value());
}

// A grey 8 x 8 progressive file: a DC first scan with Al = 1 gives DC 16,
// `fillers` AC scans that each code one EOB, then a DC refinement scan that
// sets bit 0 (DC 17). With quantisation 8 the pixels are 144, or 145 after
// the refinement.
Bytes refined_after(int fillers) {
    JpegBuilder b = tiny_tables();
    b.sof(0xC2, 8, 8, {{1, 0x11, 0}});
    b.sos({{{1, 0x00}}}, 0, 0, 0x01, {0xC7});  // 1 1000: size 4, value 8
    for (int i = 0; i < fillers; ++i) b.sos({{{1, 0x00}}}, 1, 1, 0x00, {0x7F});
    b.sos({{{1, 0x00}}}, 0, 0, 0x10, {0xFF, 0x00});
    return b.eoi();
}

TEST(JpegProgressive, AtMostAThousandScans) {
    EXPECT_EQ(decode_ok(refined_after(0)).planes[0][0], 145);
    EXPECT_EQ(decode_ok(refined_after(998)).planes[0][0], 145);  // the refinement is scan 1000
    EXPECT_EQ(decode_ok(refined_after(999)).planes[0][0], 144);  // scan 1001 ends decoding
}

// A 1024 x 512 grey image has 8192 blocks; its scans may visit 32 times
// that: the first DC scan and 31 refinements of all blocks, not 32.
TEST(JpegProgressive, ScansVisitAtMost32TimesTheBlocks) {
    const auto refinements = [](int n) {
        JpegBuilder b = tiny_tables();
        b.sof(0xC2, 1024, 512, {{1, 0x11, 0}});
        // DC 8 in the first block, then differences of 0: bits 1 1000 0...
        Bytes first(1 + 1024, 0);
        first[0] = 0xC0;
        b.sos({{{1, 0x00}}}, 0, 0, 0x01, first);
        // One bit a block: set in every other block.
        for (int i = 0; i < n; ++i) b.sos({{{1, 0x00}}}, 0, 0, 0x10, Bytes(1024, 0xAA));
        return b.eoi();
    };
    EXPECT_EQ(decode_ok(refinements(31)).planes[0][0], 145);
    EXPECT_EQ(
        decode_error(refinements(32)),
        engine::EngineError::unsupported("images/jpeg_in: progressive scans",
                                         "a progressive JPEG whose scans pass over its blocks more than 32 times"));
}

TEST(JpegProgressive, ScanOutOfRangeLeavesTheImageUnwritten) {
    JpegBuilder b = tiny_tables();
    b.sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
    b.sos({{{1, 0x00}}, {{2, 0x00}}, {{3, 0x00}}}, 0, 0, 0x00, {0x00});
    b.sos({{{1, 0x00}}}, 1, 0, 0x00, {0x00});
    const auto img = decode_ok(b.eoi());
    EXPECT_EQ(img.planes[0][0], 0);
    EXPECT_EQ(img.planes[1][0], 135);
    EXPECT_EQ(img.planes[2][0], 0);
}

TEST(JpegProgressive, SecondFrameHeaderMustFitTheFirst) {
    const engine::EngineError past = engine::EngineError::unsupported(
        "images/jpeg_in: progressive scans",
        "a progressive JPEG whose later frame header adds components or raises their sampling");
    auto with_second = [](const std::vector<std::array<std::uint8_t, 3>>& second) {
        JpegBuilder b = tiny_tables();
        b.sof(0xC2, 8, 8, {{1, 0x11, 0}});
        b.sos({{{1, 0x00}}}, 0, 0, 0x00, {0x00});
        b.sof(0xC2, 8, 8, second);
        b.sos({{{1, 0x00}}}, 0, 0, 0x00, {0x00});
        return b.eoi();
    };
    EXPECT_TRUE(decode_ok(with_second({{1, 0x11, 0}})).width == 8);
    EXPECT_EQ(decode_error(with_second({{1, 0x11, 0}, {2, 0x11, 0}})), past);
    EXPECT_EQ(decode_error(with_second({{1, 0x21, 0}})), past);
}

// Coefficient position 64 (a run of 63 after the first AC term) lands on
// natural index 8, row 1 column 0; run 15 size 0 at k = 50 fails the block.
TEST(JpegSequential, AcPositionsPastTheEnd) {
    JpegDecoder d;
    // AC table: 0 -> EOB, 10 -> run 15 / size 0 (ZRL), 110 -> run 0 size 1,
    // 111 -> run 14 size 1.
    const Bytes tables = JpegBuilder{}.dht(0x00, {1}, {0x00}).dht(0x10, {1, 1, 2}, {0x00, 0xF0, 0x01, 0xE1}).eoi();
    d.data = tables;
    d.position = 2;
    ASSERT_EQ(read_markers(d), Parse::End);
    d.nf = d.ns = 1;
    d.components[0] = Component{1, 1, 1, 0, 0, 0};
    auto run = [&](const Bytes& entropy, std::array<std::int32_t, 64>& coef) {
        d.data = entropy;
        d.position = 0;
        d.predictors = {};
        start_bits(d, false);
        return decode_block(d, 0, coef.data());
    };
    std::array<std::int32_t, 64> coef{};
    // DC 0; 110 1 (k = 1: +1); three ZRL (k = 2 to 50); 111 1 (run 14 to
    // k = 64: +1): 0 1101 10 10 10 1111.
    EXPECT_TRUE(run({0x6D, 0x5F}, coef));
    EXPECT_EQ(coef[1], 1);
    EXPECT_EQ(coef[8], 1) << "position 64 stores into natural index 8";
    EXPECT_EQ(std::count(coef.begin(), coef.end(), 0), 62);
    // A fourth ZRL at k = 50 fails the block: 0 1101 10 10 10 10, padded.
    EXPECT_FALSE(run({0x6D, 0x57}, coef));

    // A DC table whose symbol asks for more than 15 bits fails the block.
    const Bytes wide_dc = JpegBuilder{}.dht(0x00, {1}, {0x20}).eoi();
    d.data = wide_dc;
    d.position = 2;
    ASSERT_EQ(read_markers(d), Parse::End);
    EXPECT_FALSE(run({0x00, 0x00, 0x00, 0x00, 0x00}, coef));
}

// A block read for its DC alone (an image kept at an eighth) passes over
// its AC codes several at a time: it must end on the same bit, with the
// same DC and the same failures, as the block read whole. Random bits
// through a table of short codes give runs that end a block at its last
// position with and without an end of block, runs past it, runs of
// sixteen zeros, stuffed bytes and markers; two codes whose value bits
// reach past the look-up bits are read past alone.
TEST(JpegSequential, DcAloneEndsWhereTheWholeBlockEnds) {
    JpegDecoder d;
    // DC: 0 -> size 0, 1 -> size 2. AC, 2 to 7 bits long: end of block,
    // run 0 size 1, run 15 zeros, run 1 size 1, run 14 size 1, run 0 size
    // 2, run 15 size 1, run 2 size 3, run 5 size 1, run 0 size 4, run 0
    // size 10, run 3 size 12.
    const Bytes tables =
        JpegBuilder{}
            .dht(0x00, {2}, {0x00, 0x02})
            .dht(0x10, {0, 2, 2, 2, 3, 1, 2}, {0x00, 0x01, 0xF0, 0x11, 0xE1, 0x02, 0xF1, 0x23, 0x51, 0x04, 0x0A, 0x3C})
            .eoi();
    d.data = tables;
    d.position = 2;
    ASSERT_EQ(read_markers(d), Parse::End);
    d.nf = d.ns = 1;
    d.components[0] = Component{1, 1, 1, 0, 0, 0};
    std::uint32_t seed = 12345;
    for (int stream = 0; stream < 2000; ++stream) {
        Bytes entropy(48);
        for (auto& b : entropy) {
            seed = seed * 1103515245 + 12345;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        // Each block in turn by both readers, from the same position.
        std::size_t at = 0;
        std::uint32_t predictor = 0;
        std::uint8_t byte = 0;
        for (int block = 0; block < 24; ++block) {
            std::array<std::int32_t, 64> whole{}, dc{};
            std::size_t ends[2], bits_read[2];
            bool oks[2];
            for (int mode = 0; mode < 2; ++mode) {
                d.data = entropy;
                d.bits.data = entropy;
                d.bits.reset(at, byte);
                d.predictors = {predictor};
                oks[mode] = mode == 0 ? decode_block(d, 0, whole.data()) : decode_block_dc(d, 0, dc.data());
                ends[mode] = d.bits.logical_pos();
                bits_read[mode] = d.bits.next_fetch() * 8 - d.bits.nbits;
            }
            ASSERT_EQ(oks[0], oks[1]) << "stream " << stream << " block " << block;
            if (!oks[0]) break;
            ASSERT_EQ(whole[0], dc[0]) << "stream " << stream << " block " << block;
            ASSERT_EQ(bits_read[0], bits_read[1]) << "stream " << stream << " block " << block;
            ASSERT_EQ(ends[0], ends[1]) << "stream " << stream << " block " << block;
            // The next block starts on the byte the first reader stands
            // on; its bits within that byte are not kept, which only
            // changes the stream the next block reads.
            at = ends[0];
            byte = d.bits.logical_byte();
            predictor = static_cast<std::uint32_t>(whole[0]);
        }
    }
}

// The AVX2 transform must give the portable one's bytes, wrapping included:
// random blocks of sparse small terms, dense terms, DC-only and flat
// columns, and products past 32 bits.
TEST(JpegIdct, VectorFormMatchesPortableForm) {
#if defined(__x86_64__)
    if (!folivex::cpu::features().avx2) GTEST_SKIP() << "no AVX2";
    std::uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525 + 1013904223; };
    std::size_t differing = 0;
    for (int n = 0; n < 40000; ++n) {
        std::array<std::int32_t, 64> coef{};
        std::array<std::uint16_t, 64> quant{};
        const int kind = n % 5;
        for (int i = 0; i < 64; ++i) {
            quant[i] = static_cast<std::uint16_t>(kind == 4 ? next() : 1 + next() % 99);
            const std::uint32_t r = next();
            if (kind == 0 && r % 7 == 0) coef[i] = static_cast<std::int32_t>(next() % 401) - 200;
            if (kind == 1) coef[i] = static_cast<std::int32_t>(next() % 2047) - 1023;
            if (kind == 3 && i % 8 != 0 && r % 3 == 0) coef[i] = static_cast<std::int32_t>(next() % 61) - 30;
            if (kind == 4) coef[i] = static_cast<std::int32_t>(next());
        }
        if (kind == 2) coef[0] = static_cast<std::int32_t>(next() % 4001) - 2000;
        std::array<std::uint8_t, 64> a{}, b{};
        idct_generic(coef.data(), quant.data(), a.data());
        idct_avx2(coef.data(), quant.data(), b.data());
        differing += a != b;
    }
    EXPECT_EQ(differing, 0u);
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(JpegColour, TablesFollowTheDoubleFormula) {
    auto buffer = images::pixels::PixelBuffer::create(4096, 4096, images::pixels::FLAG_RGB);
    ASSERT_TRUE(buffer);
    for (std::uint32_t i = 0; i < buffer->samples; ++i) {
        buffer->planes[0][i] = static_cast<std::uint8_t>(i);
        buffer->planes[1][i] = static_cast<std::uint8_t>(i >> 8);
        buffer->planes[2][i] = static_cast<std::uint8_t>(i >> 16);
    }
    ycbcr_to_rgb(*buffer, buffer->width, 0, buffer->height);
    auto byte = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5); };
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < buffer->samples; ++i) {
        const double y = i & 255, cb = (i >> 8) & 255, cr = i >> 16;
        const int r = byte(y + 1.402 * (cr - 128));
        const int g = byte(y + -0.34414 * (cb - 128) + -0.71414 * (cr - 128));
        const int b = byte(y + 1.772 * (cb - 128));
        wrong += buffer->planes[0][i] != r || buffer->planes[1][i] != g || buffer->planes[2][i] != b;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(JpegWidening, InsideTheBlock) {
    const std::uint8_t row[8] = {0, 40, 80, 120, 160, 200, 240, 255};
    std::uint8_t block[64];
    for (int r = 0; r < 8; ++r) std::copy(row, row + 8, block + 8 * r);
    auto out = images::pixels::PixelBuffer::create(32, 8, images::pixels::FLAG_RGB);
    ASSERT_TRUE(out);
    place_block(*out, 1, 0, 0, block, Widen::Horizontal4);
    const std::vector<std::uint8_t> four(out->planes[1].begin(), out->planes[1].begin() + 32);
    EXPECT_EQ(four, (std::vector<std::uint8_t>{0,   0,   10,  20,  30,  40,  50,  60,  70,  80,  90,
                                               100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200,
                                               210, 220, 230, 240, 244, 248, 248, 251, 255, 255}));
    place_block(*out, 0, 0, 0, block, Widen::Horizontal2);
    const std::vector<std::uint8_t> two(out->planes[0].begin(), out->planes[0].begin() + 16);
    EXPECT_EQ(two,
              (std::vector<std::uint8_t>{0, 10, 30, 50, 70, 90, 110, 130, 150, 170, 190, 210, 230, 244, 251, 255}));
    // 2 x 2 inside the block: output rows 0, 7 and 15 of a block whose row r
    // is 16 r plus a ragged term.
    std::uint8_t ragged[64];
    for (int r = 0; r < 8; ++r) {
        for (int j = 0; j < 8; ++j) ragged[8 * r + j] = static_cast<std::uint8_t>(16 * r + 2 * j + (j * j * 5) % 7);
    }
    auto square = images::pixels::PixelBuffer::create(24, 24, images::pixels::FLAG_RGB);
    ASSERT_TRUE(square);
    place_block(*square, 0, 0, 0, ragged, Widen::Both2);
    auto out_row = [&](std::uint32_t y) {
        return std::vector<std::uint8_t>(square->planes[0].begin() + 24 * y, square->planes[0].begin() + 24 * y + 16);
    };
    EXPECT_EQ(out_row(0), (std::vector<std::uint8_t>{0, 2, 5, 8, 9, 10, 9, 9, 11, 12, 15, 16, 17, 16, 15, 14}));
    EXPECT_EQ(out_row(7), (std::vector<std::uint8_t>{52, 54, 57, 60, 61, 62, 61, 61, 63, 64, 67, 68, 69, 68, 67, 66}));
    EXPECT_EQ(out_row(15), (std::vector<std::uint8_t>{112, 114, 117, 120, 121, 122, 121, 121, 123, 124, 127, 128, 129,
                                                      128, 127, 126}));
    // The same block clipped at the buffer's corner keeps the same values.
    place_block(*square, 1, 16, 16, ragged, Widen::Both2);
    EXPECT_EQ(square->planes[1][24 * 23 + 23], 61);
    EXPECT_EQ(square->planes[1][24 * 16 + 16], 0);

    // Clipped to the buffer: a block at x = 24 writes 8 of its 16 columns.
    place_block(*out, 2, 24, 0, block, Widen::Horizontal2);
    EXPECT_EQ(out->planes[2][31], 130);
}

// ---------------------------------------------------------------------------
// Decoding reduced for an image that is shrunk anyway.

// A photograph's kind of content at any size: gradients, waves and a
// little noise, its colours inside the range. Reducing loses what lies
// inside a reduced sample, which the shrink would have cut at an output
// pixel's edge, and the clipping of samples that the whole decode does one
// by one; the content is smooth at the scale of a block so that neither
// shows.
Bytes photo_ppm(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb;
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            const int noise = static_cast<int>((seed >> 16) % 5) - 2;
            const double wave = 25 * std::sin(x / 40.0) * std::cos(y / 50.0);
            const double tile = 60 * std::sin(x / 60.0 + y / 80.0);
            const int r = static_cast<int>(40 + x * 150 / w + wave) + noise;
            const int g = static_cast<int>(40 + y * 150 / h - wave) + noise;
            const int b = static_cast<int>(128 + tile + wave / 2) + noise;
            for (int v : {r, g, b}) rgb.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return testsupport::make_ppm(w, h, rgb);
}

// Tiles with sharp edges: blue steps between 60 and 200, red and green
// between two levels, on tiles of 37 x 29 samples whose edges fall inside
// blocks and inside the pixels of any shrink. A reduced sample that an
// output pixel's boundary cuts holds both sides of an edge.
Bytes tiles_ppm(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool tile = ((x / 37) ^ (y / 29)) & 1;
            rgb.push_back(tile ? 90 : 150);
            rgb.push_back(tile ? 170 : 110);
            rgb.push_back(tile ? 200 : 60);
        }
    }
    return testsupport::make_ppm(w, h, rgb);
}

// An image kept at a half, a quarter or an eighth of its size or less is
// decoded at that size and shrunk from there; the samples kept are within
// two levels of those of the whole decode shrunk, and the size is the same.
// Kept sizes above a half decode whole, to the same samples.
TEST(JpegReduced, KeptSamplesWithinTwoLevelsOfTheWholeDecode) {
    if (!have_programs({"cjpeg"})) GTEST_SKIP() << "IJG tools missing";
    struct Case {
        const char* name;
        const char* cjpeg;
        std::uint32_t width, height, kept;
        std::uint32_t factor;  // the reduction expected
        int tolerance;         // levels, 0 when decoded whole
        bool tiles = false;    // tiles_ppm rather than photo_ppm
    };
    const Case cases[] = {
        {"4:2:0 to an eighth", "-sample 2x2", 640, 480, 80, 8, 2},
        {"4:2:0 to less than an eighth", "-sample 2x2", 640, 480, 72, 8, 2},
        {"4:2:0 to a quarter", "-sample 2x2", 640, 480, 160, 4, 2},
        {"4:2:0 to a half", "-sample 2x2", 640, 480, 320, 2, 2},
        {"4:2:0 a sample above a half: whole", "-sample 2x2", 640, 480, 321, 1, 0},
        {"4:4:4 to an eighth", "-sample 1x1", 640, 480, 64, 8, 2},
        {"4:4:4 to a quarter", "-sample 1x1", 640, 480, 150, 4, 2},
        {"4:2:2 to an eighth", "-sample 2x1", 640, 480, 70, 8, 2},
        // A handful of samples (6 of 202,500) come out 3 levels off: the
        // reduced sample's rounding and its chroma's, times 1.77 in blue,
        // on top of the shrink's, with each output sample only 2.1 reduced
        // ones wide to average them out.
        {"4:2:2 to a half", "-sample 2x1", 640, 480, 300, 2, 3},
        {"4:1:1 to a quarter", "-sample 4x1", 640, 480, 144, 4, 2},
        {"grey to an eighth", "-grayscale", 640, 480, 60, 8, 2},
        {"grey to a half", "-grayscale", 640, 480, 250, 2, 2},
        {"progressive 4:2:0 to an eighth", "-sample 2x2 -progressive", 640, 480, 80, 8, 2},
        {"progressive 4:2:0 to a half", "-sample 2x2 -progressive", 640, 480, 300, 2, 2},
        {"progressive 4:4:4 to a quarter", "-sample 1x1 -progressive", 640, 480, 144, 4, 2},
        {"progressive grey to an eighth", "-grayscale -progressive", 640, 480, 75, 8, 2},
        {"odd size 4:2:0 to an eighth", "-sample 2x2", 613, 427, 70, 8, 2},
        {"odd size 4:2:0 to a quarter", "-sample 2x2", 613, 427, 144, 4, 2},
        {"odd size 4:2:2 to a half", "-sample 2x1", 333, 219, 144, 2, 2},
        {"odd size progressive 4:2:0 to an eighth", "-sample 2x2 -progressive", 613, 427, 76, 8, 2},
        {"odd size grey to a quarter", "-grayscale", 331, 97, 80, 4, 2},
        {"the kept height, rounded up, allows only a quarter", "-sample 2x2", 640, 479, 80, 4, 2},
        {"restarts every 3 MCUs, 4:2:0 to an eighth", "-sample 2x2 -restart 3B", 613, 427, 70, 8, 2},
        {"restarts every row, progressive 4:2:0 to a quarter", "-sample 2x2 -progressive -restart 1", 613, 427, 144, 4,
         2},
        {"sharp tiles, 4:2:0 to less than an eighth", "-sample 2x2", 997, 611, 101, 8, 2, true},
        {"sharp tiles, 4:4:4 to less than an eighth", "-sample 1x1", 997, 611, 101, 8, 2, true},
        {"sharp tiles, progressive 4:2:0 to less than an eighth", "-sample 2x2 -progressive", 997, 611, 101, 8, 2,
         true},
        {"sharp tiles, progressive 4:4:4 to less than an eighth", "-sample 1x1 -progressive", 997, 611, 101, 8, 2,
         true},
        {"sharp tiles, 4:2:0 to a quarter", "-sample 2x2", 997, 611, 211, 4, 2, true},
        {"sharp tiles, 4:2:2 to a half", "-sample 2x1", 997, 611, 333, 2, 2, true},
    };
    for (const auto& c : cases) {
        const auto file = run_filter(std::string("cjpeg -quality 90 ") + c.cjpeg,
                                     c.tiles ? tiles_ppm(c.width, c.height) : photo_ppm(c.width, c.height));
        ASSERT_TRUE(file) << c.name;
        auto whole = decode_ok(*file);
        images::pixels::shrink_to_width(whole, c.kept);

        images::decoding::PixelBudget budget;
        images::decoding::Reduction reduction;
        reduction.widths = {c.kept};
        reduction.choose = [&](std::uint32_t w, std::uint32_t h) {
            return images::pixels::reduction_for(w, h, c.kept);
        };
        auto reduced = decode(*file, budget, Limits{}, &reduction);
        ASSERT_TRUE(reduced) << c.name;
        EXPECT_EQ(reduction.factor, c.factor) << c.name;
        EXPECT_EQ(reduction.width, c.width) << c.name;
        EXPECT_EQ(reduction.height, c.height) << c.name;
        images::pixels::shrink_reduced(*reduced, reduction.factor, c.width, c.height, c.kept, reduction.widths);

        ASSERT_EQ(reduced->width, whole.width) << c.name;
        ASSERT_EQ(reduced->height, whole.height) << c.name;
        const auto got = rgb_of(*reduced), want = rgb_of(whole);
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// A run may end a block at position 64, which replaces natural index 8,
// the first column's second term. At an eighth a block cut only down needs
// its first column, and reads the codes past position 35 without keeping
// them: position 64 must still replace that term. Each block of this 40 x
// 24 grey image codes +1 at positions 1 and 2, then -1 at 64; the blocks
// of the second row in columns 1 and 4 are cut only down.
TEST(JpegReduced, PositionSixtyFourReplacesTheFirstColumnsSecondTerm) {
    // DC 0 | 110 1 (k = 1) | 110 1 (k = 2) | 10 10 (two runs of sixteen) |
    // 111 1 (run 14: k = 49) | 111 0 (run 14: k = 64, -1).
    std::string bits;
    for (int b = 0; b < 15; ++b) bits += "011011101101011111110";
    while (bits.size() % 8 != 0) bits += '1';
    Bytes data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t v = 0;
        for (int j = 0; j < 8; ++j) v = static_cast<std::uint8_t>(v << 1 | (bits[i + j] == '1'));
        data.push_back(v);
        if (v == 0xFF) data.push_back(0);
    }
    const Bytes file = JpegBuilder{}
                           .app0()
                           .dqt(8, 200)
                           .dht(0x00, {1}, {0x00})
                           .dht(0x10, {1, 1, 2}, {0x00, 0xF0, 0x01, 0xE1})
                           .sof(0xC0, 40, 24, {{{1, 0x11, 0}}})
                           .sos({{{1, 0x00}}}, 0, 63, 0, data)
                           .eoi();
    auto whole = decode_ok(file);
    images::pixels::shrink_to_width(whole, 2);
    images::decoding::PixelBudget budget;
    images::decoding::Reduction reduction;
    reduction.widths = {2};
    reduction.choose = [](std::uint32_t w, std::uint32_t h) { return images::pixels::reduction_for(w, h, 2); };
    auto reduced = decode(file, budget, Limits{}, &reduction);
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduction.factor, 8u);
    images::pixels::shrink_reduced(*reduced, reduction.factor, 40, 24, 2, reduction.widths);
    EXPECT_EQ(rgb_of(*reduced), rgb_of(whole));
}

// The whole decode's budget is charged whatever the reduction, so the
// images a conversion keeps do not depend on it.
TEST(JpegReduced, ChargedAsTheWholeImage) {
    if (!have_programs({"cjpeg"})) GTEST_SKIP() << "IJG tools missing";
    const auto file = run_filter("cjpeg -sample 2x2", photo_ppm(613, 427));
    ASSERT_TRUE(file);
    images::decoding::PixelBudget budget(616 * 432);
    images::decoding::Reduction reduction;
    reduction.choose = [](std::uint32_t, std::uint32_t) { return 8u; };
    ASSERT_TRUE(decode(*file, budget, Limits{}, &reduction));
    EXPECT_EQ(reduction.factor, 8u);
    EXPECT_EQ(budget.remaining(), 0u);
    images::decoding::PixelBudget short_budget(616 * 432 - 1);
    EXPECT_FALSE(decode(*file, short_budget, Limits{}, &reduction));
}

}  // namespace
}  // namespace folivex::images::jpeg_in
