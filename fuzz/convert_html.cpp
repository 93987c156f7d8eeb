// libFuzzer target: an HTML page held in memory, with a style sheet and an
// image cut from the input, through the whole file entry. The first bytes
// choose the line-feed mode of preformatted text, the tab width, whether the
// page is led by a link to the sheet and an img of the image, and the sizes
// of the sheet and image cuts; the rest is the page. A conversion that
// succeeds must open in the reading library with every page decoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/convert/converter.hpp"
#include "engine/convert/entry.hpp"
#include "engine/convert/files.hpp"
#include "fuzz/document_checks.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view LEAD = "<link rel=stylesheet href=s.css><img src=\"i.img\" usemap=#m>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    folivex::convert::FileOptions options;
    folivex::convert::set_plain_text_word(options.conversion, static_cast<std::uint8_t>(24 | (data[0] & 0x07)));
    options.conversion.tab_width = data[1] & 0x7F;  // 0 refuses a pre tab
    options.pixel_budget = std::uint64_t{1} << 22;
    const bool lead = (data[0] & 0x80) != 0;
    std::size_t rest = size - 6;
    const std::size_t sheet_length = std::min<std::size_t>(data[2] | (data[3] << 8), rest);
    rest -= sheet_length;
    const std::size_t image_length = std::min<std::size_t>(data[4] | (data[5] << 8), rest);
    rest -= image_length;
    const std::uint8_t* at = data + 6;
    Bytes sheet(at, at + sheet_length);
    at += sheet_length;
    Bytes image(at, at + image_length);
    at += image_length;
    Bytes page;
    if (lead) page.assign(LEAD.begin(), LEAD.end());
    page.insert(page.end(), at, at + rest);

    folivex::convert::files::MemoryFileSystem fs;
    fs.add_file("/f/page.html", std::move(page));
    fs.add_file("/f/s.css", std::move(sheet));
    fs.add_file("/f/i.img", std::move(image));
    options.conversion.file_system = &fs;
    auto converted = folivex::convert::convert_file_with("/f/page.html", options);
    if (!converted) return 0;

    folivex::fuzz::open_every_page(std::move(converted->bytes));
    return 0;
}
