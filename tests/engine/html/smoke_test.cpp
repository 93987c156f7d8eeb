// A fixed sample of the system's HTML documentation parses: at most 200
// pages and 20 MB spread over the packages, whatever the machine holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/html/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/system_sample.hpp"

namespace folivex::html {
namespace {

TEST(Smoke, SystemDocumentationSample) {
    const auto pages = testsupport::sample_files(
        "/usr/share/doc", [](const std::filesystem::path& p) { return p.extension() == ".html"; },
        {.max_files = 200, .max_bytes = 20u << 20, .max_file_bytes = 8u << 20});
    if (pages.empty()) GTEST_SKIP() << "no HTML files under /usr/share/doc";
    for (const auto& page : pages) {
        const std::string text = testsupport::slurp(page);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        EXPECT_TRUE(parse_document(bytes).has_value()) << page;
    }
}

}  // namespace
}  // namespace folivex::html
