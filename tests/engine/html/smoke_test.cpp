// Every HTML file of the system's documentation parses. Skipped where there
// is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/html/document.hpp"

namespace folivex::dom {
namespace {

TEST(Smoke, SystemDocumentation) {
    const std::filesystem::path root = "/usr/share/doc";
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) GTEST_SKIP() << "no " << root;
    int parsed = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".html" || !it->is_regular_file(ec)) continue;
        std::ifstream f(it->path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        const auto doc = parse_document(bytes);
        EXPECT_TRUE(doc.has_value()) << it->path();
        ++parsed;
    }
    if (parsed == 0) GTEST_SKIP() << "no HTML files";
}

}  // namespace
}  // namespace folivex::dom
