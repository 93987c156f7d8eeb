// Small file helpers shared by the tests and test tools.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace folivex::testsupport {

// The whole file as bytes in a string; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace folivex::testsupport
