// Running the netpbm tools as independent oracles: pnmtopalm writes Palm
// bitmaps, palmtopnm reads them back. Tests skip when the tools are missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace folivex::testsupport {

// True when every named program is on PATH.
bool have_programs(const std::vector<std::string>& names);

// Runs `command` (a shell command line) with `input` on standard input and
// answers its standard output, or nullopt when it fails.
std::optional<std::vector<std::uint8_t>> run_filter(const std::string& command, const std::vector<std::uint8_t>& input);

// A binary PNM image (P4, P5, P6) as 8-bit RGB samples; a PBM's 1 is black.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};
std::optional<RgbImage> parse_pnm(const std::vector<std::uint8_t>& file);

// A P6 file of 8-bit RGB samples.
std::vector<std::uint8_t> make_ppm(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb);

}  // namespace folivex::testsupport
