// Writes a one-page document whose preformatted block is far wider than any
// window, to look at the horizontal scrolling of wide slices by eye.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/isilo_pages.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_wide_sample OUTPUT.pdb\n");
        return 2;
    }
    folivex::testsupport::PageDocSpec spec;
    std::string& t = spec.text;
    t = "Avant le bloc, un paragraphe ordinaire qui se replie sur la largeur de la fenetre.\n";
    const auto pre = static_cast<std::uint32_t>(t.size());
    for (int k = 0; k < 30; ++k) t += "colonne_" + std::to_string(k) + "   ";
    t += "fin\n";
    spec.preformatted = {{pre, static_cast<std::uint32_t>(t.size()) - pre, 1, 2, 3}};
    spec.blocks = {{0, 0}};
    t += "Apres le bloc, la suite du texte.\n";
    const auto bytes = spec.build();
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file ? 0 : 1;
}
