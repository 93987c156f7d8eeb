// `fxdump images` on the sample document: the listing of every image, and the
// PNG files it writes, read back by netpbm and compared with the library's own
// decoding.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/read/image.hpp"
#include "tests/format/read/support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/isilo_records.hpp"
#include "tests/support/netpbm.hpp"

using namespace folivex;
namespace fs = std::filesystem;

namespace {

using testsupport::slurp;

TEST(ImagesDump, ListingAndPngFiles) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-images-" + std::to_string(::getpid()));
    // Also creates the parent directory, so the sample, the listing and the PNG files share one
    // tree that is removed at the end.
    fs::create_directories(work / "png");
    const auto sample = testsupport::sample_document();
    testsupport::write_file(work / "sample.pdb", sample);

    const std::string run = "'" + fxdump.string() + "' images '" + (work / "sample.pdb").string() + "' --png '" +
                            (work / "png").string() + "' > '" + (work / "out").string() + "'";
    const int status = std::system(run.c_str());
    // Stops the test if the tool failed, since the listing and the PNG files would then say
    // nothing. The status must be 0 even though image 8 cannot be decoded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Columns are image number, width, height and bit depth. An image that cannot be decoded keeps
    // its row and size, but shows a dash for the depth and adds the error phrase.
    EXPECT_EQ(slurp(work / "out"),
              "0\t13\t4\t1\n"
              "1\t9\t5\t2\n"
              "2\t11\t3\t4\n"
              "3\t20\t6\t8\n"
              "4\t7\t3\t16\n"
              "5\t5\t2\t16\n"
              "6\t6\t2\t8\n"
              "7\t20\t10\t16\n"
              "8\t8\t8\t-\tunsupported document format: lossy (JPEG) image record\n");

    // Without the converter only the listing is checked, and the test still passes.
    if (testsupport::have_programs({"pngtopnm"})) {
        auto doc = readtest::open(sample);
        ASSERT_TRUE(doc);
        // Stops before image 8, the JPEG one, which decode_image refuses.
        for (std::uint16_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const std::string png = slurp(work / "png" / ("image-" + std::to_string(i) + ".png"));
            auto pnm = testsupport::run_filter("pngtopnm", std::vector<std::uint8_t>(png.begin(), png.end()));
            ASSERT_TRUE(pnm);
            auto back = testsupport::parse_pnm(*pnm);
            ASSERT_TRUE(back);
            auto img = read::image::decode_image(**doc, i);
            ASSERT_TRUE(img);
            std::vector<std::uint8_t> rgb;
            // PNM output has no alpha channel, so the fourth byte of each pixel is left out before
            // the comparison. Four pixels, 16 bytes of RGBA, become 12 bytes of RGB.
            for (std::size_t p = 0; p < img->rgba.size(); p += 4)
                rgb.insert(rgb.end(), img->rgba.begin() + p, img->rgba.begin() + p + 3);
            EXPECT_EQ(back->width, img->width);
            // Both sides start from the same document but reach the pixels by separate ways: the
            // tool's PNG writer and netpbm on one, decode_image in this process on the other.
            EXPECT_EQ(back->rgb, rgb);
        }
    }
    fs::remove_all(work);
}

}  // namespace
