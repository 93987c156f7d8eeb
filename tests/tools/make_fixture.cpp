// Writes named test documents for looking at the reader on screen: "rich"
// holds tables (with a caption, a spanning cell and a nested table), inline
// images, list marks, links and a preformatted block over two pages; its images are
// half red, half blue. "list" holds bulleted items and a table with a cell
// spanning two rows.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/isilo_pages.hpp"
#include "tests/support/isilo_records.hpp"

namespace {

using folivex::testsupport::ByteVec;

// A 16-bit bitmap whose left half is pure red and right half pure blue, so
// that a swapped channel or a mirrored image shows at a glance.
ByteVec red_blue(std::uint16_t width, std::uint16_t height) {
    ByteVec rows;
    for (std::uint16_t y = 0; y < height; ++y)
        for (std::uint16_t x = 0; x < width; ++x) {
            const std::uint16_t pixel = x < width / 2 ? 0xF800 : 0x001F;
            rows.push_back(static_cast<std::uint8_t>(pixel >> 8));
            rows.push_back(static_cast<std::uint8_t>(pixel & 0xFF));
        }
    return folivex::testsupport::palm_bitmap({.width = width, .height = height, .depth = 16, .rows = rows});
}

// Three bulleted items, then a table whose first cell spans both rows.
ByteVec list_document() {
    folivex::testsupport::PageDocSpec s;
    s.text = "Liste\n##Un\n##Deux\n##Trois\nTAB1B2T\nFin\n";
    s.page_starts = {0};
    for (std::uint32_t at : {6u, 11u, 18u}) s.markers.push_back({at, 1}), s.markers.push_back({at + 1, 3});
    s.tables = {{.start = 26,
                 .length = 7,
                 .columns = 2,
                 .rows = 2,
                 .row_groups = {{.rows = 2,
                                 .cells = {{.start = 27, .row_span = 2, .format = 1},
                                           {.start = 28, .column = 1},
                                           {.start = 30, .column = 1, .row = 1}}}}}};
    return s.build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fixture rich|list OUTPUT.pdb\n");
        return 2;
    }
    const std::string name = argv[1];
    folivex::testsupport::ByteVec bytes;
    if (name == "rich") {
        auto spec = folivex::testsupport::rich_page_document();
        for (auto [w, h] : spec.images) spec.image_bitmaps.push_back(red_blue(w, h));
        bytes = spec.build();
    } else if (name == "list") {
        bytes = list_document();
    } else {
        std::fprintf(stderr, "make_fixture: unknown fixture %s\n", argv[1]);
        return 2;
    }
    const std::filesystem::path out(argv[2]);
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "make_fixture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
