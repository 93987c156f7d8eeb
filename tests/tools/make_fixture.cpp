// Writes named test documents for looking at the reader on screen: "rich"
// holds tables (with a caption, a spanning cell and a nested table), inline
// images, list marks, links and a preformatted block over two pages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/isilo_pages.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fixture rich OUTPUT.pdb\n");
        return 2;
    }
    const std::string name = argv[1];
    folivex::testsupport::ByteVec bytes;
    if (name == "rich") {
        bytes = folivex::testsupport::rich_page_document().build();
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
