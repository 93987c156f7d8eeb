// Writes the French sample document that tools/run-sample opens: two pages
// of accented text with a centred bold title, italics and an underlined
// passage, in the Windows-1252 charset, by the project's own writer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "format/charset/mbcs.hpp"
#include "tests/support/isilo_pages.hpp"

namespace {

// The literals are UTF-8, where "é" takes two bytes; in Windows-1252 it takes one. Text must be
// converted before it is appended, because the offsets below are byte positions in the converted
// text.
std::string to_cp1252(std::string_view utf8) { return folivex::charset::encode_windows_1252(utf8); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.pdb\n");
        return 2;
    }
    using folivex::testsupport::PageDocSpec;
    PageDocSpec spec;
    const std::string title = to_cp1252("Le Petit Lecteur de Folivex\n");
    const std::string p1 = to_cp1252(
        "Bienvenue ! Ce document d’exemple a été écrit par l’outil de test du projet. Il montre des lettres "
        "accentuées — é, è, ê, à, ù, ç, œ, ï, ô — et quelques styles : ");
    const std::string italic = to_cp1252("une phrase en italique");
    const std::string p1b = to_cp1252(", puis ");
    const std::string underlined = to_cp1252("un passage souligné en rouge");
    const std::string p1c = to_cp1252(".\n");
    const std::string p2 = to_cp1252(
        "Les élèves de l’école du village étudiaient la leçon près de la fenêtre ; l’été était doux, et l’air "
        "sentait la crème brûlée et le pain d’épices. « Où êtes-vous ? » cria Noël depuis le château.\n");
    const std::string p3 =
        to_cp1252("Faites défiler la page, sélectionnez du texte à la souris, ou passez à la page suivante…\n");
    const std::string page2 = to_cp1252(
        "Deuxième page\n"
        "Voici la suite : le garçon naïf rêvait d’un cœur fidèle et d’une forêt où les hêtres se balançaient.\n");
    // An alias, so t.size() is always the offset at which the next piece will start. Each marker
    // is therefore pushed before its text is appended; pushed after, it would point at the end of
    // the passage.
    std::string& t = spec.text;
    spec.page_starts.push_back(0);
    spec.blocks.emplace_back(0, 1);  // centred
    spec.runs.emplace_back(0, 1);    // bold title
    t += title;
    // The title is 28 bytes with its newline, so this block and the run after it start at offset
    // 28. The value 0 ends the title's centring and bold.
    spec.blocks.emplace_back(static_cast<std::uint32_t>(t.size()), 0);
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 0);
    t += p1;
    // Style 2 covers the italic phrase and style 3, further down, the underlined one; each is
    // followed by a run of 0 where plain text resumes.
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 2);
    t += italic;
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 0);
    t += p1b;
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 3);
    t += underlined;
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 0);
    t += p1c + p2 + p3;
    // Taken once the whole first page is in t, so the second page begins exactly where the first
    // ends.
    spec.page_starts.push_back(static_cast<std::uint32_t>(t.size()));
    spec.blocks.emplace_back(static_cast<std::uint32_t>(t.size()), 1);
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 1);
    // The + 1 keeps the newline with the heading: it sits at index 13, so the first 14 bytes are
    // styled as a title and the rest follows as plain text.
    t += page2.substr(0, page2.find('\n') + 1);
    spec.blocks.emplace_back(static_cast<std::uint32_t>(t.size()), 0);
    spec.runs.emplace_back(static_cast<std::uint32_t>(t.size()), 0);
    t += page2.substr(page2.find('\n') + 1);

    const auto bytes = spec.build();
    const std::filesystem::path out(argv[1]);
    // A bare file name has an empty parent path, so there is no directory to create.
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here as well, since writing to an unopened stream sets its error
    // state.
    if (!file) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
